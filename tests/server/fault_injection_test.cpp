// Every platform call that an endpoint makes, failing in turn. For each route
// that reaches the camera, a first request without faults records which
// platform calls it makes; then each of those calls is made to fail once, and
// the route must answer as its failure rule says (a camera failure: 503 with
// the injected code and the operation's name), the service must go on
// answering (no lock left held), and /v1/setFree must bring the camera back so
// that the route succeeds again.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/sim_control.h"
#include "support/served_camera.h"

namespace qorv {
namespace {

using nlohmann::json;

// A failure code no platform call answers by itself.
constexpr int32_t kFault = static_cast<int32_t>(0x8000F00D);

// The state a route needs before it can succeed.
enum class State {
  kIdle,
  kRecorded,          // a finished sequence of 4 images
  kRecording,         // a ring buffer recording
  kTriggerRecording,  // a ring buffer recording that waits for software triggers
  kLut,               // a look-up table uploaded as ./lut/fault.lt1
};

struct Route {
  const char* model;
  State state;
  const char* method;
  std::string path;
  std::string body;
  // The operations a camera error may name ("where"): the route's own, and
  // those it calls on its way.
  std::set<std::string> where;
  // Platform calls whose failure the route answers otherwise than with a
  // camera error: the status it answers then (200: the failure is tolerated).
  std::map<std::string, int> otherwise = {};
};

void PrintTo(const Route& route, std::ostream* os) { *os << route.method << " " << route.path; }

std::string nameOf(const testing::TestParamInfo<Route>& info) {
  std::string name = std::string(info.param.method) + "_" + info.param.model + "_";
  for (char c : info.param.path.substr(4)) {
    if (c == '?') break;
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name + "_" + std::to_string(info.index);
}

const std::string kMono8 = "format=%22Mono8%22";
const std::string kMono16 = "format=%22Mono16%22";
const std::string kBgr8 = "format=%22BGR8%22";

const Route kRoutes[] = {
    {"mono16", State::kIdle, "GET", "/v1/getRawFormat", "", {"getRawFormat"}},
    {"mono16", State::kIdle, "GET", "/v1/getDescription", "", {"getDescription"}},
    {"mono16", State::kIdle, "GET", "/v1/getSensorInfo", "", {"getSensorInfo"}},
    {"mono16",
     State::kIdle,
     "PUT",
     "/v1/defaultConfiguration",
     "",
     {"defaultConfiguration", "getConfiguration"}},
    {"mono16", State::kIdle, "GET", "/v1/getConfiguration", "", {"getConfiguration"}},
    {"mono16", State::kIdle, "PUT", "/v1/setConfiguration", "current", {"setConfiguration"}},
    {"mono16", State::kIdle, "GET", "/v1/getExposureTime", "", {"getExposureTime"}},
    {"mono16",
     State::kIdle,
     "PUT",
     "/v1/setExposureTime",
     R"({"exposure_s":0.02})",
     {"setExposureTime"}},
    {"mono16", State::kIdle, "GET", "/v1/getDelayTime", "", {"getDelayTime"}},
    {"mono16", State::kIdle, "PUT", "/v1/setDelayTime", R"({"delay_s":0.001})", {"setDelayTime"}},
    {"mono16",
     State::kIdle,
     "POST",
     "/v1/record?imgCount=4&recMode=%22ring_buffer%22",
     "",
     {"record"}},
    {"mono16",
     State::kIdle,
     "POST",
     "/v1/record?imgCount=2&recMode=%22sequence%22",
     "",
     {"record"}},
    {"mono16", State::kRecording, "POST", "/v1/stop", "", {"stop"}},
    // A recorder status that cannot be read counts as not recording: false.
    {"mono16",
     State::kTriggerRecording,
     "POST",
     "/v1/trigger",
     "",
     {"trigger"},
     {{"rec_get_status", 200}}},
    {"mono16",
     State::kRecorded,
     "POST",
     "/v1/waitForFirstImage?timeout=5",
     "",
     {"waitForFirstImage"}},
    {"mono16", State::kRecorded, "POST", "/v1/waitForNewImage?timeout=5", "", {"waitForNewImage"}},
    {"mono16", State::kRecorded, "GET", "/v1/getRecordedImageCount", "", {"getRecordedImageCount"}},
    {"mono16", State::kRecorded, "GET", "/v1/getRecorderBufferSize", "", {"getRecorderBufferSize"}},
    {"mono16", State::kRecorded, "GET", "/v1/image?index=1&" + kMono16, "", {"image"}},
    {"mono16", State::kRecorded, "GET", "/v1/image?index=0&" + kMono8, "", {"image"}},
    {"mono16", State::kRecorded, "GET", "/v1/images?start_index=0&" + kMono16, "", {"images"}},
    {"mono16", State::kRecorded, "GET", "/v1/imageAverage?" + kMono8, "", {"imageAverage"}},
    {"mono16", State::kIdle, "GET", "/v1/getConvertControl?" + kMono8, "", {"getConvertControl"}},
    {"mono16", State::kIdle, "PUT", "/v1/setConvertControl", "convert", {"setConvertControl"}},
    {"mono16",
     State::kLut,
     "POST",
     "/v1/loadLut?" + kBgr8 + "&lutFile=%22fault.lt1%22",
     "",
     {"loadLut"}},
    // A count that cannot be read is a request before any recording.
    {"color",
     State::kRecorded,
     "POST",
     "/v1/adaptWhiteBalance?" + kBgr8,
     "",
     {"image", {"adaptWhiteBalance"}},
     {{"rec_get_status", 400}}},
    {"mono16",
     State::kIdle,
     "PUT",
     "/v1/configureHWIO_1_exposureTrigger",
     R"({"on":true,"polarity":"rising_edge"})",
     {"configureHWIO_1_exposureTrigger"}},
    {"mono16",
     State::kIdle,
     "PUT",
     "/v1/configureHWIO_2_acquireEnable",
     R"({"on":true,"polarity":"high_level"})",
     {"configureHWIO_2_acquireEnable"}},
    {"mono16",
     State::kIdle,
     "PUT",
     "/v1/configureHWIO_3_statusBusy",
     R"({"on":true,"polarity":"high_level","signal_type":"status_busy"})",
     {"configureHWIO_3_statusBusy"}},
    {"mono16",
     State::kIdle,
     "PUT",
     "/v1/configureHWIO_4_statusExpos",
     R"({"on":true,"polarity":"high_level","signal_type":"status_expos","signal_timing":"first_line"})",
     {"configureHWIO_4_statusExpos"}},
    // Deleting the replaced recorder is reported on the console, not to the
    // client whose switch took place; a segment read without metadata is
    // still read.
    {"camram",
     State::kIdle,
     "POST",
     "/v1/switchToCamRam?segment=1",
     "",
     {"switchToCamRam"},
     {{"rec_delete", 200}, {"tq5_set_metadata_mode", 200}}},
    {"camram", State::kIdle, "GET", "/v1/getCamRamSegment", "", {"getCamRamSegment"}},
    {"camram", State::kIdle, "GET", "/v1/getCamRamMaxImages", "", {"getCamRamMaxImages"}},
    {"camram", State::kIdle, "GET", "/v1/getCamRamNumImages", "", {"getCamRamNumImages"}},
    {"camram",
     State::kIdle,
     "PUT",
     "/v1/setCamRamAllocation",
     R"({"percents":[60,40]})",
     {"setCamRamAllocation"}},
    {"camram", State::kIdle, "GET", "/v1/getCamRamAllocation", "", {"getCamRamAllocation"}},
    // Releasing the old camera's converters cannot hold up the new open. The
    // reopen tries only its own camera's place: a failing open is its failure.
    {"mono16",
     State::kIdle,
     "POST",
     "/v1/setFree",
     "",
     {"open", "reconnect"},
     {{"conv_delete", 200}}},
};

class FaultInjectionTest : public testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    served_ = std::make_unique<test::ServedCamera>(std::vector<std::string>{GetParam().model});
  }
  void TearDown() override { served_.reset(); }

