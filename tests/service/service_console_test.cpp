// The service binary writing to a standard output that nobody reads: requests,
// the camera and the shutdown go on, and the lines that did not fit are
// counted once the output drains. Client text in console lines is escaped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/console.h"
#include "support/service_process.h"
#include "support/temporary_directory.h"

namespace qorv {
namespace {

using test::ServiceProcess;
using test::Stream;

// A fetch before any record fails inside the camera lock with one console line.
constexpr char kFailingFetch[] = "/v1/image?index=0&format=%22Mono16%22";
constexpr char kFailureLine[] =
    "cam_->image(image_ref, image_index, data_format, comp_params)failed:";

size_t countFailureLines(std::vector<std::string>::const_iterator begin,
                         std::vector<std::string>::const_iterator end) {
  return static_cast<size_t>(std::count_if(
      begin, end, [](const std::string& line) { return line.starts_with(kFailureLine); }));
}

class ServiceConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    service_.start({{"QORV_SIM_CAMERAS", "mono16"}});
    ASSERT_TRUE(service_.waitForLine("[MAIN] Press Ctrl-C to quit."))
        << service_.text(Stream::kOut);
    client_->set_keep_alive(true);
    const httplib::Result first = client_->Get(kFailingFetch);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 503);
    ASSERT_TRUE(service_.waitForLine(kFailureLine));
    for (const std::string& line : service_.lines(Stream::kOut)) {
      if (line.starts_with(kFailureLine)) lineBytes_ = line.size() + 1;
    }
  }

  // Stops reading standard output and makes more failure lines than its pipe
  // and the service's queue can hold; every request must still be answered.
  void floodHeldOutput() {
    const int pipe = service_.holdReading(Stream::kOut);
    const auto pipeBytes = static_cast<size_t>(::fcntl(pipe, F_GETPIPE_SZ));
    floodRequests_ = (pipeBytes + console::kQueueBytes) / lineBytes_ + 100;
    for (size_t i = 0; i < floodRequests_; ++i) {
      const httplib::Result reply = client_->Get(kFailingFetch);
      ASSERT_TRUE(reply) << "request " << i << ": " << httplib::to_string(reply.error());
      ASSERT_EQ(reply->status, 503) << "request " << i;
    }
  }

  // An idle kept-alive connection holds up the HTTP server's stop for the
  // library's keep-alive time: closed before the stop, which is not what these
  // tests are about. Destroyed rather than stopped: the library's stop()
  // ends in a tail call that ThreadSanitizer cannot pair with its lock.
  void closeClient() { client_.reset(); }

  ServiceProcess service_{QORV_SERVICE_BINARY};
  std::optional<httplib::Client> client_{std::in_place, "127.0.0.1", 8080};
  size_t lineBytes_ = 0;
  size_t floodRequests_ = 0;
};

TEST_F(ServiceConsoleTest, HeldOutputDropsLinesAndCountsThemOnceItDrains) {
  ASSERT_NO_FATAL_FAILURE(floodHeldOutput());
  const httplib::Result info = client_->Get("/v1/info");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, 200);
  const httplib::Result heartbeat = client_->Post("/v1/heartbeat");
  ASSERT_TRUE(heartbeat);
  EXPECT_EQ(heartbeat->status, 200);

  service_.resumeReading(Stream::kOut);
  ASSERT_TRUE(service_.waitForLine("[Console] ")) << service_.text(Stream::kOut);
  ASSERT_EQ(client_->Get(kFailingFetch)->status, 503);
  closeClient();
  service_.sendSigint();
  ASSERT_EQ(service_.waitExit(), 0) << service_.text(Stream::kErr);

  // Every line of the flood was either written before the count or counted;
  // the lines after the count come in their order.
  const std::vector<std::string> out = service_.lines(Stream::kOut);
  const std::regex countLine(
      R"(\[Console\] (\d+) lines dropped: standard output could not take them)");
  std::smatch count;
  const auto countAt = std::find_if(out.begin(), out.end(), [&](const std::string& line) {
    return std::regex_match(line, count, countLine);
  });
  ASSERT_NE(countAt, out.end());
  const size_t dropped = std::stoul(count[1]);
  EXPECT_GT(dropped, 0u);
  const size_t writtenBefore = countFailureLines(out.begin(), countAt) - 1;  // less SetUp's
  EXPECT_EQ(writtenBefore + dropped, floodRequests_);
  EXPECT_EQ(countFailureLines(countAt, out.end()), 1u);
  const auto interrupted =
      std::find(countAt, out.end(), "[Main] SIGINT received - stopping servers...");
  EXPECT_LT(std::find_if(countAt, out.end(),
                         [](const std::string& line) { return line.starts_with(kFailureLine); }),
            interrupted);
  EXPECT_LT(interrupted, std::find(countAt, out.end(), "[MAIN] Cameras released."));
}

// A record file name with line ends cannot forge console lines: the lines
// that name it show its control characters escaped.
TEST_F(ServiceConsoleTest, ClientTextCannotForgeConsoleLines) {
  const std::string forged = "[Main] SIGTERM received - stopping servers...";
  // A directory below a regular file cannot be made: the failure names it.
  const test::TemporaryDirectory dir("qorv_console_forged");
  const std::string blocker = dir.write("blocker", "").string();
  const std::string file = blocker + "/qorv\n" + forged + "\r\x1b[2J/run";
  const httplib::Result record = client_->Post("/v1/record?recMode=%22tif%22&imgCount=1&file=" +
                                               httplib::detail::encode_query_param(file));
  ASSERT_TRUE(record);
  ASSERT_EQ(record->status, 200) << record->body;
  const httplib::Result wait = client_->Post("/v1/waitForFirstImage?timeout=10");
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->status, 503) << wait->body;
  const std::string escaped = blocker + "/qorv\\n" + forged + "\\r\\x1b[2J";
  ASSERT_TRUE(service_.waitForLine("Record failed: ")) << service_.text(Stream::kOut);
  ASSERT_TRUE(service_.waitForLine("waitForFirstImage")) << service_.text(Stream::kOut);
  const std::vector<std::string> out = service_.lines(Stream::kOut);
  for (const char* start : {"Record failed: ", "waitForFirstImage"}) {
    EXPECT_EQ(std::count_if(out.begin(), out.end(),
                            [&](const std::string& line) {
                              return line.find(start) != std::string::npos &&
                                     line.find(escaped) != std::string::npos;
                            }),
              1)
        << start << "\n"
        << service_.text(Stream::kOut);
  }
  EXPECT_EQ(std::count(out.begin(), out.end(), forged), 0) << service_.text(Stream::kOut);
  EXPECT_EQ(service_.text(Stream::kOut).find('\x1b'), std::string::npos);
  closeClient();
  service_.sendSigint();
  EXPECT_EQ(service_.waitExit(), 0);
}

TEST_F(ServiceConsoleTest, InterruptStopsTheServiceWhileOutputIsHeld) {
  ASSERT_NO_FATAL_FAILURE(floodHeldOutput());
  closeClient();
  service_.sendSigint();
  EXPECT_EQ(service_.waitExitStatus(), 0);
  service_.resumeReading(Stream::kOut);
  EXPECT_EQ(service_.waitExit(), 0);
}

}  // namespace
}  // namespace qorv
