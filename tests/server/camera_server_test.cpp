// The camera server itself: its record, the reservation by heartbeats, the
// manual release with reopening, the route matching, and its stop.

#include "server/camera_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/sim/sim_control.h"
#include "support/raw_http.h"
#include "support/served_camera.h"

namespace qorv {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Fixture on the served camera of ServedCameraTest, whose get, post and put helpers send requests
// to it; it adds readers for the reservation state and for the tag the server puts before its
// console lines.
class CameraServerTest : public test::ServedCameraTest {
 protected:
  // Reads the "free" member of the live /v1/info record; at() throws if the member is missing,
  // which fails the test instead of passing quietly.
  bool isFree() { return json::parse(get("/v1/info")->body).at("free").get<bool>(); }

  uint16_t port() { return served().port(); }
  // For port 5000 this gives "[Cam port 5000] ", the prefix expected on the server's console
  // lines.
  std::string portTag() { return "[Cam port " + std::to_string(port()) + "] "; }
};

TEST_F(CameraServerTest, InfoAnswersTheAnnouncedRecord) {
  const httplib::Result reply = get("/v1/info");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
  // The body is compared as text, so its compact form and the alphabetical member order of the
  // dump are checked as well as the values; only the port changes from run to run.
  EXPECT_EQ(reply->body, R"({"free":true,"ip":"127.0.0.1","name":"sim-mono16","port":)" +
                             std::to_string(port()) + R"(,"serial":1000000,"type":"camera"})");
  // Discovery must list exactly this one record, equal to what /v1/info answers.
  EXPECT_EQ(served().discover(), json::array({json::parse(reply->body)}));
}

TEST_F(CameraServerTest, HeartbeatsReserveUntilMoreThanFiveSecondsOfSilence) {
  const httplib::Result first = post("/v1/heartbeat");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(first->body, R"({"ok":"ok"})");
  // One heartbeat is enough to reserve: both the route and the discovery record now say not free.
  EXPECT_FALSE(isFree());
  EXPECT_FALSE(served().discover().at(0).at("free").get<bool>());

  // The timeout is the behaviour under test, so these waits are real time.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // This second heartbeat comes 3 s after the first and renews the reservation, so the silence is
  // timed from here.
  ASSERT_EQ(post("/v1/heartbeat")->status, 200);
  const Clock::time_point last = Clock::now();
  ::testing::internal::CaptureStdout();
  // Polls every 20 ms and gives up after 10 s, so silence measures how long after the last
  // heartbeat the release became visible.
  while (!isFree() && Clock::now() - last < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto silence = Clock::now() - last;
  const std::string out = ::testing::internal::GetCapturedStdout();

  // Renewed by the second heartbeat: not freed 5 s after the first one.
  EXPECT_GT(silence, std::chrono::seconds(5));
  // The 2 s margin over the 5 s timeout allows for the delay before the release shows and for the
  // 20 ms polling.
  EXPECT_LT(silence, std::chrono::milliseconds(7000));
  // The release is announced on stdout with the port tag and a trailing newline.
  EXPECT_THAT(out, HasSubstr(portTag() + "heartbeat timeout - set free\n"));
  EXPECT_TRUE(served().discover().at(0).at("free").get<bool>());
}

TEST_F(CameraServerTest, SetFreeReleasesAndReopensTheCamera) {
  // Read straight from the control before any request changes it, so the reopen can be seen to
  // restore it.
  const double initialExposure = control().getExposureTime().value();
  // A client setting is made first so that losing it proves the camera was reopened, not just
  // marked free.
  ASSERT_EQ(put("/v1/setExposureTime", R"({"exposure_s":0.05})")->status, 200);
  ASSERT_EQ(post("/v1/heartbeat")->status, 200);
  ASSERT_FALSE(isFree());

  ::testing::internal::CaptureStdout();
  // Only the setFree call is captured, so the message must come from it.
  const httplib::Result reply = post("/v1/setFree");
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "");
  // A manual release answers 200 with no body and no Content-Type, unlike the JSON replies of the
  // other routes.
  EXPECT_FALSE(reply->has_header("Content-Type"));
  EXPECT_THAT(out, HasSubstr(portTag() + "Manually set to free\n"));
  EXPECT_TRUE(isFree());
  EXPECT_TRUE(served().discover().at(0).at("free").get<bool>());
  // Reopened: the client's setting is gone.
  const json expected = {{"exposure_s", initialExposure}};
  // dump() gives the same compact text the server sends, so comparing strings compares the
  // exposure value.
  EXPECT_EQ(get("/v1/getExposureTime")->body, expected.dump());

  // After the release a new heartbeat reserves the camera again.
  ASSERT_EQ(post("/v1/heartbeat")->status, 200);
  EXPECT_FALSE(isFree());
}

TEST_F(CameraServerTest, FailedReopenIsReportedByEveryRouteUntilASetFreeSucceeds) {
  // The simulated camera-name call fails during the reopen; the later setFree is expected to
  // succeed, so the fault does not outlast this reopen.
  platform::injectFault("tq5_get_camera_name", static_cast<int32_t>(kErrInvalidArgument));
  const httplib::Result failed = post("/v1/setFree");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 503);
  EXPECT_EQ(failed->get_header_value("Content-Type"), "application/json");
  // The error names the step that failed, "open", with the camera's error code; it answers 503
  // with a JSON body.
  EXPECT_EQ(failed->body, R"({"code":-1609158655,"where":"open"})");
  // The camera stays free even though it could not be opened.
  EXPECT_TRUE(isFree());