  httplib::Result send(const std::string& method, const std::string& path,
                       const std::string& body = "") {
    httplib::Client client = served_->client();
    client.set_read_timeout(std::chrono::seconds(20));
    if (method == "GET") return client.Get(path);
    if (method == "PUT") return client.Put(path, body, "application/json");
    return client.Post(path, body, "application/json");
  }

  // Sends a request of the setup, which must succeed.
  void must(const std::string& method, const std::string& path, const std::string& body = "") {
    const httplib::Result result = send(method, path, body);
    ASSERT_TRUE(result) << path;
    ASSERT_EQ(result->status, 200) << path << " " << result->body;
  }

  void prepare(State state) {
    switch (state) {
      case State::kIdle:
        return;
      case State::kRecorded:
        return must("POST", "/v1/record?imgCount=4&recMode=%22sequence%22");
      case State::kRecording:
        must("POST", "/v1/record?imgCount=10&recMode=%22ring_buffer%22");
        return must("POST", "/v1/waitForFirstImage?timeout=10");
      case State::kTriggerRecording: {
        json config = json::parse(send("GET", "/v1/getConfiguration")->body);
        config["trigger_mode"] = 1;
        must("PUT", "/v1/setConfiguration", config.dump());
        return must("POST", "/v1/record?imgCount=10&recMode=%22ring_buffer%22");
      }
      case State::kLut: {
        httplib::Client client = served_->client();
        const httplib::MultipartFormDataItems items = {
            {"lut", std::string(768, '\x40'), "fault.lt1", "application/octet-stream"}};
        const httplib::Result result = client.Post("/v1/uploadLut", items);
        ASSERT_TRUE(result && result->status == 200);
        return;
      }
    }
  }

