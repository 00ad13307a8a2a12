// The service binary under clients that would take a camera away from
// everyone else: idle keep-alive connections, request heads sent a byte at a
// time, waits that never end or whose client has gone, oversized or deeply
// nested requests. A well-behaved client must still reach every control route
// at once, and the service must stay within its memory and end on Ctrl-C.

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http.h"
#include "support/sanitized_build.h"
#include "support/service_process.h"
#include "support/udp_client.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;
using test::RawHttpConnection;
using test::ServiceProcess;
using test::Stream;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kPort = 8080;
constexpr uint16_t kOtherPort = 8081;
constexpr uint16_t kDiscoveryPort = 50000;
constexpr uint16_t kSoftwareTrigger = 1;
// Generous against the 1 s the service promises: CI machines are shared.
constexpr auto kControlBound = 1s;

std::string request(const std::string& method, const std::string& target,
                    const std::string& extraHeaders = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n" +
         extraHeaders + "\r\n";
}

// A request whose reply is read on its own thread, as long as it takes.
class PendingRequest {
 public:
  PendingRequest(uint16_t port, const std::string& method, const std::string& target)
      : connection_(port) {
    connection_.send(request(method, target));
    thread_ = std::thread([this] {
      reply_ = connection_.receive(30s);
      answered_ = true;
    });
  }
  ~PendingRequest() { join(); }
  bool answered() const { return answered_; }
  int status() {
    join();
    return test::statusOf(reply_);
  }
  std::string body() {
    join();
    return test::bodyOf(reply_);
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  RawHttpConnection connection_;
  std::string reply_;
  std::atomic<bool> answered_ = false;
  std::thread thread_;
};

using Waits = std::vector<std::unique_ptr<PendingRequest>>;

// 16 waits without a time-out; returns once all but the bounded few that
// block were refused.
Waits openWaits() {
  Waits waits;
  for (int i = 0; i < 16; ++i)
    waits.push_back(std::make_unique<PendingRequest>(kPort, "POST", "/v1/waitForNewImage"));
  const auto start = Clock::now();
  auto answered = [&] {
    return std::count_if(waits.begin(), waits.end(), [](auto& w) { return w->answered(); });
  };
  while (answered() < 12 && Clock::now() - start < 10s) std::this_thread::sleep_for(5ms);
  return waits;
}

// How many waits answered each status.
std::map<int, int> statusesOf(Waits& waits) {
  std::map<int, int> statuses;
  for (auto& wait : waits) ++statuses[wait->status()];
  return statuses;
}

class Service {
 public:
  explicit Service(const std::string& cameras = "mono16") : process_(QORV_SERVICE_BINARY) {
    process_.start({{"QORV_SIM_CAMERAS", cameras}});
  }
  bool ready() { return process_.waitForLine("camera servers up and running"); }
  ServiceProcess& process() { return process_; }

