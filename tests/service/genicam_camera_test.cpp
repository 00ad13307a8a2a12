// The service on the GenICam bus, against Aravis's GigE Vision camera
// emulator on loopback: what the routes say comes from the device, settings
// reach it, records hold the frames Aravis delivers, a software trigger takes
// one frame, and a camera that disappears gives 503s until it is reopened.

#include <arv.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/described_fake_camera.h"
#include "support/file_text.h"
#include "support/http_query.h"
#include "support/service_process.h"
#include "support/udp_client.h"

namespace qorv {
namespace {

using json = nlohmann::json;
using test::ServiceProcess;
using test::Stream;
using test::withQuery;
using Clock = std::chrono::steady_clock;

constexpr const char* kFakeCameraBinary = "/usr/bin/arv-fake-gv-camera-0.8";
constexpr const char* kAddress = "127.0.0.1";
constexpr uint32_t kSerial = 12345;
// Codes travel as signed 32-bit numbers.
constexpr int32_t kErrDeviceLost = static_cast<int32_t>(0x80002040);
constexpr uint16_t kPort = 8080;
// A small region keeps every frame a single packet's worth of work.
constexpr int kX = 8, kY = 4, kWidth = 64, kHeight = 8;

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
using CameraPtr = std::unique_ptr<ArvCamera, Unref>;

// A connection of the test's own to the emulator, once it answers.
CameraPtr connect(const char* address = kAddress) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    GError* error = nullptr;
    CameraPtr camera(arv_camera_new(address, &error));
    if (camera != nullptr) return camera;
    g_clear_error(&error);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

class FakeCamera {
 public:
  // `description`: a GenICam description file in place of its own;
  // `lostPerThousand`: packets it drops (it never sends them again).
  FakeCamera(const std::string& description, int lostPerThousand, const char* address = kAddress,
             uint32_t serial = kSerial)
      : process_(kFakeCameraBinary, arguments(description, lostPerThousand, address, serial)) {
    process_.start();
  }

  void signal(int signal) { process_.sendSignal(signal); }

 private:
  static std::vector<std::string> arguments(const std::string& description, int lostPerThousand,
                                            const char* address, uint32_t serial) {
    std::vector<std::string> list = {"-i", address, "-s", std::to_string(serial)};
    if (!description.empty()) list.insert(list.end(), {"-g", description});
    if (lostPerThousand != 0) list.insert(list.end(), {"-r", std::to_string(lostPerThousand)});
    return list;
  }

  ServiceProcess process_;  // killed with SIGKILL when this ends
};

class GenicamCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startFakeCamera();
    service_.start({{"QORV_CAMERA_BUS", "genicam"},
                    {"QORV_GENICAM_DEVICES", devices_},
                    {"QORV_CAMERA_SEARCH_INTERVAL", "0.5"}});
    ASSERT_TRUE(service_.waitForLine("[MAIN] Press Ctrl-C to quit.", std::chrono::seconds(20)))
        << service_.text(Stream::kOut) << service_.text(Stream::kErr);
    client_.set_read_timeout(std::chrono::seconds(20));
  }

  void startFakeCamera() {
    fake_ = std::make_unique<FakeCamera>(description_, lostPerThousand_);
    // The test's connection ends at once: the service takes control after it.
    ASSERT_NE(connect(), nullptr) << "the fake camera does not answer";
  }

  httplib::Result get(const std::string& path, const httplib::Params& params = {}) {
    return client_.Get(withQuery(path, params));
  }
  httplib::Result post(const std::string& path, const httplib::Params& params = {}) {
    return client_.Post(withQuery(path, params));
  }
  httplib::Result put(const std::string& path, const json& body) {
    return client_.Put(path, body.dump(), "application/json");
  }

  // The status of a reply, -1 when none came.
  static int status(const httplib::Result& reply) { return reply ? reply->status : -1; }

  json configuration() {
    httplib::Result reply = get("/v1/getConfiguration");
    EXPECT_TRUE(reply && reply->status == 200);
    return reply ? json::parse(reply->body) : json();
  }

