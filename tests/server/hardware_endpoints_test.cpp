// The hardware-signal and camera-memory endpoints over HTTP on the simulated
// models: mono16 (four lines, rolling-shutter exposure line), color (two
// lines), mono8 (none) and camram (four lines, camera memory).

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/sim/sim_control.h"
#include "support/served_camera.h"

namespace qorv {
namespace {

using nlohmann::json;
using platform::callCount;

// One path for each of the four hardware lines, numbered 1 to 4 in the route names; the tests
// below send their bodies by PUT.
constexpr const char* kTrigger = "/v1/configureHWIO_1_exposureTrigger";
constexpr const char* kAcquire = "/v1/configureHWIO_2_acquireEnable";
constexpr const char* kBusy = "/v1/configureHWIO_3_statusBusy";
constexpr const char* kExpos = "/v1/configureHWIO_4_statusExpos";

json expos(const char* type, const char* timing) {
  return {
      {"on", true}, {"polarity", "high_level"}, {"signal_type", type}, {"signal_timing", timing}};
}

// Each request goes through the helpers inherited from the served-camera base, and the simulated
// platform counts the calls those requests cause.
class HardwareEndpointsTest : public test::ServedCameraTest {
 protected:
  void SetUp() override {
    test::ServedCameraTest::SetUp();
    // The counters are reset after the base setup, so callCount checks see only the platform calls
    // the test's own requests make, not those made while the camera was being served.
    platform::resetCallCounts();  // count only what the requests cause
  }

  // The body is compared as a whole string, so any extra field or change in spacing fails the
  // check; context labels each failure with the case that caused it.
  void expectStatus(const httplib::Result& reply, int status, const std::string& body,
                    const std::string& context) {
    ASSERT_TRUE(reply) << context;
    EXPECT_EQ(reply->status, status) << context;
    EXPECT_EQ(reply->body, body) << context;
  }