  // Resident memory of the service in KiB.
  long residentKib() const {
    std::ifstream status("/proc/" + std::to_string(process_.pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
  }
  // User and system CPU time of the service.
  std::chrono::milliseconds cpuTime() const {
    std::ifstream stat("/proc/" + std::to_string(process_.pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stol(field);
    }
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
  }

 private:
  ServiceProcess process_;
};

int statusOf(const httplib::Result& result) { return result ? result->status : -1; }

// Software-trigger mode and a record without end: waits block until stopped.
void startEndlessRecord(const std::string& recMode = "sequence_non_blocking") {
  httplib::Client control("127.0.0.1", kPort);
  const auto config = control.Get("/v1/getConfiguration");
  ASSERT_EQ(statusOf(config), 200);
  nlohmann::json body = nlohmann::json::parse(config->body);
  body["trigger_mode"] = kSoftwareTrigger;
  ASSERT_EQ(statusOf(control.Put("/v1/setConfiguration", body.dump(), "application/json")), 200);
  if (recMode == "sequence") return;  // sent by the caller, which blocks
  ASSERT_EQ(statusOf(control.Post("/v1/record?imgCount=5&recMode=%22" + recMode + "%22")), 200);
}

bool isRecording() {
  httplib::Client control("127.0.0.1", kPort);
  const auto reply = control.Get("/v1/isRecording");
  return reply && reply->status == 200 && reply->body == "true";
}

struct Latencies {
  std::vector<std::chrono::microseconds> samples;
  std::chrono::microseconds median() {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
  }
  std::chrono::microseconds maximum() const {
    return *std::max_element(samples.begin(), samples.end());
  }
};

// Each request on a new connection, as a script would send it.
Latencies timeRoute(const std::string& method, const std::string& path, int times,
                    int expectedStatus = 200) {
  Latencies latencies;
  for (int i = 0; i < times; ++i) {
    httplib::Client fresh("127.0.0.1", kPort);
    fresh.set_read_timeout(10s);
    const auto start = Clock::now();
    const auto reply = method == "GET" ? fresh.Get(path) : fresh.Post(path);
    latencies.samples.push_back(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
    EXPECT_EQ(statusOf(reply), expectedStatus) << path;
  }
  return latencies;
}

TEST(HttpResilienceTest, ControlAnswersAtOnceWhileOneCameraIsAbused) {
  Service service("mono16,mono16");
  ASSERT_TRUE(service.ready());
  startEndlessRecord();

  // 64 kept-alive connections, each idle after one request.
  std::vector<std::unique_ptr<RawHttpConnection>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<RawHttpConnection>(kPort));
    idle.back()->send(request("GET", "/v1/info"));
    ASSERT_EQ(test::statusOf(idle.back()->receive()), 200);
  }
  // 16 request heads that never end: one more header byte now and then.
  std::vector<std::unique_ptr<RawHttpConnection>> slow;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(std::make_unique<RawHttpConnection>(kPort));
    slow.back()->send("GET /v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }
  std::atomic<bool> dripping = true;
  std::thread dripper([&] {
    while (dripping) {
      for (auto& connection : slow) connection->send("a");
      std::this_thread::sleep_for(200ms);
    }
  });
  Waits waits = openWaits();
  std::map<std::string, Latencies> measured;
  measured["/v1/info"] = timeRoute("GET", "/v1/info", 20);
  measured["/v1/heartbeat"] = timeRoute("POST", "/v1/heartbeat", 20);
  // The other camera and discovery do not notice.
  httplib::Client other("127.0.0.1", kOtherPort);
  EXPECT_EQ(statusOf(other.Get("/v1/info")), 200);
  test::UdpClient udp;
  udp.send(R"({"action":"discover","type":"camera"})", kDiscoveryPort);
  EXPECT_TRUE(udp.receive(2s).has_value());
  // The first trigger brings the image the blocked waits wait for; five
  // complete the record.
  measured["/v1/trigger"] = timeRoute("POST", "/v1/trigger", 5);
  EXPECT_EQ(statusesOf(waits), (std::map<int, int>{{200, 4}, {429, 12}}));

  httplib::Client control("127.0.0.1", kPort);
  ASSERT_EQ(statusOf(control.Post("/v1/stop")), 200);
  startEndlessRecord();
  waits = openWaits();
  measured["/v1/stop"] = timeRoute("POST", "/v1/stop", 1);
  EXPECT_EQ(statusesOf(waits), (std::map<int, int>{{200, 4}, {429, 12}}));

  startEndlessRecord();
  waits = openWaits();
  measured["/v1/setFree"] = timeRoute("POST", "/v1/setFree", 1);
  // Ended by the record's stop (200) or by the camera's closing (503).
  std::map<int, int> ended = statusesOf(waits);
  EXPECT_EQ(ended[200] + ended[503], 4);
  EXPECT_EQ(ended[429], 12);

  for (auto& [route, latencies] : measured) {
    std::cout << route << ": median " << latencies.median().count() << " us, max "
              << latencies.maximum().count() << " us\n";
    EXPECT_LT(latencies.maximum(), kControlBound) << route;
  }

  // Ctrl-C ends the service although the slow heads still drip.
  const auto interrupted = Clock::now();
  service.process().sendSigint();
  EXPECT_EQ(service.process().waitExit(10s), 0);
  const auto shutdown = Clock::now() - interrupted;
  std::cout << "Ctrl-C to exit: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(shutdown).count() << " ms\n";
  EXPECT_LT(shutdown, 3s);
  dripping = false;
  dripper.join();
}

TEST(HttpResilienceTest, CtrlCEndsTheServiceWithinASecondWhateverTheClientsDo) {
  // A stop gives requests in progress a moment to finish; the moments of the
  // cameras must pass together, not one camera after another.
  constexpr int kCameras = 4;
  Service service("mono16,mono16,mono16,mono16");
  ASSERT_TRUE(service.ready());
  std::vector<std::unique_ptr<RawHttpConnection>> clients;
  for (uint16_t port = kPort; port < kPort + kCameras; ++port) {
    auto& idle = clients.emplace_back(std::make_unique<RawHttpConnection>(port));
    idle->send(request("GET", "/v1/info"));
    ASSERT_EQ(test::statusOf(idle->receive()), 200);
    clients.emplace_back(std::make_unique<RawHttpConnection>(port))
        ->send("GET /v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: a");
    // Holds a worker that reads a body whose next byte never comes (a body
    // larger than the poller gathers itself).
    clients.emplace_back(std::make_unique<RawHttpConnection>(port))
        ->send(
            "PUT /v1/setConfiguration HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{");
  }
  for (uint16_t port = kPort; port < kPort + kCameras; ++port) {
    httplib::Client control("127.0.0.1", port);
    ASSERT_EQ(statusOf(control.Get("/v1/info")), 200) << port;
  }

  const auto interrupted = Clock::now();
  service.process().sendSigint();
  EXPECT_EQ(service.process().waitExit(10s), 0);
  const auto shutdown = Clock::now() - interrupted;
  std::cout << "Ctrl-C to exit with a stalled body on each of " << kCameras << " cameras: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(shutdown).count() << " ms\n";
  // Generous against the 1 s promised (machines are shared, and sanitizers
  // slow the shutdown's own work); one camera after another would take 2 s.
  EXPECT_LT(shutdown, test::kSanitizedBuild ? 4s : 1500ms);
}

TEST(HttpResilienceTest, WaitsAreBoundedAndEndWhenTheirClientHasGone) {
  Service service;
  ASSERT_TRUE(service.ready());
  startEndlessRecord();
  {
    // Waits that poll without pause; their clients then go away.
    std::vector<std::unique_ptr<RawHttpConnection>> gone;
    for (int i = 0; i < 4; ++i) {
      gone.push_back(std::make_unique<RawHttpConnection>(kPort));
      gone.back()->send(request("POST", "/v1/waitForNewImage?delay=false"));
    }
    // Once a further wait is refused, the four hold their places.
    const auto sent = Clock::now();
    while (PendingRequest(kPort, "POST", "/v1/waitForNewImage?timeout=0.01").status() != 429) {
      ASSERT_LT(Clock::now() - sent, 10s);
      // A probe that held a place when one of the four arrived turned that
      // one away (nothing else answers them): it is sent again.
      for (auto& wait : gone) {
        pollfd readable{wait->socket(), POLLIN, 0};
        if (::poll(&readable, 1, 0) != 1) continue;
        wait = std::make_unique<RawHttpConnection>(kPort);
        wait->send(request("POST", "/v1/waitForNewImage?delay=false"));
      }
    }
    const auto before = service.cpuTime();
    const auto measuredFrom = Clock::now();
    std::this_thread::sleep_for(1s);
    const auto busy = service.cpuTime() - before;
    const auto elapsed = Clock::now() - measuredFrom;
    std::cout << "CPU of four waits without delay: " << busy.count() << " ms in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
    EXPECT_LT(busy, elapsed / 2);
  }
  // Their places come free soon after the clients closed.
  const auto closed = Clock::now();
  int status = 429;
  while (status == 429 && Clock::now() - closed < 10s)
    status = PendingRequest(kPort, "POST", "/v1/waitForNewImage?timeout=0.01").status();
  EXPECT_EQ(status, 503);
  const auto freed = Clock::now() - closed;
  std::cout << "places freed after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(freed).count() << " ms\n";
  EXPECT_LT(freed, 3s);
}

TEST(HttpResilienceTest, StopOrSetFreeEndsASequenceRecordWith503WhileOthersQueueBehindIt) {
  for (const char* route : {"/v1/stop", "/v1/setFree"}) {
    Service service;
    ASSERT_TRUE(service.ready());
    startEndlessRecord("sequence");
    PendingRequest record(kPort, "POST", "/v1/record?imgCount=5&recMode=%22sequence%22");
    while (!isRecording()) std::this_thread::sleep_for(10ms);
    // Image fetches wait for the camera lock the record holds, on every
    // worker that is not kept for the control routes. (A reopen by
    // /v1/setFree needs that lock too, and queues behind them.)
    Waits queued;
    for (int i = 0; route == std::string("/v1/stop") && i < 10; ++i) {
      queued.push_back(
          std::make_unique<PendingRequest>(kPort, "GET", "/v1/image?index=0&format=%22Mono16%22"));
    }
    const Latencies latency = timeRoute("POST", route, 1);
    EXPECT_LT(latency.maximum(), kControlBound) << route;
    EXPECT_EQ(record.status(), 503) << route;
    for (auto& fetch : queued) EXPECT_NE(fetch->status(), -1) << route;
    const nlohmann::json error = nlohmann::json::parse(record.body(), nullptr, false);
    EXPECT_TRUE(error.is_object() && error.contains("code")) << route << " " << record.body();
  }
}

// The bodies of successive 200 replies with a Content-Length each.
std::vector<std::string> bodiesOf(std::string replies) {
  std::vector<std::string> bodies;
  while (test::statusOf(replies) == 200) {
    const size_t end = replies.find("\r\n\r\n");
    const size_t at = replies.find("Content-Length: ");
    if (end == std::string::npos || at > end) break;
    const size_t length = std::stoul(replies.substr(at + 16));
    bodies.push_back(replies.substr(end + 4, length));
    replies.erase(0, end + 4 + length);
  }
  return bodies;
}

TEST(HttpResilienceTest, PipelinedRequestsAreAnsweredInOrderAndHalfClosedClientsAnswered) {
  Service service;
  ASSERT_TRUE(service.ready());
  {
    RawHttpConnection connection(kPort);
    std::string pipelined;
    for (int i = 0; i < 5; ++i)
      pipelined += request("GET", "/v1/getSerial") + request("GET", "/v1/isRecording");
    connection.send(pipelined + request("GET", "/v1/getName", "Connection: close\r\n"));
    const std::vector<std::string> bodies = bodiesOf(connection.receiveUntilClosed(10s));
    ASSERT_EQ(bodies.size(), 11u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(bodies[2 * i], "1000000") << i;
      EXPECT_EQ(bodies[2 * i + 1], "false") << i;
    }
    EXPECT_EQ(bodies[10], "\"sim-mono16\"");
  }
  {
    RawHttpConnection connection(kPort);
    connection.send(request("POST", "/v1/heartbeat"));
    connection.closeSending();
    EXPECT_EQ(test::statusOf(connection.receiveUntilClosed(10s)), 200);
  }
}

// Sends a chunked body until the server answers, and returns the answer.
std::string sendChunkedUntilAnswered(size_t limitBytes) {
  RawHttpConnection connection(kPort);
  connection.send(
      "PUT /v1/setConfiguration HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  std::string reply;
  std::atomic<bool> answered = false;
  std::thread reader([&] {
    reply = connection.receive(30s);
    answered = true;
  });
  const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
  for (size_t sent = 0; sent < limitBytes && !answered; sent += 0x100000) connection.send(chunk);
  reader.join();
  return reply;
}

TEST(HttpResilienceTest, BoundsAnswerWhileReadingAndMemoryReturns) {
  Service service;
  ASSERT_TRUE(service.ready());
  const long before = service.residentKib();

  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  std::string manyHeaders, longHeader = "X-Long: " + std::string(20000, 'a') + "\r\n";
  for (int i = 0; i < 200; ++i) manyHeaders += "X-" + std::to_string(i) + ": a\r\n";
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Case cases[] = {
      {"length above bound",
       "PUT /v1/setConfiguration HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1073741824\r\n\r\n",
       413},
      {"many headers", request("GET", "/v1/info", manyHeaders), 431},
      {"long header", request("GET", "/v1/info", longHeader), 431},
      {"deep JSON",
       "PUT /v1/setConfiguration HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
       "application/json\r\nContent-Length: " +
           std::to_string(deep.size()) + "\r\n\r\n" + deep,
       500},
  };
  for (const Case& c : cases) {
    RawHttpConnection connection(kPort);
    const auto start = Clock::now();
    connection.send(c.bytes);
    const std::string reply = connection.receive(10s);
    EXPECT_EQ(test::statusOf(reply), c.status) << c.name;
    EXPECT_EQ(test::bodyOf(reply), "") << c.name;
    EXPECT_LT(Clock::now() - start, kControlBound) << c.name;
  }
  // Chunked bodies past the bound, a few at once, and again: the allocator
  // serves a body of the second round differently from one of the first.
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> senders;
    std::vector<std::string> replies(2);
    for (std::string& reply : replies)
      senders.emplace_back([&reply] { reply = sendChunkedUntilAnswered(80 << 20); });
    for (std::thread& sender : senders) sender.join();
    for (const std::string& reply : replies) EXPECT_EQ(test::statusOf(reply), 413) << round;
  }

  // One console line per refusal: the five bodies, the two heads, the deep
  // document.
  const std::map<std::string, size_t> expectedLines = {
      {"request refused (413)", 5}, {"request refused (431)", 2}, {"request refused (500)", 1}};
  auto loggedLines = [&] {
    const std::string out = service.process().text(Stream::kOut);
    std::map<std::string, size_t> counted;
    for (const auto& [line, expected] : expectedLines) {
      for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
        ++counted[line];
    }
    return counted;
  };
  const auto refused = Clock::now();
  while (loggedLines() != expectedLines && Clock::now() - refused < 2s)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(loggedLines(), expectedLines);
  // Memory comes back once the abuse ends.
  const auto ended = Clock::now();
  long after = service.residentKib();
  while (after > before + 16 * 1024 && Clock::now() - ended < 5s) {
    std::this_thread::sleep_for(100ms);
    after = service.residentKib();
  }
  std::cout << "resident memory: " << before << " KiB before, " << after << " KiB after\n";
  if (!test::kSanitizedBuild) {
    EXPECT_LE(after, before + 16 * 1024);
  }
  httplib::Client control("127.0.0.1", kPort);
  EXPECT_EQ(statusOf(control.Get("/v1/info")), 200);
}

}  // namespace
}  // namespace qorv
