// The HTTP front end with its time bounds shortened, so that deadlines can be
// watched passing: slow request heads, idle connections, clients that go away
// in the middle of a request, and a stop while all of them are open.

#include "server/http_front_end.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "support/raw_http.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RawHttpConnection;
using ::testing::HasSubstr;

constexpr auto kHeadDeadline = 300ms;
// Long enough that connections opened one after the other under a sanitizer
// are not closed as idle before a test is done with them.
constexpr auto kIdleTimeout = 1500ms;
constexpr auto kBodyTime = 600ms;

HttpBounds shortBounds() {
  HttpBounds bounds;
  bounds.headDeadline = kHeadDeadline;
  bounds.idleTimeout = kIdleTimeout;
  bounds.transferTimeout = 300ms;
  bounds.bodyTime = kBodyTime;
  // Bodies of up to 50 bytes arrive whole in the poller, larger ones in a worker.
  bounds.pollerBody = 50;
  bounds.maxConnections = 4;
  bounds.workers = 2;
  bounds.bulkWorkers = 1;
  return bounds;
}

class HttpFrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("hello", "text/plain");
    });
    // Waits for its client to go, for at most 5 s.
    server_.Post("/linger", [this](const httplib::Request&, httplib::Response&) {
      const auto start = Clock::now();
      while (!HttpFrontEnd::clientGone() && Clock::now() - start < 5s)
        std::this_thread::sleep_for(1ms);
      sawClientGone_ = HttpFrontEnd::clientGone();
      lingerEnded_ = true;
    });
    // Holds its worker until the test lets it go (5 s at most).
    server_.Get("/bulk", [this](const httplib::Request&, httplib::Response& response) {
      const auto start = Clock::now();
      while (!bulkReleased_ && Clock::now() - start < 5s) std::this_thread::sleep_for(1ms);
      response.set_content("bulk", "text/plain");
    });
    server_.setBulkPaths({"/bulk"});
    const int port = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    port_ = static_cast<uint16_t>(port);
    listen_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }

  void TearDown() override {
    server_.stop();
    listen_.join();
  }

  std::string hello() { return test::rawHttpExchange(port_, "GET /hello HTTP/1.1\r\n\r\n"); }

  HttpFrontEnd server_{"[test]", shortBounds()};
  uint16_t port_ = 0;
  std::thread listen_;
  std::atomic<bool> sawClientGone_ = false;
  std::atomic<bool> lingerEnded_ = false;
  std::atomic<bool> bulkReleased_ = false;
};

// True once the server closed the connection (within `timeout`): the end of
// the input, or a reset when the server left bytes unread.
bool closedByServer(RawHttpConnection& connection, std::chrono::seconds timeout) {
  connection.receiveUntilClosed(timeout);
  char byte = 0;
  const ssize_t received = ::recv(connection.socket(), &byte, 1, MSG_DONTWAIT);
  return received == 0 || (received < 0 && errno == ECONNRESET);
}

TEST_F(HttpFrontEndTest, SlowRequestHeadIsClosedAtItsDeadlineWhateverItsRate) {
  RawHttpConnection slow(port_);
  slow.send("GET /hello HTTP/1.1\r\nX-Slow: ");
  const auto start = Clock::now();
  std::atomic<bool> closed = false;
  std::thread dripper([&] {
    while (!closed) {
      slow.send("a");
      std::this_thread::sleep_for(20ms);
    }
  });
  // Meanwhile the workers serve others.
  EXPECT_EQ(test::statusOf(hello()), 200);
  EXPECT_TRUE(closedByServer(slow, 5s));
  closed = true;
  dripper.join();
  const auto lasted = Clock::now() - start;
  EXPECT_GE(lasted, kHeadDeadline);
  EXPECT_LT(lasted, kHeadDeadline + 2s);
}

TEST_F(HttpFrontEndTest, IdleKeepAliveConnectionIsClosedAfterItsTimeout) {
  RawHttpConnection idle(port_);
  idle.send("GET /hello HTTP/1.1\r\n\r\n");
  ASSERT_EQ(test::statusOf(idle.receive()), 200);
  const auto start = Clock::now();
  EXPECT_TRUE(closedByServer(idle, 5s));
  const auto lasted = Clock::now() - start;
  EXPECT_GE(lasted, kIdleTimeout - 50ms);
  EXPECT_LT(lasted, kIdleTimeout + 2s);
}

TEST_F(HttpFrontEndTest, ConnectionBeyondTheBoundTakesTheLongestIdleOnesPlace) {
  std::vector<std::unique_ptr<RawHttpConnection>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<RawHttpConnection>(port_));
    idle.back()->send("GET /hello HTTP/1.1\r\n\r\n");
    ASSERT_EQ(test::statusOf(idle.back()->receive()), 200);
  }
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(test::statusOf(hello()), 200);
  EXPECT_TRUE(closedByServer(*idle.front(), 1s));
  console::drain(1s);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("[test] connection closed: 4 connections open, it was idle the longest\n"));
}