  // Region, 16-bit pixels and the trigger mode, as one configuration.
  void configure(uint16_t triggerMode) {
    json config = configuration();
    config["roi"] = {{"x0", kX + 1}, {"y0", kY + 1}, {"x1", kX + kWidth}, {"y1", kY + kHeight}};
    config["pixel_format"] = 1;
    config["trigger_mode"] = triggerMode;
    httplib::Result reply = put("/v1/setConfiguration", config);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
  }

  uint64_t recordedCount() {
    httplib::Result reply = get("/v1/getRecordedImageCount");
    return reply && reply->status == 200 ? json::parse(reply->body).at("recorded").get<uint64_t>()
                                         : 0;
  }

  bool waitForCount(uint64_t count) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (recordedCount() < count && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return recordedCount() >= count;
  }

  // Image `index` of the current record as raw 16-bit pixels, with the
  // device's frame id from its timestamp block.
  std::pair<uint32_t, std::string> image(uint32_t index) {
    httplib::Result reply =
        get("/v1/image", {{"index", std::to_string(index)}, {"format", R"("Mono16")"}});
    EXPECT_TRUE(reply && reply->status == 200) << index;
    if (!reply || reply->status != 200) return {};
    const json timestamp = json::parse(reply->get_header_value("timestamp"));
    return {timestamp.at("dwImgCounter").get<uint32_t>(), reply->body};
  }

  std::string description_;         // of the emulator; empty: its own
  std::string devices_ = kAddress;  // as the service is told
  int lostPerThousand_ = 0;
  std::unique_ptr<FakeCamera> fake_;
  ServiceProcess service_{QORV_SERVICE_BINARY};
  httplib::Client client_{"127.0.0.1", kPort};
};

TEST_F(GenicamCameraTest, IdentityAndDescriptionComeFromTheDevice) {
  test::UdpClient udp;
  udp.send(R"({"action":"discover","type":"camera"})", 50000);
  const std::optional<std::string> rows = udp.receive();
  ASSERT_TRUE(rows);
  const json listed = json::parse(*rows);
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed[0].at("serial"), kSerial);
  EXPECT_EQ(listed[0].at("port"), kPort);

  // The test reads the device beside the service, without taking control.
  CameraPtr device(arv_camera_new(kAddress, nullptr));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(json::parse(get("/v1/getName")->body),
            arv_camera_get_model_name(device.get(), nullptr));
  EXPECT_EQ(get("/v1/getSerial")->body, std::to_string(kSerial));
  EXPECT_EQ(get("/v1/getInterface")->body, R"("GigE")");
  EXPECT_EQ(get("/v1/hasRam")->body, "false");

  const json description = json::parse(get("/v1/getDescription")->body);
  gint minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
  arv_camera_get_width_bounds(device.get(), &minWidth, &maxWidth, nullptr);
  arv_camera_get_height_bounds(device.get(), &minHeight, &maxHeight, nullptr);
  double minExposure = 0, maxExposure = 0;
  arv_camera_get_exposure_time_bounds(device.get(), &minExposure, &maxExposure, nullptr);
  EXPECT_EQ(description.at("max_width"), maxWidth);
  EXPECT_EQ(description.at("max_height"), maxHeight);
  EXPECT_EQ(description.at("min_width"), minWidth);
  EXPECT_DOUBLE_EQ(description.at("min_exposure_time_s").get<double>(), minExposure / 1e6);
  EXPECT_DOUBLE_EQ(description.at("max_exposure_time_s").get<double>(), maxExposure / 1e6);
  EXPECT_EQ(description.at("bit_resolution"), 16);  // Mono16, the deepest it offers
  EXPECT_EQ(description.at("pixel_format_vec"), json::array({1, 16}));

  configure(0);
  json config = configuration();
  config["exposure_time_s"] = 0.02;
  config["binning"] = {{"horz", 2}, {"vert", 1}, {"mode", "sum"}};
  config["roi"] = {{"x0", 3}, {"y0", 5}, {"x1", 34}, {"y1", 12}};
  ASSERT_EQ(status(put("/v1/setConfiguration", config)), 200);
  EXPECT_DOUBLE_EQ(arv_camera_get_exposure_time(device.get(), nullptr), 20000);
  gint x = 0, y = 0, width = 0, height = 0, binX = 0, binY = 0;
  arv_camera_get_region(device.get(), &x, &y, &width, &height, nullptr);
  arv_camera_get_binning(device.get(), &binX, &binY, nullptr);
  EXPECT_EQ((std::vector<int>{x, y, width, height, binX, binY}),
            (std::vector<int>{2, 4, 32, 8, 2, 1}));
  EXPECT_STREQ(arv_camera_get_pixel_format_as_string(device.get(), nullptr), "Mono16");

  // Features the device lacks are refused, never faked.
  config = configuration();
  config["delay_time_s"] = 0.001;
  EXPECT_NE(status(put("/v1/setConfiguration", config)), 200);
}

