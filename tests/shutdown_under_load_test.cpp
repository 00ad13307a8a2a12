// Ctrl-C while requests are blocked inside the camera layer: a sequence record
// that never ends (the camera waits for software triggers), waits without a
// timeout and image fetches queued behind the record. The service must end
// every one of them with a reply, join all its threads and exit with 0.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/service_process.h"

namespace qorv {
namespace {

using test::ServiceProcess;
using test::Stream;

constexpr int kPort = 8080;
constexpr uint16_t kSoftwareTrigger = 1;

httplib::Client client() {
  httplib::Client c("127.0.0.1", kPort);
  // Blocked requests end only with the shutdown.
  c.set_read_timeout(std::chrono::seconds(120));
  return c;
}

// A request sent on its own thread, whose reply (if any) is read after the
// shutdown.
class BlockedRequest {
 public:
  BlockedRequest(std::string method, std::string path)
      : path_(std::move(path)), thread_([this, method] {
          httplib::Client c = client();
          httplib::Result result = method == "GET" ? c.Get(path_) : c.Post(path_);
          if (result) reply_ = {result->status, result->body};
        }) {}
  ~BlockedRequest() { join(); }

  void join() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& path() const { return path_; }
  // Status and body, when a reply came.
  const std::optional<std::pair<int, std::string>>& reply() const { return reply_; }

 private:
  const std::string path_;
  std::optional<std::pair<int, std::string>> reply_;
  std::thread thread_;
};

std::string whereOf(const std::string& body) {
  const nlohmann::json error = nlohmann::json::parse(body, nullptr, false);
  return error.is_object() && error.contains("where") && error["where"].is_string()
             ? error["where"].get<std::string>()
             : "";
}

// "/v1/waitForNewImage?delay=false" -> "waitForNewImage"
std::string routeOf(const std::string& path) {
  return path.substr(4, path.find('?') == std::string::npos ? std::string::npos
                                                            : path.find('?') - 4);
}

bool isRecording(httplib::Client& c) {
  const auto reply = c.Get("/v1/isRecording");
  return reply && reply->status == 200 && reply->body == "true";
}

TEST(ShutdownUnderLoadTest, InterruptEndsBlockedRequestsAndExitsCleanly) {
  ServiceProcess service(QORV_SERVICE_BINARY);
  service.start({{"QORV_SIM_CAMERAS", "mono16"}});
  ASSERT_TRUE(service.waitForLine("camera servers up and running"));

  httplib::Client control = client();
  const auto config = control.Get("/v1/getConfiguration");
  ASSERT_TRUE(config && config->status == 200);
  nlohmann::json body = nlohmann::json::parse(config->body);
  body["trigger_mode"] = kSoftwareTrigger;
  const auto set = control.Put("/v1/setConfiguration", body.dump(), "application/json");
  ASSERT_TRUE(set && set->status == 200);

  // Without triggers the sequence never completes; the record holds the
  // camera lock for as long as it runs.
  BlockedRequest record("POST", "/v1/record?imgCount=10&recMode=%22sequence%22");
  while (!isRecording(control)) std::this_thread::yield();
  std::vector<std::unique_ptr<BlockedRequest>> blocked;
  blocked.push_back(std::make_unique<BlockedRequest>("POST", "/v1/waitForFirstImage"));
  blocked.push_back(std::make_unique<BlockedRequest>("POST", "/v1/waitForNewImage?delay=false"));
  blocked.push_back(std::make_unique<BlockedRequest>("POST", "/v1/waitForNewImage"));
  blocked.push_back(
      std::make_unique<BlockedRequest>("GET", "/v1/image?index=0&format=%22Mono16%22"));
  blocked.push_back(
      std::make_unique<BlockedRequest>("GET", "/v1/imageAverage?format=%22Mono16%22"));
  // The server takes connections and queued requests in order: once later
  // requests on a fresh connection are answered, the blocked ones are inside
  // their handlers.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(isRecording(control));

  service.sendSigint();
  ASSERT_EQ(service.waitExit(std::chrono::seconds(30)), 0) << service.text(Stream::kOut);
  const std::string out = service.text(Stream::kOut);
  for (const char* line : {"[MAIN] Shutting down...", "[MAIN] Dispatcher stopped.",
                           "[SERVER: 8080] Heartbeat thread stopped!",
                           "[SERVER: 8080] HTTP Server + Thread stopped!",
                           "[MAIN] Cam servers stopped.", "[MAIN] Cameras released."}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }

  // Each blocked request was ended by the camera layer, not dropped.
  record.join();
  ASSERT_TRUE(record.reply());
  EXPECT_EQ(record.reply()->first, 503);
  EXPECT_EQ(whereOf(record.reply()->second), "record");
  for (const auto& request : blocked) {
    request->join();
    ASSERT_TRUE(request->reply()) << request->path();
    if (request->path().starts_with("/v1/wait")) {
      EXPECT_EQ(request->reply()->first, 503) << request->path();
      EXPECT_EQ(whereOf(request->reply()->second), routeOf(request->path()));
    } else {
      EXPECT_TRUE(request->reply()->first == 200 || request->reply()->first == 503)
          << request->path() << " " << request->reply()->first;
    }
  }
}

}  // namespace
}  // namespace qorv
