// The service binary at the limits of its process, which each test sets with
// prlimit: memory for records beyond what the process can get is refused,
// never its death; a batch of images waits without memory or a core for
// images not yet recorded; the descriptors are shared among the cameras.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/http_query.h"
#include "support/raw_http.h"
#include "support/sanitized_build.h"
#include "support/service_process.h"

namespace qorv {
namespace {

using nlohmann::json;
using test::ServiceProcess;
using test::Stream;
using test::withQuery;

constexpr int32_t kRecorderNoMemory = static_cast<int32_t>(0x80006015);
constexpr int32_t kNoMemory = static_cast<int32_t>(0xA0163006);
constexpr uint64_t kFrameBytes = uint64_t{2048} * 2048 * 2;  // mono16, full frame

// The service binary under `prlimit <limit>`.
ServiceProcess limitedService(const std::string& limit) {
  return ServiceProcess("/bin/sh", {"-c", "exec prlimit " + limit + " " + QORV_SERVICE_BINARY});
}

// The number the service's start line gives after `label`, -1 without it.
long startFigure(const ServiceProcess& service, const std::string& pattern) {
  std::smatch match;
  const std::string out = service.text(Stream::kOut);
  return std::regex_search(out, match, std::regex(pattern)) ? std::stol(match[1]) : -1;
}

// Fields of /proc/<pid>/stat and status the tests read.
struct Usage {
  long rssKiB = 0;
  double cpuSeconds = 0;
};

Usage usageOf(pid_t pid) {
  Usage usage;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string key; status >> key;) {
    if (key == "VmRSS:") status >> usage.rssKiB;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> field((std::istream_iterator<std::string>(fields)), {});
  // utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
  if (field.size() > 12)
    usage.cpuSeconds =
        (std::stod(field[11]) + std::stod(field[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return usage;
}

class Client {
 public:
  explicit Client(uint16_t port) : http_("127.0.0.1", port) { http_.set_read_timeout(60); }

  httplib::Result post(const std::string& path, const httplib::Params& params = {}) {
    return http_.Post(withQuery(path, params).c_str());
  }
  httplib::Result get(const std::string& path, const httplib::Params& params = {}) {
    return http_.Get(withQuery(path, params).c_str());
  }
  json getJson(const std::string& path) {
    const httplib::Result reply = get(path);
    return reply && reply->status == 200 ? json::parse(reply->body) : json();
  }
  httplib::Result record(const char* mode, int count) {
    return post("/v1/record", {{"imgCount", std::to_string(count)},
                               {"recMode", std::string("\"") + mode + "\""}});
  }
  bool waitStopped() {
    for (int i = 0; i < 100000; ++i) {
      if (getJson("/v1/isRecording") == json(false)) return true;
    }
    return false;
  }
  void setTriggerMode(int mode) {
    json config = getJson("/v1/getConfiguration");
    ASSERT_TRUE(config.is_object());
    config["trigger_mode"] = mode;
    const httplib::Result reply =
        http_.Put("/v1/setConfiguration", config.dump(), "application/json");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
  }

 private:
  httplib::Client http_;
};

void expectCode(const httplib::Result& reply, int32_t code) {
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503) << reply->body;
  EXPECT_EQ(json::parse(reply->body, nullptr, false).value("code", 0), code) << reply->body;
}

// Simulated memory of 64 GiB under an address-space limit of 2 GiB: the
// first camera's record is cut to the process's budget and completes, the
// second camera's finds none left and is refused with the no-memory code;
// both cameras go on answering. (Without the budget the recorder's thread
// met std::bad_alloc and the process aborted.)
TEST(ProcessLimitsTest, RecordsBeyondTheMemoryBudgetAreRefusedNotFatal) {
  // The address sanitizer maps terabytes of shadow memory at start, which no
  // address-space limit leaves room for.
  if (test::kSanitizedBuild) GTEST_SKIP() << "no address-space limit under a sanitizer";
  constexpr uint64_t kAddressSpace = uint64_t{2} << 30;
  ServiceProcess service = limitedService("--as=" + std::to_string(kAddressSpace));
  service.start({{"QORV_SIM_CAMERAS", "mono16,mono16"}, {"QORV_SIM_RAM_MB", "65536"}});
  ASSERT_TRUE(service.waitForLine("[MAIN] Press Ctrl-C to quit.")) << service.text(Stream::kOut);
  const long budgetMiB = startFigure(service, R"(memory for images (\d+) MiB)");
  ASSERT_GT(budgetMiB, 0) << service.text(Stream::kOut);
  EXPECT_LT(static_cast<uint64_t>(budgetMiB), kAddressSpace >> 20);

  Client first(8080), second(8081);
  const httplib::Result started = first.record("sequence_non_blocking", 100000);
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 200) << started->body;
  ASSERT_TRUE(first.waitStopped());
  const httplib::Result waited = first.post("/v1/waitForFirstImage", {{"timeout", "10"}});
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->status, 200) << waited->body;
  const uint64_t recorded = first.getJson("/v1/getRecordedImageCount").value("recorded", 0u);
  EXPECT_GT(recorded, 0u);
  EXPECT_LE(recorded * kFrameBytes, static_cast<uint64_t>(budgetMiB) << 20);

  expectCode(second.record("sequence_non_blocking", 10), kRecorderNoMemory);
  EXPECT_EQ(first.get("/v1/info")->status, 200);
  EXPECT_EQ(second.get("/v1/info")->status, 200);
  EXPECT_LE(static_cast<uint64_t>(usageOf(service.pid()).rssKiB) << 10, kAddressSpace);
  service.sendSigint();
  EXPECT_EQ(service.waitExit(std::chrono::seconds(30)), 0) << service.text(Stream::kErr);
}

// A batch from the first image while a record waits for software triggers:
// the wait allocates nothing and costs next to no CPU; once the record
// stops short of the batch the refusal takes no memory either, and the
// memory of a batch served is given back when a refusal follows.
TEST(ProcessLimitsTest, BatchWaitsWithoutMemoryOrACoreAndGivesMemoryBack) {
  ServiceProcess service(QORV_SERVICE_BINARY);
  service.start({{"QORV_SIM_CAMERAS", "mono16"}});
  ASSERT_TRUE(service.waitForLine("[MAIN] Press Ctrl-C to quit.")) << service.text(Stream::kOut);
  Client client(8080);
  client.setTriggerMode(1);     // one frame per software trigger
  constexpr int kImages = 100;  // 800 MiB as full frames
  ASSERT_EQ(client.record("sequence_non_blocking", kImages)->status, 200);
  ASSERT_EQ(client.post("/v1/trigger")->status, 200);
  const Usage before = usageOf(service.pid());

  std::optional<httplib::Result> batch;
  std::thread waiting([&] {
    Client batchClient(8080);
    batch.emplace(batchClient.get("/v1/images", {{"start_index", "0"}, {"format", R"("Mono16")"}}));
  });
  // The batch waits for the images of 99 triggers that never come, holding
  // the camera lock: an image fetch, which needs it, no longer answers.
  bool held = false;
  for (int i = 0; i < 100 && !held; ++i) {
    httplib::Client probe("127.0.0.1", 8080);
    probe.set_read_timeout(std::chrono::milliseconds(300));
    held = !probe.Get(withQuery("/v1/image", {{"index", "0"}, {"format", R"("Mono16")"}}).c_str());
  }
  ASSERT_TRUE(held);
  const auto waitStart = std::chrono::steady_clock::now();
  const Usage waitingFrom = usageOf(service.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));  // time for a busy wait to show
  const Usage waitingTo = usageOf(service.pid());
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - waitStart).count();
  ASSERT_EQ(client.post("/v1/stop")->status, 200);
  waiting.join();
  ASSERT_TRUE(batch);
  expectCode(*batch, kNoMemory);
  const Usage after = usageOf(service.pid());
  // A busy wait takes a whole core; the poll every millisecond a few percent.
  EXPECT_LT(waitingTo.cpuSeconds - waitingFrom.cpuSeconds, 0.3 * wall);
  // 100 full frames would be 800 MiB: nothing of that was taken.
  EXPECT_LT(after.rssKiB, before.rssKiB + 64 * 1024) << before.rssKiB << " -> " << after.rssKiB;

