// The HTTP library behaviour that the front end relies on below the library's
// public API (server/http_library_seam.h), pinned: a library version that
// changes it fails here.

#include "server/http_library_seam.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "support/raw_http.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;

// A connection's bytes in memory, as the front end's own stream serves them.
class MemoryStream : public httplib::Stream {
 public:
  // The optional failAfter is an absolute offset into input: once position_ reaches it, read
  // returns -1 instead of data. The default npos never fails, so reading past the input ends with
  // 0 bytes.
  explicit MemoryStream(std::string input, size_t failAfter = std::string::npos)
      : input_(std::move(input)), failAfter_(failAfter) {}

  // The bytes after the read position. Tests compare this with a pipelined second request to show
  // that the library consumed exactly one request.
  std::string unread() const { return input_.substr(position_); }
  // Everything the library sent, in order. Tests parse the reply out of this text.
  const std::string& written() const { return written_; }

  // Readable while unread input remains; at the end the library sees nothing more to read.
  bool is_readable() const override { return position_ < input_.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* destination, size_t size) override {
    if (position_ >= failAfter_) return -1;
    // The copy is clamped by the requested size, the bytes left and the distance to failAfter.
    // Example: size 4096, 50 bytes left and failAfter 10 ahead copies 10 bytes, and the next call
    // returns -1.
    size = std::min({size, input_.size() - position_, failAfter_ - position_});
    std::memcpy(destination, input_.data() + position_, size);
    position_ += size;
    return static_cast<ssize_t>(size);
  }
  // Accepts every write whole, so the library never sees a short write.
  ssize_t write(const char* source, size_t size) override {
    written_.append(source, size);
    return static_cast<ssize_t>(size);
  }
  // There is no socket, so fixed loopback addresses stand in for the peer and local ends.
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 8080;
  }
  // Reports no descriptor, so serveRequest has to work on the stream alone.
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  std::string input_;
  size_t failAfter_;
  size_t position_ = 0;
  std::string written_;
};

// Runs each task where it is enqueued, as the front end's engine does.
class InlineQueue : public httplib::TaskQueue {
 public:
  // Runs the task synchronously on the calling thread, so a queued connection is handled before
  // enqueue returns.
  void enqueue(std::function<void()> task) override { task(); }
  void shutdown() override {}
};

// Test server: requests run inline, /echo answers every request, the error handler records the
// status, and adopted sockets are captured instead of served.
class Seam : public HttpLibrarySeam {
 public:
  Seam() {
    // The server builds its task queue through this factory. The inline queue keeps accepted
    // connections on the listen thread.
    new_task_queue = [] { return new InlineQueue; };
    // Prefixes the body, so "abc" comes back as "echo:abc", which shows that the handler saw the
    // body.
    Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content("echo:" + request.body, "text/plain");
    });
    // Copies the status the library set before calling the handler; test 155 reads it.
    set_error_handler([this](const httplib::Request&, httplib::Response& response) {
      errorStatus = response.status;
    });
  }

  using HttpLibrarySeam::serveRequest;

  // Filled once by adopt with the socket and the adopting thread's id. A second set_value would
  // throw std::future_error.
  std::promise<std::pair<socket_t, std::thread::id>> adopted;
  // Stays 0 unless the error handler runs.
  int errorStatus = 0;

 private:
  // Takes ownership of the accepted socket without touching it; the test then reads, writes and
  // closes it.
  void adopt(socket_t socket) override { adopted.set_value({socket, std::this_thread::get_id()}); }
};