  // No camera now: every request says why, as often as it is asked.
  for (int i = 0; i < 2; ++i) {
    // A route other than setFree answers the stored open error; asking twice shows that reporting
    // it does not clear it.
    const httplib::Result notOpen = get("/v1/getName");
    EXPECT_EQ(notOpen->status, 503);
    EXPECT_EQ(notOpen->body, R"({"code":-1609158655,"where":"open"})");
  }

  // Another setFree retries the open, which now works, and the routes answer normally again.
  EXPECT_EQ(post("/v1/setFree")->status, 200);
  const httplib::Result reopened = get("/v1/getName");
  EXPECT_EQ(reopened->status, 200);
  // The name comes back as a JSON string, hence the quotes.
  EXPECT_EQ(reopened->body, R"("sim-mono16")");
}

TEST_F(CameraServerTest, RoutesMatchOnlyTheirMethodAndExactPath) {
  // Each entry is a method and path that must match no route: a real path with the wrong method, a
  // trailing slash, other letter case, a missing "/v1" prefix, or an unknown name.
  const Request notFound[] = {
      {"GET", "/v1/heartbeat"},
      {"GET", "/v1/setFree"},
      {"POST", "/v1/info"},
      {"PUT", "/v1/getName"},
      {"GET", "/v1/info/"},
      {"GET", "/v1/Info"},
      {"GET", "/v1/getname"},
      {"GET", "/info"},
      {"GET", "/v1/"},
      {"GET", "/v1/nothing"},
      {"GET", "/v1/setExposureTime"},
      {"POST", "/v1/getSerial"},
  };
  expectNotFound(notFound);
  // The refused heartbeat reserved nothing.
  EXPECT_TRUE(isFree());

  // A query string does not affect matching: getSerial ignores the format and the bare x and
  // answers the serial as a bare number.
  const httplib::Result withQuery = get("/v1/getSerial?format=%22Mono16%22&x");
  EXPECT_EQ(withQuery->status, 200);
  EXPECT_EQ(withQuery->body, "1000000");
}