// Every record mode of the three kinds holds exactly the pixels Aravis
// delivers for the frame with the same id: the emulator restarts with the
// same frame counter, so the test takes those frames afterwards itself.
TEST_F(GenicamCameraTest, RecordsHoldTheFramesAravisDelivers) {
  configure(0);
  std::map<uint32_t, std::string> recorded;  // by frame id
  auto keep = [&](uint32_t index) {
    auto [id, pixels] = image(index);
    EXPECT_EQ(pixels.size(), size_t{2} * kWidth * kHeight);
    recorded[id] = pixels;
  };

  ASSERT_EQ(status(post("/v1/record", {{"imgCount", "3"}, {"recMode", R"("sequence")"}})), 200);
  ASSERT_TRUE(waitForCount(3));
  for (uint32_t i = 0; i < 3; ++i) keep(i);

  ASSERT_EQ(status(post("/v1/record", {{"imgCount", "4"}, {"recMode", R"("ring_buffer")"}})), 200);
  ASSERT_TRUE(waitForCount(6));
  ASSERT_EQ(status(post("/v1/stop")), 200);
  for (uint32_t i = 0; i < 4; ++i) keep(i);

  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("genicam_test_" + std::to_string(getpid()));
  ASSERT_EQ(status(post("/v1/record", {{"imgCount", "2"},
                                       {"recMode", R"("tif")"},
                                       {"file", (directory / "run").string()}})),
            200);
  ASSERT_TRUE(waitForCount(2));
  for (uint32_t i = 0; i < 2; ++i) keep(i);
  // The file names the device: its vendor, model and serial number.
  const std::string file = test::readFile(directory / "run_000001.tif");
  for (const char* named :
       {R"("manufacturer":"Aravis")", R"("model":"Fake")", R"("serial":"12345")"})
    EXPECT_NE(file.find(named), std::string::npos) << named;
  std::filesystem::remove_all(directory);
  ASSERT_GE(recorded.size(), 9u);

  service_.sendSigint();
  ASSERT_TRUE(service_.waitExit(std::chrono::seconds(20)));
  fake_.reset();
  startFakeCamera();
  CameraPtr device = connect();
  ASSERT_NE(device, nullptr);
  ArvCamera* c = device.get();
  arv_camera_set_region(c, kX, kY, kWidth, kHeight, nullptr);
  arv_camera_set_pixel_format_from_string(c, "Mono16", nullptr);
  arv_camera_set_exposure_time(c, 10000, nullptr);  // the service's default
  std::unique_ptr<ArvStream, Unref> stream(arv_camera_create_stream(c, nullptr, nullptr, nullptr));
  ASSERT_NE(stream, nullptr);
  const guint payload = arv_camera_get_payload(c, nullptr);
  for (int i = 0; i < 8; ++i)
    arv_stream_push_buffer(stream.get(), arv_buffer_new(payload, nullptr));
  arv_camera_start_acquisition(c, nullptr);
  size_t compared = 0;
  const uint32_t lastId = recorded.rbegin()->first;
  for (int frames = 0; frames < 1000 && compared < recorded.size(); ++frames) {
    ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream.get(), 2000000);
    ASSERT_NE(buffer, nullptr);
    const uint32_t id = static_cast<uint32_t>(arv_buffer_get_frame_id(buffer));
    if (auto found = recorded.find(id);
        arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS && found != recorded.end()) {
      size_t size = 0;
      const auto* data = static_cast<const char*>(arv_buffer_get_image_data(buffer, &size));
      EXPECT_EQ(std::string(data, size), found->second) << "frame " << id;
      ++compared;
    }
    arv_stream_push_buffer(stream.get(), buffer);
    if (id >= lastId) break;
  }
  arv_camera_stop_acquisition(c, nullptr);
  EXPECT_EQ(compared, recorded.size());
}