  // The expected text is nlohmann's dump of {"code", "where"}, with keys in its default sorted
  // order, so the server's reply must be byte-identical; where also serves as the failure label.
  void expectCameraError(const httplib::Result& reply, int32_t code, const std::string& where) {
    expectStatus(reply, 503, json({{"code", code}, {"where", where}}).dump(), where);
  }
};

class Mono16HardwareTest : public HardwareEndpointsTest {};

// Output lines (3 and 4) answer a JSON result that says whether the line took the signal type;
// input lines (1 and 2) answer 200 with an empty body.
TEST_F(Mono16HardwareTest, OutputsAnswerWhetherTheLineOffersTheSignalType) {
  struct Case {
    const char* path;
    json body;
    const char* reply;
  } cases[] = {
      {kExpos, expos("status_expos", "first_line"), R"({"result":true})"},
      {kExpos, expos("status_line", "undefined"), R"({"result":true})"},
      // The rolling-shutter camera's exposure line has no "Status Armed": the
      // timing is then ignored.
      {kExpos, expos("status_armed", "all_lines"), R"({"result":false})"},
      {kBusy,
       {{"on", false}, {"polarity", "low_level"}, {"signal_type", "status_armed"}},
       R"({"result":true})"},
  };
  // Each output reply must also carry the application/json content type.
  for (const Case& c : cases) {
    const httplib::Result reply = put(c.path, c.body.dump());
    expectStatus(reply, 200, c.reply, c.body.dump());
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
  }
  expectStatus(put(kTrigger, R"({"on":true,"polarity":"falling_edge"})"), 200, "", "trigger");
  // A level name is no edge name: it reads as rising_edge, which the edge
  // line takes.
  expectStatus(put(kTrigger, R"({"on":true,"polarity":"high_level"})"), 200, "", "trigger level");
  // The unknown "extra" key is ignored rather than refused.
  expectStatus(put(kAcquire, R"({"on":false,"polarity":"low_level","extra":1})"), 200, "",
               "acquire");
}

// A timing other than undefined, sent with a signal type other than status_expos, is refused by
// the camera rather than ignored.
TEST_F(Mono16HardwareTest, TimingNeedsTheExposureSignal) {
  expectCameraError(put(kExpos, expos("status_line", "first_line").dump()), kErrSignalNotSupported,
                    "configureHWIO_4_statusExpos");
}

// Missing fields or a body that is not an object answer 400, and fields of the wrong JSON type or
// unparsable text answer 500; the busy case lacks signal_type and the exposure case lacks
// signal_timing.
TEST_F(Mono16HardwareTest, BodiesAreCheckedBeforeTheCamera) {
  struct Case {
    const char* path;
    const char* body;
    int status;
  } cases[] = {
      {kAcquire, R"({"on":true})", 400},
      {kAcquire, "[]", 400},
      {kAcquire, "{}", 400},
      {kBusy, R"({"on":true,"polarity":"high_level"})", 400},
      {kExpos, R"({"on":true,"polarity":"high_level","signal_type":"status_expos"})", 400},
      {kAcquire, R"({"on":1,"polarity":"high_level"})", 500},
      {kTrigger, R"({"on":"true","polarity":"rising_edge"})", 500},
      {kTrigger, "{", 500},
  };
  for (const Case& c : cases) expectStatus(put(c.path, c.body), c.status, "", c.body);
  // No case reached the camera: zero set-signal calls since SetUp reset the counters.
  EXPECT_EQ(callCount("tq5_set_signal"), 0u);
}

// The recording is started through the camera control directly, not over HTTP, and stopped at the
// end of the test.
TEST_F(Mono16HardwareTest, NoSignalChangesWhileRecording) {
  ASSERT_TRUE(control().record(4, RecordMode::ring_buffer, {}, 0));
  expectCameraError(
      put(kBusy, R"({"on":true,"polarity":"high_level","signal_type":"status_busy"})"),
      kErrWhileRecording, "configureHWIO_3_statusBusy");
  expectCameraError(put(kTrigger, R"({"on":true,"polarity":"rising_edge"})"), kErrWhileRecording,
                    "configureHWIO_1_exposureTrigger");
  ASSERT_TRUE(control().stop());
}

// The memory routes without allocation answer kErrFeatureMissing, while both allocation routes
// answer kErrInvalidArgument, even for [100].
TEST_F(Mono16HardwareTest, CameraWithoutMemoryRefusesEveryMemoryRoute) {
  expectCameraError(get("/v1/getCamRamSegment"), kErrFeatureMissing, "getCamRamSegment");
  expectCameraError(get("/v1/getCamRamMaxImages"), kErrFeatureMissing, "getCamRamMaxImages");
  expectCameraError(get("/v1/getCamRamNumImages"), kErrFeatureMissing, "getCamRamNumImages");
  expectCameraError(post("/v1/switchToCamRam?segment=1"), kErrFeatureMissing, "switchToCamRam");
  expectCameraError(get("/v1/getCamRamAllocation"), kErrInvalidArgument, "getCamRamAllocation");
  expectCameraError(put("/v1/setCamRamAllocation", R"({"percents":[100]})"), kErrInvalidArgument,
                    "setCamRamAllocation");
}

class ColorHardwareTest : public HardwareEndpointsTest {
 protected:
  std::vector<std::string> models() const override { return {"color"}; }
};

TEST_F(ColorHardwareTest, TwoLinesTakeInputsOnly) {
  expectStatus(put(kTrigger, R"({"on":true,"polarity":"rising_edge"})"), 200, "", "trigger");
  expectStatus(put(kAcquire, R"({"on":true,"polarity":"high_level"})"), 200, "", "acquire");
  expectCameraError(
      put(kBusy, R"({"on":true,"polarity":"high_level","signal_type":"status_busy"})"),
      kErrSignalNotSupported, "configureHWIO_3_statusBusy");
  expectCameraError(put(kExpos, expos("status_expos", "undefined").dump()), kErrSignalNotSupported,
                    "configureHWIO_4_statusExpos");
}

class Mono8HardwareTest : public HardwareEndpointsTest {
 protected:
  std::vector<std::string> models() const override { return {"mono8"}; }
};

TEST_F(Mono8HardwareTest, NoLineIsConfigurable) {
  expectCameraError(put(kTrigger, R"({"on":true,"polarity":"rising_edge"})"),
                    kErrSignalNotSupported, "configureHWIO_1_exposureTrigger");
  expectCameraError(put(kAcquire, R"({"on":true,"polarity":"high_level"})"), kErrSignalNotSupported,
                    "configureHWIO_2_acquireEnable");
  expectCameraError(put(kExpos, expos("status_expos", "global").dump()), kErrSignalNotSupported,
                    "configureHWIO_4_statusExpos");
  // The refusal comes without the line-count platform call ever being made.
  EXPECT_EQ(callCount("tq5_get_signal_count"), 0u);
}

class CamRamHardwareTest : public HardwareEndpointsTest {
 protected:
  std::vector<std::string> models() const override { return {"camram"}; }

  // Records a failure but still returns, giving a null json when there is no reply, so later
  // comparisons fail instead of dereferencing nothing.
  json getJson(const std::string& path) {
    const httplib::Result reply = get(path);
    EXPECT_TRUE(reply && reply->status == 200) << path;
    return reply ? json::parse(reply->body) : json();
  }

