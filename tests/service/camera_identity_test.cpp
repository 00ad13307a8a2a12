// The service binary keeps every port on its own camera and every reply on its
// own request: concurrent setFree on every port, a camera-memory layout that
// cannot be armed, and failing requests side by side on one camera.

#include <gtest/gtest.h>
#include <httplib.h>

#include <barrier>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/http_query.h"
#include "support/service_process.h"

namespace qorv {
namespace {

using nlohmann::json;
using test::ServiceProcess;
using test::Stream;
using test::withQuery;

class CameraIdentityTest : public testing::Test {
 protected:
  void start(const std::string& cameras) {
    service_.start({{"QORV_SIM_CAMERAS", cameras}});
    ASSERT_TRUE(service_.waitForLine("[MAIN] Press Ctrl-C to quit."))
        << service_.text(Stream::kOut);
  }

  static httplib::Result send(httplib::Client& client, const std::string& method,
                              const std::string& path, const std::string& body = {}) {
    client.set_read_timeout(std::chrono::seconds(30));
    if (method == "POST") return client.Post(path);
    if (method == "PUT") return client.Put(path, body, "application/json");
    return client.Get(path);
  }

  static httplib::Result send(uint16_t port, const std::string& method, const std::string& path,
                              const std::string& body = {}) {
    httplib::Client client("127.0.0.1", port);
    return send(client, method, path, body);
  }

  // The serial the camera behind the port reports (not the announced one,
  // which never changes).
  static std::string serialAt(uint16_t port) {
    const httplib::Result reply = send(port, "GET", "/v1/getSerial");
    return reply && reply->status == 200 ? reply->body : "no serial";
  }