// The listen loop passes each accepted socket to adopt on the thread running listen_after_bind,
// without reading any of its bytes.
TEST(HttpLibrarySeamTest, AcceptedConnectionIsHandedOverUnreadOnTheAcceptThread) {
  Seam seam;
  // Returns the port the system picked, or a value of 0 or less on failure.
  const int port = seam.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::promise<std::thread::id> listenThread;
  std::thread listen([&] {
    listenThread.set_value(std::this_thread::get_id());
    seam.listen_after_bind();
  });
  // The request is sent before anyone reads it, so its bytes wait in the socket for whoever reads
  // first.
  test::RawHttpConnection client(static_cast<uint16_t>(port));
  const std::string request = "POST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi";
  client.send(request);
  auto adopted = seam.adopted.get_future();
  // Bounded wait, so a seam that never adopts fails the test instead of hanging it.
  ASSERT_EQ(adopted.wait_for(10s), std::future_status::ready);
  const auto [socket, thread] = adopted.get();
  EXPECT_EQ(thread, listenThread.get_future().get());

  // MSG_WAITALL blocks until the whole request size arrives. Getting every byte back shows the
  // library read none of them.
  std::string received(request.size(), '\0');
  EXPECT_EQ(::recv(socket, received.data(), received.size(), MSG_WAITALL),
            static_cast<ssize_t>(request.size()));
  EXPECT_EQ(received, request);
  // Nothing but what the owner writes reaches the client, until it closes.
  ASSERT_EQ(::send(socket, "mine", 4, MSG_NOSIGNAL), 4);
  ::close(socket);
  // The client receives only what the owner wrote and then end of stream: no /echo reply was
  // written to the adopted socket.
  EXPECT_EQ(client.receiveUntilClosed(10s), "mine");

  // Ends the listen loop so that join returns.
  seam.stop();
  listen.join();
}

// serveRequest answers one request and leaves the next pipelined request in the stream. The cases
// cover keep-alive, a caller-forced close and a client-requested close.
TEST(HttpLibrarySeamTest, ServesOneRequestAndLeavesThePipelinedRestInTheStream) {
  const std::string next = "POST /echo HTTP/1.1\r\nContent-Length: 1\r\n\r\nz";
  // closeConnection is the caller's order to close after this reply. closed is what serveRequest
  // reports back.
  struct Case {
    const char* name;
    std::string request;
    bool closeConnection;
    bool saysClose;  // the reply's "Connection: close"
    bool closed;     // reported back: the request asked for it
  };
  // Forcing the close puts "Connection: close" in the reply but leaves closed false. Only the
  // request's own header sets closed.
  const Case cases[] = {
      {"kept alive", "POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", false, false, false},
      {"closed when told", "POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", true, true,
       false},
      {"closed when asked",
       "POST /echo HTTP/1.1\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc", false, true,
       true},
  };
  for (const Case& c : cases) {
    // A fresh server and stream for each case, so nothing carries over.
    Seam seam;
    MemoryStream stream(c.request + next);
    bool closed = false;
    EXPECT_TRUE(seam.serveRequest(stream, c.closeConnection, closed)) << c.name;
    EXPECT_EQ(closed, c.closed) << c.name;
    // Exactly the next request remains: the library stopped after the 3-byte body.
    EXPECT_EQ(stream.unread(), next) << c.name;
    const std::string& reply = stream.written();
    EXPECT_EQ(test::statusOf(reply), 200) << c.name << "\n" << reply;
    EXPECT_EQ(test::bodyOf(reply), "echo:abc") << c.name;
    EXPECT_EQ(reply.find("Connection: close") != std::string::npos, c.saysClose) << reply;
  }
}

// A body cut short by a failing read reaches the error handler with status 400, and a 400 reply is
// still written.
TEST(HttpLibrarySeamTest, BodyThatCannotBeReadGoesToTheErrorHandlerAs400) {
  Seam seam;
  const std::string head = "POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
  // Reads fail right after "abc", 7 bytes short of Content-Length 10, so the stream signals an
  // error rather than a clean end.
  MemoryStream stream(head + "abc", head.size() + 3);
  bool closed = false;
  // The return value is not checked; only the error path is asserted.
  seam.serveRequest(stream, false, closed);
  EXPECT_EQ(seam.errorStatus, 400);
  EXPECT_EQ(test::statusOf(stream.written()), 400) << stream.written();
}

}  // namespace
}  // namespace qorv
