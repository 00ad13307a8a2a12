// The service binary under sustained load: many clients on getters,
// heartbeats, image fetches and waits while a ring-buffer record runs, and a
// discovery client beside them. Every reply must carry the status expected of
// its route, discovery must keep answering, and the service's memory and thread
// count must not grow between the end of the warm-up and the end of the run.
//
// The run is short by default (a few seconds, for CI); QORV_SOAK_SECONDS sets
// its length, QORV_SOAK_CLIENTS the number of clients of each kind:
//   QORV_SOAK_SECONDS=300 tests/netns.sh build/tests/soak_test

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/sanitized_build.h"
#include "support/service_process.h"
#include "support/udp_client.h"

namespace qorv {
namespace {

using test::ServiceProcess;
using test::Stream;
using Clock = std::chrono::steady_clock;

constexpr int kPort = 8080;
// The image size the run records (smaller than the sensor so that image
// fetches do not dominate the machine).
constexpr int kImageSide = 512;
// Memory the service may gain after the warm-up: allocator caches settle
// within this; a leak of images or requests outgrows it within seconds.
constexpr long kRssSlackKiB = 48 * 1024;
constexpr bool kChecksMemory = !test::kSanitizedBuild;

long envNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text == nullptr ? fallback : std::strtol(text, nullptr, 10);
}

// VmRSS (KiB) and Threads of a process.
struct Usage {
  long rssKiB = 0;
  long threads = 0;
};

Usage usageOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Usage usage;
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> usage.rssKiB;
    if (key == "Threads:") status >> usage.threads;
  }
  return usage;
}

// One kind of request and the statuses the service may answer it with.
struct Call {
  std::string label;
  std::function<httplib::Result(httplib::Client&)> send;
  std::vector<int> expected;
};

Call get(const std::string& path, std::vector<int> expected = {200}) {
  return {"GET " + path, [path](httplib::Client& c) { return c.Get(path); }, std::move(expected)};
}

Call post(const std::string& path, std::vector<int> expected = {200}) {
  return {"POST " + path, [path](httplib::Client& c) { return c.Post(path); }, std::move(expected)};
}

