// Ctrl-C while requests are blocked inside the camera layer: a sequence record
// that never ends (the camera waits for software triggers), waits without a
// timeout and image fetches queued behind the record. The service must end
// every one of them with a reply, join all its threads and exit with 0.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http.h"
#include "support/service_process.h"

namespace qorv {
namespace {

using test::ServiceProcess;
using test::Stream;

constexpr int kPort = 8080;
constexpr uint16_t kSoftwareTrigger = 1;

httplib::Client client() { return httplib::Client("127.0.0.1", kPort); }

// A request written to the server before the constructor returns, whose reply
// (if any) is read on its own thread and looked at after the shutdown.
class BlockedRequest {
 public:
  BlockedRequest(const std::string& method, std::string path)
      : path_(std::move(path)), connection_(kPort) {
    connection_.send(method + " " + path_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                     "Content-Length: 0\r\n\r\n");
    // Blocked requests end only with the shutdown.
    thread_ = std::thread([this] { reply_ = connection_.receive(std::chrono::seconds(120)); });
  }
  ~BlockedRequest() { join(); }

  void join() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& path() const { return path_; }
  int status() const { return test::statusOf(reply_); }
  std::string body() const { return test::bodyOf(reply_); }

 private:
  const std::string path_;
  test::RawHttpConnection connection_;
  std::string reply_;
  std::thread thread_;
};

std::string whereOf(const std::string& body) {
  const nlohmann::json error = nlohmann::json::parse(body, nullptr, false);
  return error.is_object() && error.contains("where") && error["where"].is_string()
             ? error["where"].get<std::string>()
             : "";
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
  // The server accepts connections and runs their requests in order: once a
  // later request on a fresh connection is answered, the blocked ones have
  // been taken up.
  httplib::Client fresh = client();
  ASSERT_TRUE(isRecording(fresh));

  service.sendSigint();
  ASSERT_EQ(service.waitExit(std::chrono::seconds(30)), 0) << service.text(Stream::kOut);
  const std::string out = service.text(Stream::kOut);
  for (const char* line :
       {"[MAIN] Shutting down...", "[MAIN] Dispatcher stopped.",
        "[SERVER: 8080] Heartbeat thread stopped!", "[SERVER: 8080] HTTP Server + Thread stopped!",
        "[MAIN] Cam servers stopped.", "[MAIN] Cameras released."}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }

  // Each blocked request was ended by the camera layer, not dropped. The
  // camera control keeps one last error for all its callers, so failures at
  // the same moment may carry each other's "where" (or none left to take).
  const std::set<std::string> wheres = {"record", "waitForFirstImage", "waitForNewImage",
                                        "Unknown Error!"};
  record.join();
  EXPECT_EQ(record.status(), 503);
  EXPECT_TRUE(wheres.contains(whereOf(record.body()))) << record.body();
  for (const auto& request : blocked) {
    request->join();
    if (request->path().starts_with("/v1/wait")) {
      EXPECT_EQ(request->status(), 503) << request->path();
      EXPECT_TRUE(wheres.contains(whereOf(request->body()))) << request->body();
    } else {
      EXPECT_TRUE(request->status() == 200 || request->status() == 503)
          << request->path() << " " << request->status();
    }
  }
}

}  // namespace
}  // namespace qorv