  // Waits (bounded) for the running record to end by itself.
  void awaitRecordEnd() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 2 ms; a status that cannot be read counts as not recording and ends the wait.
    while (control().isRecording().value_or(false)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "record did not end";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Reads image 0 as Mono16 and returns an empty vector if the buffer holds another pixel type,
  // which the callers' emptiness check catches.
  std::vector<uint16_t> firstImage() {
    Image image;
    EXPECT_TRUE(control().image(image, 0, DataFormat::Mono16, std::nullopt));
    const auto* raw = std::get_if<std::vector<uint16_t>>(&image.rawBuffer());
    return raw ? *raw : std::vector<uint16_t>();
  }
};

TEST_F(CamRamHardwareTest, AllocationRoundTrips) {
  const httplib::Result initial = get("/v1/getCamRamAllocation");
  // The initial allocation gives all four segments' memory to segment 1.
  expectStatus(initial, 200, "[100,0,0,0]", "initial");
  EXPECT_EQ(initial->get_header_value("Content-Type"), "application/json");

  // Three entries summing to 110 are refused with kErrInvalidArgument.
  expectCameraError(put("/v1/setCamRamAllocation", R"({"percents":[50,30,30]})"),
                    kErrInvalidArgument, "setCamRamAllocation");
  expectStatus(put("/v1/setCamRamAllocation", R"({"percents":[50,30]})"), 200, "", "50, 30");
  // Entries not sent are read back as 0.
  EXPECT_EQ(getJson("/v1/getCamRamAllocation"), json::parse("[50,30,0,0]"));
  // Entries convert like every unsigned number: truncated, booleans as 0 or 1.
  expectStatus(put("/v1/setCamRamAllocation", R"({"percents":[25.9,true,25,25,10]})"), 200, "",
               "converted");
  // Of the five entries sent (25, 1, 25, 25, 10), only the first four are read back.
  EXPECT_EQ(getJson("/v1/getCamRamAllocation"), json::parse("[25,1,25,25]"));

  // A non-array value or a string entry answers 500, a missing key or a bare array answers 400,
  // and unparsable text answers 500.
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {R"({"percents":50})", 500},
      {R"({"percents":[50,"30"]})", 500},
      {R"({"percent":[50]})", 400},
      {"[50]", 400},
      {"percents", 500},
  };
  for (const Case& c : cases)
    expectStatus(put("/v1/setCamRamAllocation", c.body), c.status, "", c.body);
  // None of the refused bodies changed the allocation.
  EXPECT_EQ(getJson("/v1/getCamRamAllocation"), json::parse("[25,1,25,25]"));
}

TEST_F(CamRamHardwareTest, SegmentSwitchAndImagesHeldInASegment) {
  EXPECT_EQ(getJson("/v1/getCamRamSegment"), 1);
  EXPECT_EQ(getJson("/v1/getCamRamNumImages"), 0);
  ASSERT_EQ(put("/v1/setCamRamAllocation", R"({"percents":[98,1,1]})")->status, 200);
  // Segment 2 holds 1% of the memory: 5242 pages, 21 full frames of 249 pages.
  expectStatus(post("/v1/switchToCamRam?segment=2"), 200, "", "switch to 2");
  EXPECT_EQ(getJson("/v1/getCamRamSegment"), 2);
  // 21 frames take 21 × 249 = 5229 pages, which fit in 5242; 22 frames would need 5478.
  EXPECT_EQ(getJson("/v1/getCamRamMaxImages"), 21);
  EXPECT_EQ(getJson("/v1/getCamRamNumImages"), 0);

  ASSERT_TRUE(control().setExposureTime(0.001));
  // Asks for exactly the segment's 21 images and waits for the record to end by itself.
  ASSERT_TRUE(control().record(21, RecordMode::camram_segment, {}, 0));
  awaitRecordEnd();
  EXPECT_EQ(getJson("/v1/getCamRamNumImages"), 21);
  const std::vector<uint16_t> recorded = firstImage();
  ASSERT_FALSE(recorded.empty());

  // The images stay in segment 2 while another segment is active.
  expectStatus(post("/v1/switchToCamRam?segment=3"), 200, "", "switch to 3");
  // Segment 3 has recorded nothing, so its count is 0.
  EXPECT_EQ(getJson("/v1/getCamRamNumImages"), 0);
  // The fractional segment 2.7 is truncated to 2, as the allocation entries are.
  expectStatus(post("/v1/switchToCamRam?segment=2.7"), 200, "", "switch back");
  EXPECT_EQ(getJson("/v1/getCamRamSegment"), 2);
  EXPECT_EQ(getJson("/v1/getCamRamNumImages"), 21);
  EXPECT_EQ(firstImage(), recorded);
  // Without a segment the active one is read back again.
  expectStatus(post("/v1/switchToCamRam"), 200, "", "switch without segment");
  EXPECT_EQ(getJson("/v1/getCamRamSegment"), 2);
  EXPECT_EQ(firstImage(), recorded);

  // A segment sent as a JSON string answers 500, with no body.
  expectStatus(post("/v1/switchToCamRam?segment=%22two%22"), 500, "", "segment as a string");
}

TEST_F(CamRamHardwareTest, HostMemoryRecorderCountsItsOwnImages) {
  ASSERT_TRUE(control().record(3, RecordMode::sequence, {}, 0));
  // With a host-memory recorder, the image-count route reports that recorder's 3 images, while the
  // active segment stays at 1.
  EXPECT_EQ(getJson("/v1/getCamRamNumImages"), 3);
  EXPECT_EQ(getJson("/v1/getCamRamSegment"), 1);
}

TEST_F(CamRamHardwareTest, GlobalShutterExposureLineTakesNoTiming) {
  expectCameraError(put(kExpos, expos("status_expos", "global").dump()), kErrSignalNotSupported,
                    "configureHWIO_4_statusExpos");
  expectStatus(put(kExpos, expos("status_armed", "undefined").dump()), 200, R"({"result":true})",
               "armed");
}

}  // namespace
}  // namespace qorv