// Counts per label and status; -1 counts a request that got no reply.
class Tally {
 public:
  void add(const Call& call, const httplib::Result& result) {
    const int status = result ? result->status : -1;
    const bool expected =
        std::find(call.expected.begin(), call.expected.end(), status) != call.expected.end();
    std::lock_guard lock(mutex_);
    ++counts_[call.label][status];
    ++total_;
    if (expected) return;
    if (unexpected_++ == 0)
      firstUnexpected_ =
          call.label + ": " + std::to_string(status) + " " + (result ? result->body : "");
  }
  long total() const {
    std::lock_guard lock(mutex_);
    return total_;
  }
  long unexpected() const {
    std::lock_guard lock(mutex_);
    return unexpected_;
  }
  std::string report() const {
    std::lock_guard lock(mutex_);
    std::string text = unexpected_ == 0 ? "" : "  first unexpected: " + firstUnexpected_ + "\n";
    for (const auto& [label, statuses] : counts_) {
      text += "  " + label + ":";
      for (const auto& [status, count] : statuses)
        text += " " + std::to_string(status) + " x" + std::to_string(count);
      text += "\n";
    }
    return text;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<int, long>> counts_;  // guarded by mutex_
  long total_ = 0;                                     // guarded by mutex_
  long unexpected_ = 0;                                // guarded by mutex_
  std::string firstUnexpected_;                        // guarded by mutex_
};

httplib::Client client() {
  httplib::Client c("127.0.0.1", kPort);
  c.set_read_timeout(std::chrono::seconds(30));
  return c;
}

// Records kImageSide x kImageSide images in a ring buffer of 20; returns once
// it holds four.
void startRingBuffer() {
  httplib::Client c = client();
  const auto config = c.Get("/v1/getConfiguration");
  ASSERT_TRUE(config && config->status == 200);
  nlohmann::json body = nlohmann::json::parse(config->body);
  body["roi"] = {{"x0", 1}, {"y0", 1}, {"x1", kImageSide}, {"y1", kImageSide}};
  const auto set = c.Put("/v1/setConfiguration", body.dump(), "application/json");
  ASSERT_TRUE(set && set->status == 200) << (set ? set->status : -1);
  const auto record = c.Post("/v1/record?imgCount=20&recMode=%22ring_buffer%22");
  ASSERT_TRUE(record && record->status == 200) << (record ? record->body : "no reply");
  // The clients fetch index 3 from the start.
  for (;;) {
    const auto count = c.Get("/v1/getRecordedImageCount");
    ASSERT_TRUE(count && count->status == 200);
    if (nlohmann::json::parse(count->body).at("recorded") >= 4) return;
  }
}

TEST(SoakTest, ServiceHoldsUnderConcurrentClientsWhileRecording) {
  const auto seconds = std::chrono::seconds(envNumber("QORV_SOAK_SECONDS", 6));
  const long clients = envNumber("QORV_SOAK_CLIENTS", 3);

  ServiceProcess service(QORV_SERVICE_BINARY);
  service.start({{"QORV_SIM_CAMERAS", "mono16"}});
  ASSERT_TRUE(service.waitForLine("camera servers up and running"));
  startRingBuffer();

  const std::string mono16 = "format=%22Mono16%22";
  const std::vector<std::vector<Call>> kinds = {
      // Getters, every one the service has without input.
      {get("/v1/info"), get("/v1/getName"), get("/v1/getSerial"), get("/v1/getInterface"),
       get("/v1/getRawFormat"), get("/v1/isColored"), get("/v1/hasRam"), get("/v1/isRecording"),
       get("/v1/getDescription"), get("/v1/getSensorInfo"), get("/v1/getQORVDescription"),
       get("/v1/getConfiguration"), get("/v1/getExposureTime"), get("/v1/getDelayTime"),
       get("/v1/getRecordedImageCount"), get("/v1/getRecorderBufferSize"),
       get("/v1/getConvertControl?format=%22Mono8%22")},
      {post("/v1/heartbeat")},
      // A batch is refused while a ring buffer records.
      {get("/v1/image?index=0&" + mono16), get("/v1/image?index=3&format=%22Mono8%22"),
       get("/v1/imageAverage?" + mono16), get("/v1/images?start_index=0&" + mono16, {503})},
      {post("/v1/waitForNewImage?timeout=5")},
  };

  Tally tally;
  std::atomic<bool> running{true};
  std::vector<std::thread> threads;
  for (const std::vector<Call>& calls : kinds) {
    for (long i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        httplib::Client c = client();
        for (size_t n = static_cast<size_t>(i); running; ++n) {
          const Call& call = calls[n % calls.size()];
          tally.add(call, call.send(c));
        }
      });
    }
  }
  std::atomic<long> asked{0}, answered{0};
  threads.emplace_back([&] {
    test::UdpClient udp;
    while (running) {
      udp.send(R"({"action":"discover","type":"camera"})", 50000);
      ++asked;
      const auto reply = udp.receive(std::chrono::seconds(5));
      if (reply && reply->find("\"port\":8080") != std::string::npos) ++answered;
      // At a client's pace: the responder bounds the replies per source.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  // Steady state: everything has been allocated once.
  const auto start = Clock::now();
  std::this_thread::sleep_until(start + seconds / 5);
  const Usage warm = usageOf(service.pid());
  std::this_thread::sleep_until(start + seconds);
  running = false;
  for (std::thread& thread : threads) thread.join();
  const Usage end = usageOf(service.pid());

  std::printf(
      "soak: %lld s, %ld requests, %ld unexpected, discovery %ld/%ld answered\n"
      "soak: VmRSS %ld KiB -> %ld KiB, threads %ld -> %ld\n%s",
      static_cast<long long>(seconds.count()), tally.total(), tally.unexpected(), answered.load(),
      asked.load(), warm.rssKiB, end.rssKiB, warm.threads, end.threads, tally.report().c_str());
  EXPECT_EQ(tally.unexpected(), 0) << tally.report();
  EXPECT_EQ(answered.load(), asked.load());
  // No more than while clients were served: a request may run a thread of
  // its own for a moment (an average of large frames sums on two), so the
  // count at the warm-up may be one higher; a leaked thread makes it grow.
  EXPECT_LE(end.threads, warm.threads);
  if (kChecksMemory) {
    EXPECT_LE(end.rssKiB, warm.rssKiB + kRssSlackKiB);
  }

  service.sendSigint();
  EXPECT_EQ(service.waitExit(std::chrono::seconds(30)), 0);
  EXPECT_EQ(service.text(Stream::kErr), "[MAIN] More cameras found . . . i have not!\n");
}

}  // namespace
}  // namespace qorv