  // The body a route sends: fixed, or built from the camera's current state.
  std::string bodyOf(const Route& route) {
    if (route.body == "current") return send("GET", "/v1/getConfiguration")->body;
    if (route.body == "convert")
      return json{{"format", "Mono8"},
                  {"convert", json::parse(send("GET", "/v1/getConvertControl?" + kMono8)->body)}}
          .dump();
    return route.body;
  }

  std::unique_ptr<test::ServedCamera> served_;
};

TEST_P(FaultInjectionTest, EveryPlatformCallFailingIsAnsweredAndSurvived) {
  const Route& route = GetParam();

  ASSERT_NO_FATAL_FAILURE(prepare(route.state));
  std::string body = bodyOf(route);
  platform::resetCallCounts();
  must(route.method, route.path, body);
  std::set<std::string> calls;
  for (const auto& [call, count] : platform::callCounts()) calls.insert(call);
  ASSERT_FALSE(calls.empty()) << "the route makes no platform call";
  // A camera whose close failed stays held by the camera library: only a
  // restart of the service frees it, so no route can bring it back.
  calls.erase("tq5_close_camera");
  std::printf("faults: %zu platform calls of %s %s made to fail\n", calls.size(), route.method,
              route.path.c_str());

  for (const std::string& call : calls) {
    SCOPED_TRACE(call);
    ASSERT_EQ(send("POST", "/v1/setFree")->status, 200);
    ASSERT_NO_FATAL_FAILURE(prepare(route.state));
    body = bodyOf(route);

    platform::injectFault(call, kFault, 1);
    const httplib::Result failed = send(route.method, route.path, body);
    platform::clearFaults();
    ASSERT_TRUE(failed) << "no reply";
    if (const auto other = route.otherwise.find(call); other != route.otherwise.end()) {
      EXPECT_EQ(failed->status, other->second) << failed->body;
    } else {
      ASSERT_EQ(failed->status, 503) << failed->body;
      const json error = json::parse(failed->body);
      EXPECT_TRUE(route.where.contains(error["where"].get<std::string>())) << error["where"];
      EXPECT_EQ(error["code"], kFault);
    }

    // The service still answers, and setFree brings the camera back to where
    // the route succeeds.
    ASSERT_TRUE(send("GET", "/v1/info"));
    ASSERT_EQ(send("POST", "/v1/setFree")->status, 200);
    EXPECT_EQ(send("GET", "/v1/getSerial")->status, 200);
    ASSERT_NO_FATAL_FAILURE(prepare(route.state));
    must(route.method, route.path, bodyOf(route));
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, FaultInjectionTest, testing::ValuesIn(kRoutes), nameOf);

}  // namespace
}  // namespace qorv