TEST_F(GenicamCameraTest, SoftwareTriggerTakesOneFramePerTrigger) {
  configure(1);
  ASSERT_EQ(
      status(post("/v1/record", {{"imgCount", "4"}, {"recMode", R"("sequence_non_blocking")"}})),
      200);
  for (uint64_t triggers = 1; triggers <= 3; ++triggers) {
    ASSERT_EQ(status(post("/v1/trigger")), 200);
    ASSERT_TRUE(waitForCount(triggers));
  }
  // A free-running camera (25 frames a second here) would deliver several
  // frames in this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(recordedCount(), 3u);
}

// The camera's process killed during a record, or paused, and back: the
// service answers at once meanwhile, keeps what was recorded, and serves the
// camera again by itself with the settings it had.
class GenicamReconnectTest : public GenicamCameraTest {
 protected:
  json discovered() {
    test::UdpClient udp;
    udp.send(R"({"action":"discover","type":"camera"})", 50000);
    const std::optional<std::string> rows = udp.receive();
    return rows ? json::parse(*rows) : json();
  }

  // Polls `route` until it answers `expected`; the status last seen.
  int pollUntil(const std::string& route, int expected, std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    int seen = status(get(route));
    while (seen != expected && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      seen = status(get(route));
    }
    return seen;
  }

  // Settings the service must bring back, and a record running when the
  // camera goes.
  void configureAndRecord() {
    configure(0);
    ASSERT_EQ(status(put("/v1/setExposureTime", {{"exposure_s", 0.02}})), 200);
    ASSERT_EQ(status(put("/v1/setGain", {{"gain", 3}})), 200);
    ASSERT_EQ(status(post("/v1/record", {{"imgCount", "100"}, {"recMode", R"("ring_buffer")"}})),
              200);
    ASSERT_TRUE(waitForCount(3));
  }

  // Once lost: every route that reaches the device answers the lost code at
  // once, the record has ended and its images stay readable, and discovery
  // no longer offers the camera.
  void expectLost() {
    ASSERT_EQ(pollUntil("/v1/getExposureTime", 503, std::chrono::seconds(15)), 503);
    const auto before = Clock::now();
    for (const char* route : {"/v1/getExposureTime", "/v1/getGain", "/v1/getConfiguration"}) {
      httplib::Result lost = get(route);
      ASSERT_TRUE(lost) << route;
      EXPECT_EQ(lost->status, 503) << route;
      EXPECT_EQ(json::parse(lost->body).at("code"), kErrDeviceLost) << route << lost->body;
    }
    EXPECT_EQ(status(post("/v1/setFree")), 503);  // the background search brings it back
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(3));
    // The record ends once Aravis gave up its stream (a time-out of its own).
    const auto ended = Clock::now() + std::chrono::seconds(10);
    while (get("/v1/isRecording")->body != "false" && Clock::now() < ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(get("/v1/isRecording")->body, "false");
    EXPECT_GE(recordedCount(), 3u);
    EXPECT_EQ(image(0).second.size(), size_t{2} * kWidth * kHeight);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!discovered().empty() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(discovered(), json::array());
  }

  // Back without any client action, with its settings, recording again.
  void expectBack(Clock::time_point returned) {
    ASSERT_EQ(pollUntil("/v1/getExposureTime", 200, std::chrono::seconds(20)), 200)
        << service_.text(Stream::kOut);
    std::cout << "served again " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        Clock::now() - returned)
                                        .count()) +
                     " ms after the camera's process restarted or resumed\n";
    EXPECT_DOUBLE_EQ(json::parse(get("/v1/getExposureTime")->body).at("exposure_s").get<double>(),
                     0.02);
    EXPECT_EQ(json::parse(get("/v1/getGain")->body), json({{"gain", 3.0}}));
    const json roi = configuration().at("roi");
    EXPECT_EQ(roi.at("x1"), kX + kWidth) << roi;
    ASSERT_EQ(status(post("/v1/record", {{"imgCount", "100"}, {"recMode", R"("ring_buffer")"}})),
              200);
    EXPECT_TRUE(waitForCount(5));
    EXPECT_EQ(discovered().size(), 1u);
    // Said once each way.
    const std::string out = service_.text(Stream::kOut);
    for (const char* line : {" lost: looking for it again", " is back: served again"}) {
      const size_t first = out.find(line);
      EXPECT_NE(first, std::string::npos) << line << out;
      EXPECT_EQ(out.find(line, first + 1), std::string::npos) << line << out;
    }
  }
};