// Requests no client library would send, written to the socket as they are.
// The server waits for an announced body up to its read timeout (5 s) before
// it answers 413.
TEST_F(CameraServerTest, MalformedRequestsGetAStatusAndTheServerGoesOn) {
  // A description for failure messages, the exact bytes to send, and the status line the reply
  // must begin with.
  struct Case {
    const char* what;
    std::string request;
    const char* statusLine;
  };
  // With 67108865 being "just over", the bound is 67108864 bytes; both oversized lengths must give
  // 413 and not an attempt to read that much.
  const Case cases[] = {
      {"a body of a terabyte announced",
       "PUT /v1/setExposureTime HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
       "1099511627776\r\n\r\n{",
       "HTTP/1.1 413 Payload Too Large"},
      {"a body just over the bound",
       "PUT /v1/setExposureTime HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 67108865\r\n\r\n{",
       "HTTP/1.1 413 Payload Too Large"},
      {"a query string of 20000 characters",
       "GET /v1/getSerial?x=" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 414 URI Too Long"},
      {"no request line", "\x01\x02\xff garbage\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      // Read as an unsigned number: far over the bound.
      {"a negative length",
       "PUT /v1/setExposureTime HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
  };
  // After each raw exchange an ordinary request must still succeed, which shows the bad request
  // left the server running.
  for (const Case& c : cases) {
    // Only the start of the reply is compared, so the headers and body that follow the status line
    // may vary.
    EXPECT_THAT(test::rawHttpExchange(port(), c.request), ::testing::StartsWith(c.statusLine))
        << c.what;
    const httplib::Result info = get("/v1/info");
    ASSERT_TRUE(info) << c.what;
    EXPECT_EQ(info->status, 200) << c.what;
  }
}

TEST(CameraServerLifeTest, StopsAtAnyPointOfItsStart) {
  // Supplies the control and dispatcher that the extra servers below share with the served one.
  test::ServedCamera served;
  {
    // Constructed and destroyed without start(): destruction must not wait for a listener that
    // never began.
    CameraServer neverStarted(served.control(), served.dispatcher(), "127.0.0.1", "0.0.0.0",
                              test::freeTcpPort(), {});
  }
  // Destroyed before its listen call has begun, or while it is beginning.
  for (int i = 0; i < 20; ++i) {
    CameraServer quick(served.control(), served.dispatcher(), "127.0.0.1", "0.0.0.0",
                       test::freeTcpPort(), {});
    // start() returns at once and the object is destroyed right after, so each of the 20 rounds
    // stops the server at a different point of its start.
    ASSERT_TRUE(quick.start());
  }
}

TEST(CameraServerLifeTest, TakenPortIsRefusedAndNotAnnounced) {
  test::ServedCamera served;
  // Announces another address but asks for the port the served camera already holds.
  CameraServer clash(served.control(), served.dispatcher(), "10.9.9.9", "0.0.0.0", served.port(),
                     {});
  // start() reports the clash instead of sharing the port.
  EXPECT_FALSE(clash.start());
  const json rows = served.discover();
  // Only the original server is announced; the rows are printed if the count is wrong.
  ASSERT_EQ(rows.size(), 1u) << rows;
  EXPECT_EQ(rows[0].at("ip"), "127.0.0.1");
  // Every connection still reaches the server that holds the port; none is
  // shared with the late one.
  for (int i = 0; i < 50; ++i) {
    // With 50 connections, a second listener sharing the port would have taken some of them and
    // answered with its own address.
    const httplib::Result reply = served.client().Get("/v1/info");
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(reply->body).at("ip"), "127.0.0.1");
  }
}

TEST(CameraServerLifeTest, StopWritesItsTwoLinesAfterTheListeningLine) {
  test::ServedCamera served;
  const uint16_t port = test::freeTcpPort();
  const std::string p = std::to_string(port);
  ::testing::internal::CaptureStdout();
  {
    CameraServer server(served.control(), served.dispatcher(), "127.0.0.1", "0.0.0.0", port, {});
    // The captured output begins with the listening line printed during start.
    ASSERT_TRUE(server.start());
    // Retries every 5 ms until the server answers, so it is fully running before the destructor
    // stops it.
    httplib::Client client("127.0.0.1", port);
    while (!client.Get("/v1/info")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Leaving the block prints two lines, each after an empty line and with a "[SERVER: port]" tag:
  // first the heartbeat thread, then the HTTP server and its thread.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[Cam port " + p + "] HTTP listening\n\n[SERVER: " + p +
                "] Heartbeat thread stopped!\n\n[SERVER: " + p +
                "] HTTP Server + Thread stopped!\n");
}

}  // namespace
}  // namespace qorv