  // A batch served, then one refused: the refusal gives the list back.
  ASSERT_EQ(client.record("sequence_non_blocking", 2)->status, 200);
  ASSERT_EQ(client.post("/v1/trigger")->status, 200);
  ASSERT_EQ(client.post("/v1/trigger")->status, 200);
  const httplib::Result two =
      client.get("/v1/images", {{"start_index", "0"}, {"format", R"("Mono16")"}});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->status, 200);
  EXPECT_EQ(two->get_header_value("count"), "2");
  const httplib::Params fromList = {{"index", "1"},
                                    {"format", R"("Mono16")"},
                                    {"crop", R"({"x0":1,"y0":1,"x1":2048,"y1":2048})"}};
  EXPECT_EQ(client.get("/v1/getImageFromImages", fromList)->status, 200);
  ASSERT_EQ(client.post("/v1/stop")->status, 200);
  ASSERT_EQ(client.record("sequence_non_blocking", 4)->status, 200);
  ASSERT_EQ(client.post("/v1/stop")->status, 200);
  expectCode(client.get("/v1/images", {{"start_index", "0"}, {"format", R"("Mono16")"}}),
             kNoMemory);
  EXPECT_EQ(client.get("/v1/getImageFromImages", fromList)->status, 400);
  service.sendSigint();
  EXPECT_EQ(service.waitExit(std::chrono::seconds(30)), 0);
}

// Under a limit of 256 descriptors, two cameras share them: the first
// camera's clients holding twice its share of idle connections lose the
// oldest ones, and the second camera still takes new clients.
TEST(ProcessLimitsTest, ConnectionsOfOneCameraCannotStarveAnother) {
  ServiceProcess service = limitedService("--nofile=256:256");
  service.start({{"QORV_SIM_CAMERAS", "mono16,mono16"}});
  ASSERT_TRUE(service.waitForLine("[MAIN] Press Ctrl-C to quit.")) << service.text(Stream::kOut);
  const long share = startFigure(service, R"(Up to (\d+) connections per camera)");
  ASSERT_GT(share, 0) << service.text(Stream::kOut);
  EXPECT_LE(2 * share, 256 - 64);

  // Kept-alive connections, each after one request.
  std::vector<std::unique_ptr<test::RawHttpConnection>> idle;
  for (long i = 0; i < 2 * share + 20; ++i) {
    idle.push_back(std::make_unique<test::RawHttpConnection>(8080));
    idle.back()->send("GET /v1/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(test::statusOf(idle.back()->receive()), 200) << i;
  }
  EXPECT_TRUE(service.waitForLine("connection closed: " + std::to_string(share) +
                                  " connections open, it was idle the longest"))
      << service.text(Stream::kOut);
  Client second(8081);
  for (int i = 0; i < 5; ++i) {
    const httplib::Result info = second.get("/v1/info");
    ASSERT_TRUE(info) << i;
    EXPECT_EQ(info->status, 200);
  }
  idle.clear();
  service.sendSigint();
  EXPECT_EQ(service.waitExit(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace qorv