TEST_F(GenicamReconnectTest, KilledCameraRestartedIsServedAgainByItself) {
  configureAndRecord();
  fake_.reset();  // SIGKILL
  expectLost();
  const auto restarted = Clock::now();
  startFakeCamera();
  expectBack(restarted);
}

TEST_F(GenicamReconnectTest, PausedCameraIsServedAgainWhenItResumes) {
  configureAndRecord();
  fake_->signal(SIGSTOP);
  // The first route that reaches the device waits for its time-out (2.5 s,
  // once for the route's call; ending a record adds Aravis's own teardown).
  const auto before = Clock::now();
  EXPECT_EQ(status(get("/v1/getExposureTime")), 503);
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(6));
  EXPECT_NE(status(post("/v1/stop")), -1);
  expectLost();
  fake_->signal(SIGCONT);
  expectBack(Clock::now());
}

// A second listed device that answers only after the service started, on an
// address of its own in the test's network namespace (the emulator listens on
// an interface's address).
class GenicamHotPlugTest : public GenicamCameraTest {
 protected:
  void SetUp() override {
    ServiceProcess address("/usr/sbin/ip",
                           {"addr", "replace", std::string(kLaterAddress) + "/8", "dev", "lo"});
    address.start();
    ASSERT_EQ(address.waitExit(), 0) << address.text(Stream::kErr);
    devices_ = std::string(kAddress) + "," + kLaterAddress;
    GenicamCameraTest::SetUp();
  }
  static constexpr const char* kLaterAddress = "127.0.0.2";
};

TEST_F(GenicamHotPlugTest, CameraStartedLaterIsServedOnTheNextPort) {
  constexpr uint32_t kLaterSerial = 23456;
  FakeCamera later("", 0, kLaterAddress, kLaterSerial);
  httplib::Client second("127.0.0.1", kPort + 1);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  httplib::Result serial = second.Get("/v1/getSerial");
  while (!(serial && serial->status == 200) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    serial = second.Get("/v1/getSerial");
  }
  ASSERT_TRUE(serial && serial->status == 200) << service_.text(Stream::kOut);
  EXPECT_EQ(serial->body, std::to_string(kLaterSerial));
  EXPECT_EQ(get("/v1/getSerial")->body, std::to_string(kSerial));
  test::UdpClient udp;
  udp.send(R"({"action":"discover","type":"camera"})", 50000);
  const std::optional<std::string> rows = udp.receive();
  ASSERT_TRUE(rows);
  EXPECT_EQ(json::parse(*rows).size(), 2u) << *rows;
}