  ServiceProcess service_{QORV_SERVICE_BINARY};
};

TEST_F(CameraIdentityTest, ConcurrentSetFreeKeepsEveryPortOnItsCamera) {
  // Two cameras of one model on one interface, and a third.
  ASSERT_NO_FATAL_FAILURE(start("camram,mono16,camram"));
  const std::vector<uint16_t> ports = {8080, 8081, 8082};
  std::map<uint16_t, std::string> serials;
  for (uint16_t port : ports) serials[port] = serialAt(port);
  ASSERT_EQ(serials.at(8080), "3000000000");
  ASSERT_EQ(serials.at(8081), "3000000002");
  ASSERT_EQ(serials.at(8082), "1000001");

  constexpr int kRounds = 20;
  std::barrier together(static_cast<std::ptrdiff_t>(ports.size()));
  std::mutex failuresMutex;
  std::vector<std::string> failures;
  std::vector<std::thread> clients;
  for (uint16_t port : ports) {
    clients.emplace_back([&, port] {
      for (int round = 0; round < kRounds; ++round) {
        // The first camera's active segment loses its memory before each
        // round: its camera must come back all the same, and no other port
        // may take it while it is closed.
        if (port == 8080) {
          send(port, "PUT", "/v1/setCamRamAllocation", R"({"percents":[100]})");
          send(port, "POST", "/v1/switchToCamRam?segment=2");
        }
        together.arrive_and_wait();  // every port's setFree at once
        const httplib::Result reply = send(port, "POST", "/v1/setFree");
        together.arrive_and_wait();  // every reopen done before the serials are read
        const std::string serial = serialAt(port);
        if (!reply || reply->status != 200 || serial != serials.at(port)) {
          std::lock_guard lock(failuresMutex);
          failures.push_back("round " + std::to_string(round) + " port " + std::to_string(port) +
                             ": setFree " + (reply ? std::to_string(reply->status) : "no reply") +
                             ", serial " + serial);
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_TRUE(failures.empty()) << failures.front() << " (" << failures.size() << " in all)";
}

TEST_F(CameraIdentityTest, SetFreeUndoesAnActiveSegmentWithoutMemory) {
  ASSERT_NO_FATAL_FAILURE(start("camram"));
  ASSERT_EQ(send(8080, "PUT", "/v1/setCamRamAllocation", R"({"percents":[100]})")->status, 200);
  ASSERT_EQ(send(8080, "POST", "/v1/switchToCamRam?segment=2")->status, 200);

  const httplib::Result freed = send(8080, "POST", "/v1/setFree");
  ASSERT_TRUE(freed);
  EXPECT_EQ(freed->status, 200) << freed->body;
  EXPECT_EQ(serialAt(8080), "3000000000");
  EXPECT_EQ(send(8080, "GET", "/v1/getCamRamSegment")->body, "1");
  const httplib::Result recorded =
      send(8080, "POST",
           withQuery(
               "/v1/record",
               {{"imgCount", "4"}, {"recMode", R"("camram_ring")"}, {"file", ""}, {"flags", "0"}}));
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->status, 200) << recorded->body;
  EXPECT_EQ(send(8080, "POST", "/v1/stop")->status, 200);
}

// What a request answers: the status, and the operation a 503 names.
struct Answer {
  int status = 0;
  std::string where;
  friend bool operator==(const Answer&, const Answer&) = default;
};

Answer answerOf(const httplib::Result& reply) {
  if (!reply) return {0, "no reply"};
  if (reply->status != 503) return {reply->status, ""};
  const json body = json::parse(reply->body, nullptr, false);
  return {503, body.is_object() ? body.value("where", "?") : "not JSON: " + reply->body};
}

TEST_F(CameraIdentityTest, ConcurrentRequestsEachReportTheirOwnError) {
  // Port 8080: the colour camera, recording; 8081: mono16.
  ASSERT_NO_FATAL_FAILURE(start("mono16,color"));
  const std::string record = withQuery(
      "/v1/record",
      {{"imgCount", "20"}, {"recMode", R"("ring_buffer")"}, {"file", ""}, {"flags", "0"}});
  ASSERT_EQ(send(8080, "POST", record)->status, 200);
  ASSERT_EQ(send(8080, "POST", "/v1/waitForFirstImage?timeout=10")->status, 200);

  struct Request {
    uint16_t port;
    std::string method;
    std::string path;
    std::string body;
    Answer expected;
  };
  const std::string shortRing =
      withQuery("/v1/record",
                {{"imgCount", "2"}, {"recMode", R"("ring_buffer")"}, {"file", ""}, {"flags", "0"}});
  const std::vector<Request> requests = {
      // Refusals by unlocked operations, which run side by side.
      {8081, "PUT", "/v1/setExposureTime", R"({"exposure_s":100})", {503, "setExposureTime"}},
      {8081, "PUT", "/v1/setDelayTime", R"({"delay_s":100})", {503, "setDelayTime"}},
      {8081, "GET", "/v1/getCamRamSegment", "", {503, "getCamRamSegment"}},
      // Refusals by locked operations, beside them.
      {8081, "POST", shortRing, "", {503, "record"}},
      {8080,
       "PUT",
       "/v1/configureHWIO_1_exposureTrigger",
       R"({"on":true,"polarity":"rising_edge"})",
       {503, "configureHWIO_1_exposureTrigger"}},
      // Valid requests on a healthy camera.
      {8080,
       "GET",
       withQuery("/v1/image", {{"index", "0"}, {"format", R"("BGR8")"}}),
       "",
       {200, ""}},
      {8080, "GET", "/v1/getExposureTime", "", {200, ""}},
  };
  // Each client on connections of its own, kept alive, so that requests of
  // different clients meet in the service as often as they can.
  constexpr int kClients = 8;
  constexpr int kRequestsPerClient = 150;
  std::mutex mismatchesMutex;
  std::vector<std::string> mismatches;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::map<uint16_t, httplib::Client> connections;
      for (uint16_t port : {8080, 8081}) connections.try_emplace(port, "127.0.0.1", port);
      for (int i = 0; i < kRequestsPerClient; ++i) {
        const Request& request = requests[(c + i) % requests.size()];
        const Answer answer = answerOf(
            send(connections.at(request.port), request.method, request.path, request.body));
        if (answer == request.expected) continue;
        std::lock_guard lock(mismatchesMutex);
        mismatches.push_back(request.path + " answered " + std::to_string(answer.status) + " " +
                             answer.where);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_TRUE(mismatches.empty()) << mismatches.front() << " (" << mismatches.size() << " in all)";
}

TEST_F(CameraIdentityTest, ImageFetchesBesideSetFreeNeverAnswer500) {
  ASSERT_NO_FATAL_FAILURE(start("color"));
  const std::string record = withQuery(
      "/v1/record",
      {{"imgCount", "20"}, {"recMode", R"("ring_buffer")"}, {"file", ""}, {"flags", "0"}});
  ASSERT_EQ(send(8080, "POST", record)->status, 200);

  constexpr int kFetchers = 4;
  constexpr int kFetchesEach = 150;
  constexpr int kResets = 40;
  std::mutex answersMutex;
  std::map<std::string, int> answers;  // status and where, counted
  std::vector<std::thread> fetchers;
  for (int f = 0; f < kFetchers; ++f) {
    fetchers.emplace_back([&] {
      const std::string image = withQuery("/v1/image", {{"index", "0"}, {"format", R"("BGR8")"}});
      for (int i = 0; i < kFetchesEach; ++i) {
        const Answer answer = answerOf(send(8080, "GET", image));
        std::lock_guard lock(answersMutex);
        ++answers[std::to_string(answer.status) + " " + answer.where];
      }
    });
  }
  // A reopen drops the record: record again after each.
  for (int r = 0; r < kResets; ++r) {
    EXPECT_EQ(send(8080, "POST", "/v1/setFree")->status, 200);
    EXPECT_EQ(send(8080, "POST", record)->status, 200);
  }
  for (std::thread& fetcher : fetchers) fetcher.join();
  for (const auto& [answer, count] : answers) {
    // Served, refused for want of a record, or met the camera while closed.
    EXPECT_TRUE(answer == "200 " || answer == "503 image" || answer == "503 reopen")
        << answer << " x" << count;
  }
}

}  // namespace
}  // namespace qorv