TEST_F(HttpFrontEndTest, BodyPausedLongerThanTheTransferTimeOutIsRefused) {
  RawHttpConnection paused(port_);
  ::testing::internal::CaptureStdout();
  const auto start = Clock::now();
  paused.send("POST /linger HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789");
  EXPECT_EQ(test::statusOf(paused.receive(5s)), 400);
  const auto lasted = Clock::now() - start;
  console::drain(1s);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("[test] request refused (400): no byte of its body for 300 ms\n"));
  EXPECT_GE(lasted, 300ms);
  EXPECT_LT(lasted, 300ms + 2s);
}

TEST_F(HttpFrontEndTest, BodySentAByteNowAndThenIsRefusedAtItsTime) {
  RawHttpConnection slow(port_);
  ::testing::internal::CaptureStdout();
  const auto start = Clock::now();
  slow.send("POST /linger HTTP/1.1\r\nContent-Length: 100\r\n\r\n0");
  std::atomic<bool> answered = false;
  std::thread dripper([&] {
    for (int i = 0; i < 99 && !answered; ++i) {
      std::this_thread::sleep_for(50ms);
      slow.send("1");
    }
  });
  EXPECT_EQ(test::statusOf(slow.receive(5s)), 400);
  answered = true;
  const auto lasted = Clock::now() - start;
  dripper.join();
  console::drain(1s);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("[test] request refused (400): body not whole within 600 ms and 1 s per "
                        "64 KiB\n"));
  EXPECT_GE(lasted, kBodyTime);
  EXPECT_LT(lasted, kBodyTime + 2s);
}

TEST_F(HttpFrontEndTest, SmallBodySentSlowlyHoldsNoWorkerAndEndsAtTheRequestDeadline) {
  ::testing::internal::CaptureStdout();
  // More than the two workers could take.
  std::vector<std::unique_ptr<RawHttpConnection>> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(std::make_unique<RawHttpConnection>(port_));
    slow.back()->send("POST /linger HTTP/1.1\r\nContent-Length: 20\r\n\r\n0");
  }
  // A byte now and then, so that no pause frees a worker that reads them.
  std::atomic<bool> closed = false;
  std::thread dripper([&] {
    for (int i = 0; i < 19 && !closed; ++i) {
      std::this_thread::sleep_for(50ms);
      for (auto& connection : slow) connection->send("1");
    }
  });
  const auto start = Clock::now();
  EXPECT_EQ(test::statusOf(hello()), 200);
  // Workers held by these bodies would free themselves only at kBodyTime.
  EXPECT_LT(Clock::now() - start, kBodyTime);
  for (auto& connection : slow) EXPECT_TRUE(closedByServer(*connection, 5s));
  closed = true;
  dripper.join();
  EXPECT_FALSE(lingerEnded_) << "a worker took a request whose body never came";
  console::drain(1s);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              HasSubstr("[test] request body not whole within 300 ms: connection closed\n"));

  // A small body that comes whole, in pieces, is served.
  RawHttpConnection pieces(port_);
  pieces.send("POST /linger HTTP/1.1\r\nContent-Length: 2\r\n\r\n");
  pieces.send("{");
  pieces.send("}");
  ::shutdown(pieces.socket(), SHUT_WR);  // the lingering handler returns
  EXPECT_EQ(test::statusOf(pieces.receive(5s)), 200);
}

TEST_F(HttpFrontEndTest, BulkRequestsLeaveWorkersToTheOthers) {
  // Three bulk requests, more than the bulk worker and the two general ones
  // together: the bulk requests wait for the bulk worker.
  RawHttpConnection first(port_), second(port_), third(port_);
  RawHttpConnection* const bulk[] = {&first, &second, &third};
  for (RawHttpConnection* connection : bulk) connection->send("GET /bulk HTTP/1.1\r\n\r\n");
  const auto start = Clock::now();
  EXPECT_EQ(test::statusOf(hello()), 200);
  EXPECT_LT(Clock::now() - start, 2s);  // well before the bulk requests end
  bulkReleased_ = true;
  for (RawHttpConnection* connection : bulk) EXPECT_EQ(test::bodyOf(connection->receive()), "bulk");
}

TEST_F(HttpFrontEndTest, HandlerSeesItsClientGo) {
  {
    RawHttpConnection leaving(port_);
    leaving.send("POST /linger HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  }
  const auto closed = Clock::now();
  while (!lingerEnded_ && Clock::now() - closed < 10s) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(sawClientGone_);
  EXPECT_LT(Clock::now() - closed, 1s);
}

TEST_F(HttpFrontEndTest, StopEndsEveryConnectionAtOnce) {
  RawHttpConnection slowHead(port_), slowBody(port_), idle(port_), lingering(port_);
  slowHead.send("GET /hello HTTP/1.1\r\nX-Slow: a");
  slowBody.send("POST /linger HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789");
  idle.send("GET /hello HTTP/1.1\r\n\r\n");
  ASSERT_EQ(test::statusOf(idle.receive()), 200);
  lingering.send("POST /linger HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  const auto start = Clock::now();
  server_.stop();
  listen_.join();
  EXPECT_LT(Clock::now() - start, 1s);
  listen_ = std::thread([] {});  // for TearDown
}

}  // namespace
}  // namespace qorv