// Every value node of the node map is listed with its type, access and
// range, a node without bounds of its own with the whole 64-bit range; a
// write goes through the device's own bounds; the gain is GainRaw, and the
// emulator's pixels are ((x + y + frame id) mod 255) x (GainRaw +
// log10(exposure / 1 ms)), clipped: at 1 ms a gain of 0 gives black and 1
// the bare ramp, whose mean over whole periods of 255 columns is 127.
TEST_F(GenicamCameraTest, FeaturesAreListedAndWrittenAndGainScalesTheImage) {
  const httplib::Result listing = get("/v1/getFeatures");
  ASSERT_TRUE(listing);
  const json listed = json::parse(listing->body);
  std::map<std::string, json> features;
  for (const json& feature : listed) features[feature.at("name")] = feature;
  EXPECT_EQ(features.size(), listed.size()) << "a feature listed twice";
  ASSERT_TRUE(features.count("GainRaw") && features.count("PixelFormat") &&
              features.count("AcquisitionFrameRate") && features.count("TestBoolean"))
      << listed;
  const json& gainRaw = features["GainRaw"];
  EXPECT_EQ(gainRaw.at("type"), "integer");
  EXPECT_EQ(gainRaw.at("access"), "rw");
  EXPECT_EQ(gainRaw.at("min"), 0);
  EXPECT_EQ(gainRaw.at("max"), 10);
  ASSERT_TRUE(features.count("TriggerSelectorInteger")) << listed;
  EXPECT_EQ(features["TriggerSelectorInteger"].at("min"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(features["TriggerSelectorInteger"].at("max"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(features["PixelFormat"].at("type"), "enumeration");
  EXPECT_NE(features["PixelFormat"].at("entries").dump().find("\"Mono8\""), std::string::npos);
  EXPECT_EQ(features["TestBoolean"].at("value"), false);
  EXPECT_EQ(features["AcquisitionFrameRate"].at("type"), "float");

  // Written through the service, read back by the test's own connection.
  ASSERT_EQ(status(put("/v1/setFeature", {{"name", "AcquisitionFrameRate"}, {"value", 20.0}})),
            200);
  CameraPtr device(arv_camera_new(kAddress, nullptr));
  ASSERT_NE(device, nullptr);
  EXPECT_DOUBLE_EQ(arv_camera_get_frame_rate(device.get(), nullptr), 20.0);
  ASSERT_EQ(status(put("/v1/setFeature", {{"name", "TestBoolean"}, {"value", true}})), 200);
  EXPECT_EQ(json::parse(get("/v1/getFeature", {{"name", R"("TestBoolean")"}})->body).at("value"),
            true);
  // Refusals: a name the node map lacks, a value outside the node's bounds,
  // not a whole number for an integer, an entry the enumeration lacks.
  constexpr int32_t kErrNoFeature = static_cast<int32_t>(0x8000201E);
  constexpr int32_t kErrFeatureValue = static_cast<int32_t>(0x8000201F);
  const std::pair<json, int32_t> refused[] = {
      {{{"name", "NoSuchFeature"}, {"value", 1}}, kErrNoFeature},
      {{{"name", "GainRaw"}, {"value", 11}}, kErrFeatureValue},
      {{{"name", "GainRaw"}, {"value", 2.5}}, kErrFeatureValue},
      {{{"name", "PixelFormat"}, {"value", "Mono7"}}, kErrFeatureValue},
  };
  for (const auto& [body, code] : refused) {
    httplib::Result reply = put("/v1/setFeature", body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 503) << body;
    EXPECT_EQ(json::parse(reply->body).at("code"), code) << body;
  }
  EXPECT_EQ(
      arv_device_get_integer_feature_value(arv_camera_get_device(device.get()), "GainRaw", nullptr),
      0);

  // Two whole periods of the ramp per row, 8-bit pixels, 1 ms.
  json config = configuration();
  config["roi"] = {{"x0", 1}, {"y0", 1}, {"x1", 510}, {"y1", 2}};
  config["pixel_format"] = 16;
  config["exposure_time_s"] = 0.001;
  ASSERT_EQ(status(put("/v1/setConfiguration", config)), 200);
  auto meanOfNextImage = [&] {
    EXPECT_EQ(status(post("/v1/record", {{"imgCount", "1"}, {"recMode", R"("sequence")"}})), 200);
    httplib::Result reply = get("/v1/image", {{"index", "0"}, {"format", R"("Mono8")"}});
    EXPECT_TRUE(reply && reply->status == 200 && reply->body.size() == 1020u);
    double sum = 0;
    for (unsigned char pixel : reply ? reply->body : std::string()) sum += pixel;
    return sum / 1020;
  };
  EXPECT_EQ(json::parse(get("/v1/getGain")->body), json({{"gain", 0.0}}));
  EXPECT_EQ(meanOfNextImage(), 0.0);
  ASSERT_EQ(status(put("/v1/setGain", {{"gain", 1}})), 200);
  EXPECT_EQ(json::parse(get("/v1/getGain")->body), json({{"gain", 1.0}}));
  EXPECT_EQ(meanOfNextImage(), 127.0);
  EXPECT_EQ(status(put("/v1/setGain", {{"gain", 1.5}})), 503);  // GainRaw has whole steps
}

// The emulator drops one packet in ten and never sends one again: frames
// arrive incomplete, and the recorder counts each one and says so.
class GenicamLossyCameraTest : public GenicamCameraTest {
 protected:
  void SetUp() override {
    lostPerThousand_ = 100;
    GenicamCameraTest::SetUp();
  }

  json statistics() { return json::parse(get("/v1/getStatistics")->body); }
};

TEST_F(GenicamLossyCameraTest, LostFramesAreCountedAndAFailingSequenceEnds) {
  // Small frames (a leader, one data packet, a trailer) come whole about
  // three times in four.
  configure(0);
  ASSERT_EQ(status(post("/v1/record", {{"imgCount", "1000"}, {"recMode", R"("ring_buffer")"}})),
            200);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (statistics().at("lost") < 5 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(status(post("/v1/stop")), 200);
  const json counted = statistics();
  EXPECT_GE(counted.at("lost"), 5) << counted;
  EXPECT_EQ(counted.at("lost"),
            counted.at("incomplete").get<int>() + counted.at("missing").get<int>());
  EXPECT_EQ(counted.at("completed"), recordedCount()) << counted;
  // Image numbers count every frame the camera sent: the newest stored one
  // is at most the frames counted in all.
  const uint64_t sent =
      counted.at("completed").get<uint64_t>() + counted.at("lost").get<uint64_t>();
  httplib::Result newest = get("/v1/image", {{"index", "4294967295"}, {"format", R"("Mono16")"}});
  ASSERT_TRUE(newest && newest->status == 200);
  EXPECT_LE(std::stoull(newest->get_header_value("recorderImageNumber")), sent);
  EXPECT_TRUE(service_.waitForLine(
      "[REC] Record lost frames: " + counted.at("completed").dump() + " complete, ",
      std::chrono::seconds(5)))
      << service_.text(Stream::kOut);

  // Large frames never come whole: a sequence record ends with the
  // recorder's code once 10 s have passed without a whole frame.
  json config = configuration();
  config["roi"] = {{"x0", 1}, {"y0", 1}, {"x1", 512}, {"y1", 512}};
  ASSERT_EQ(status(put("/v1/setConfiguration", config)), 200);
  const auto before = Clock::now();
  httplib::Result stuck = post("/v1/record", {{"imgCount", "10"}, {"recMode", R"("sequence")"}});
  ASSERT_TRUE(stuck);
  EXPECT_EQ(stuck->status, 503);
  EXPECT_EQ(json::parse(stuck->body).at("code"), static_cast<int32_t>(0x8000601B));
  EXPECT_GE(Clock::now() - before, std::chrono::seconds(10));
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(25));
  EXPECT_GT(statistics().at("lost"), 0);
}

// The emulator described as a colour camera (its Bayer formats only): the
// service serves it as it serves the simulated colour camera. Its 8-bit
// samples travel as bytes, which the camera core hands out as Mono8 only.
class GenicamColourCameraTest : public GenicamCameraTest {
 protected:
  void SetUp() override {
    description_ = test::describedFakeCamera();
    ASSERT_FALSE(description_.empty()) << "the fake camera's description has changed";
    GenicamCameraTest::SetUp();
  }
  void TearDown() override { std::filesystem::remove(description_); }
};

TEST_F(GenicamColourCameraTest, BayerFramesRecordAsFromAColourCamera) {
  EXPECT_EQ(get("/v1/isColored")->body, "true");
  const json description = json::parse(get("/v1/getDescription")->body);
  EXPECT_EQ(description.at("bit_resolution"), 8);
  EXPECT_EQ(description.at("pixel_format_vec"), json::array({16}));
  EXPECT_EQ(description.at("roi_step_horz"), 2);

  json config = configuration();
  config["roi"] = {{"x0", kX + 1}, {"y0", kY + 1}, {"x1", kX + kWidth}, {"y1", kY + kHeight}};
  ASSERT_EQ(status(put("/v1/setConfiguration", config)), 200);
  ASSERT_EQ(status(post("/v1/record", {{"imgCount", "2"}, {"recMode", R"("sequence")"}})), 200);
  ASSERT_TRUE(waitForCount(2));
  // The mosaic of BayerRG8, one byte a pixel, RGGB from the region's corner.
  httplib::Result image = get("/v1/image", {{"index", "1"}, {"format", R"("Mono8")"}});
  ASSERT_TRUE(image);
  ASSERT_EQ(image->status, 200) << image->body;
  EXPECT_EQ(image->get_header_value("rawFormat"), R"("byte")");
  EXPECT_EQ(image->get_header_value("colorMode"), "0");
  EXPECT_EQ(image->body.size(), size_t{kWidth} * kHeight);
}

}  // namespace
}  // namespace qorv
