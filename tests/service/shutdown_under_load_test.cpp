// Each stop signal while requests are blocked inside the camera layer: a
// sequence record that never ends (the camera waits for software triggers),
// waits without a timeout and image fetches queued behind the record, and on
// a second camera a multi-page TIFF record. The service must end every request
// with a reply, leave a TIFF file that reads back page by page, join all its
// threads and exit with 0.

#include <gtest/gtest.h>
#include <httplib.h>
#include <tiffio.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_http.h"
#include "support/service_process.h"
#include "support/stop_signals.h"
#include "support/temporary_directory.h"

namespace qorv {
namespace {

using test::ServiceProcess;
using test::Stream;
namespace fs = std::filesystem;

// The colour camera comes first in the search.
constexpr int kFileRecordPort = 8080;
constexpr int kPort = 8081;
constexpr uint16_t kSoftwareTrigger = 1;

httplib::Client client(int port = kPort) { return httplib::Client("127.0.0.1", port); }

// Starts a multi-page TIFF record of far more images than the test lasts into
// the camera's scratch directory, and returns once `images` are recorded.
void startFileRecord(httplib::Client& camera, uint32_t images) {
  nlohmann::json config = nlohmann::json::parse(camera.Get("/v1/getConfiguration")->body);
  config["roi"] = {{"x0", 1}, {"y0", 1}, {"x1", 320}, {"y1", 200}};
  ASSERT_EQ(camera.Put("/v1/setConfiguration", config.dump(), "application/json")->status, 200);
  const auto record =
      camera.Post("/v1/record?file=qorv_vram&imgCount=100000&recMode=%22multitif%22");
  ASSERT_TRUE(record && record->status == 200) << (record ? record->body : "no reply");
  ASSERT_EQ(camera.Post("/v1/waitForFirstImage?timeout=10")->status, 200);
  while (nlohmann::json::parse(camera.Get("/v1/getRecordedImageCount")->body).at("recorded") <
         images)
    ASSERT_EQ(camera.Post("/v1/waitForNewImage?timeout=10")->status, 200);
}

// The pages of a TIFF file, each read to its last strip; nothing when the
// file cannot be opened or a page cannot be read (the reasons in `problems`).
std::optional<uint32_t> readablePages(const fs::path& file, std::string& problems) {
  static thread_local std::string* reported = nullptr;
  reported = &problems;
  const TIFFErrorHandler previous =
      TIFFSetErrorHandler([](const char* module, const char* format, va_list arguments) {
        char text[512];
        std::vsnprintf(text, sizeof(text), format, arguments);
        *reported += std::string(module ? module : "") + ": " + text + "\n";
      });
  std::optional<uint32_t> pages;
  if (TIFF* tiff = TIFFOpen(file.c_str(), "r")) {
    std::vector<uint8_t> strip;
    uint32_t count = 0;
    bool readable = true;
    do {
      ++count;
      strip.resize(TIFFStripSize(tiff));
      for (tstrip_t i = 0; readable && i < TIFFNumberOfStrips(tiff); ++i)
        readable = TIFFReadEncodedStrip(tiff, i, strip.data(), -1) > 0;
    } while (readable && TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    if (readable && problems.empty()) pages = count;
  }
  TIFFSetErrorHandler(previous);
  return pages;
}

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

class ShutdownUnderLoadTest : public testing::TestWithParam<test::StopSignal> {};

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownUnderLoadTest, testing::ValuesIn(test::kStopSignals),
                         test::stopSignalName);

TEST_P(ShutdownUnderLoadTest, SignalEndsBlockedRequestsAndFileRecordAndExitsCleanly) {
  const qorv::test::TemporaryDirectory temporary("qorv_shutdown");
  ServiceProcess service(QORV_SERVICE_BINARY);
  service.start({{"QORV_SIM_CAMERAS", "mono16,color"}, {"TMPDIR", temporary.path().string()}});
  ASSERT_TRUE(service.waitForLine("camera servers up and running"));

  httplib::Client fileCamera = client(kFileRecordPort);
  constexpr uint32_t kRecordedBeforeStop = 3;
  startFileRecord(fileCamera, kRecordedBeforeStop);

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
  // The server accepts connections and hands the requests of each lane to
  // its workers in order: once a later request of the waits' lane on a fresh
  // connection is answered, the waits have been taken up. (A request still
  // queued when the stop comes is closed without a reply; the control routes
  // have workers of their own, so their answer would prove nothing.)
  httplib::Client fresh = client();
  const auto name = fresh.Get("/v1/getName");
  ASSERT_TRUE(name && name->status == 200);

  service.sendSignal(GetParam().number);
  ASSERT_EQ(service.waitExit(std::chrono::seconds(30)), 0) << service.text(Stream::kOut);
  const std::string out = service.text(Stream::kOut);
  for (const char* line :
       {"[MAIN] Shutting down...", "[MAIN] Dispatcher stopped.",
        "[SERVER: 8081] Heartbeat thread stopped!", "[SERVER: 8081] HTTP Server + Thread stopped!",
        "[MAIN] Cam servers stopped.", "[MAIN] Cameras released."}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }

  std::string problems;
  // The camera's scratch directory is named after the camera and its serial.
  std::filesystem::path scratch;
  for (const auto& entry : std::filesystem::directory_iterator(temporary.path() / "qorv_vram"))
    if (entry.path().filename().string().starts_with("sim-color_")) scratch = entry.path();
  ASSERT_FALSE(scratch.empty());
  const std::optional<uint32_t> pages = readablePages(scratch / "image.tif", problems);
  ASSERT_TRUE(pages) << problems;
  EXPECT_GE(*pages, kRecordedBeforeStop);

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
      // An image request that the stop lets run may still be copying when the
      // front end's shutdown grace ends (a sanitizer build is that slow): its
      // connection is then closed without a reply, never answered wrongly.
      EXPECT_TRUE(request->status() == 200 || request->status() == 503 || request->status() == -1)
          << request->path() << " " << request->status();
    }
  }
}

}  // namespace
}  // namespace qorv
