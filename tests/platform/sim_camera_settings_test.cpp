// Settings of the simulated cameras through the C API, as the camera core
// calls it: limits, time bases, region of interest and binning, mode words,
// camera parameters, the default state and frame timing.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <string>

#include "platform/error_codes.h"
#include "platform/sim/sim_camera.h"
#include "platform/tq5_cam.h"
#include "sim_camera_fixture.h"

namespace {

using namespace qorv::platform;
using namespace qorv::platform::sim;

// The four values that tq5_get_delay_exposure returns: delay and exposure counts, each with its
// time base.
struct Times {
  uint32_t delay, exposure;
  uint16_t delayBase, exposureBase;
};

// EXPECT rather than ASSERT, so a failed read is reported and the caller continues with a zeroed
// Times.
Times readTimes(TQ5_CAMERA camera) {
  Times t{};
  EXPECT_EQ(tq5_get_delay_exposure(camera, &t.delay, &t.exposure, &t.delayBase, &t.exposureBase),
            0);
  return t;
}

TEST_F(SimCameraTest, ExposureAndDelayLimitsPerModelInEveryTimeBase) {
  // The table's limits read base 0 as nanoseconds, base 1 as microseconds and base 2 as
  // milliseconds. For example, mono16's 10 s maximum is 10000000 in base 1 and 10000 in base 2,
  // and its 1 s delay limit is 1000 in base 2 and just under 1000000001 in base 0. Base 3 is
  // refused with kErrTimeBase for either value.
  struct Case {
    const char* model;
    uint32_t delay, exposure;
    uint16_t delayBase, exposureBase;
    int32_t result;
  } cases[] = {
      // mono16: exposure 10 us (step 10 ns) to 10 s, delay up to 1 s
      {"mono16", 0, 9990, 0, 0, 0},  // one step below the minimum is taken
      {"mono16", 0, 9989, 0, 0, kErrExposureRange},
      {"mono16", 0, 10, 0, 1, 0},
      {"mono16", 0, 10000000, 0, 1, 0},
      {"mono16", 0, 10000001, 0, 1, kErrExposureRange},
      {"mono16", 0, 10000, 0, 2, 0},
      {"mono16", 0, 10001, 0, 2, kErrExposureRange},
      {"mono16", 1000, 10, 2, 2, 0},
      {"mono16", 1001, 10, 2, 2, kErrDelayRange},
      {"mono16", 1000000001, 10, 0, 2, kErrDelayRange},
      {"mono16", 0, 10, 0, 3, kErrTimeBase},
      {"mono16", 0, 10, 3, 1, kErrTimeBase},
      // color: 20 us to 2 s
      {"color", 0, 19990, 0, 0, 0},
      {"color", 0, 19989, 0, 0, kErrExposureRange},
      {"color", 0, 2000, 0, 2, 0},
      {"color", 0, 2001, 0, 2, kErrExposureRange},
      // mono8: 50 us (step 100 ns) to 2 s
      {"mono8", 0, 49900, 0, 0, 0},
      {"mono8", 0, 49899, 0, 0, kErrExposureRange},
      {"mono8", 0, 2000000, 0, 1, 0},
      {"mono8", 0, 2000001, 0, 1, kErrExposureRange},
      // camram: 1.5 us to 1 s
      {"camram", 0, 1490, 0, 0, 0},
      {"camram", 0, 1489, 0, 0, kErrExposureRange},
      {"camram", 0, 1000, 0, 2, 0},
      {"camram", 0, 1001, 0, 2, kErrExposureRange},
  };
  // SCOPED_TRACE names the model, counts and bases in any failure, since every case runs in one
  // test.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " exposure " + std::to_string(c.exposure) + "/" +
                 std::to_string(c.exposureBase) + " delay " + std::to_string(c.delay) + "/" +
                 std::to_string(c.delayBase));
    // Each case opens its camera by model, and the values read before the set are the reference
    // for a refused call.
    TQ5_CAMERA camera = openModel(c.model);
    Times before = readTimes(camera);
    EXPECT_EQ(tq5_set_delay_exposure(camera, c.delay, c.exposure, c.delayBase, c.exposureBase),
              c.result);
    Times after = readTimes(camera);
    // On success the counts and bases come back exactly as written, not converted to another base.
    if (c.result == 0) {
      EXPECT_EQ(after.exposure, c.exposure);
      EXPECT_EQ(after.exposureBase, c.exposureBase);
      EXPECT_EQ(after.delay, c.delay);
      EXPECT_EQ(after.delayBase, c.delayBase);
    } else {
      EXPECT_EQ(after.exposure, before.exposure);  // a refused value changes nothing
      EXPECT_EQ(after.delay, before.delay);
    }
  }
}

// encodeSeconds picks the base from the value. 0.0039 s becomes 3900000 in base 0 and 0.004 s
// becomes 4000 in base 1; 3.5 s stays 3500000 in base 1 while 4.0 s becomes 4000 in base 2.
// Writing that pair and reading the snapshot must give back the same seconds.
TEST_F(SimCameraTest, TimeBasesRoundTripAndDecodeToTheSameSeconds) {
  TQ5_CAMERA camera = openModel("mono16");
  auto sim = findCamera(camera);
  ASSERT_NE(sim, nullptr);
  struct Case {
    double seconds;
    uint32_t count;
    uint16_t base;
  } cases[] = {{0.0039, 3900000, 0}, {0.004, 4000, 1}, {3.5, 3500000, 1}, {4.0, 4000, 2}};
  for (const Case& c : cases) {
    uint32_t count;
    uint16_t base;
    encodeSeconds(c.seconds, &count, &base);
    EXPECT_EQ(count, c.count) << c.seconds;
    EXPECT_EQ(base, c.base) << c.seconds;
    ASSERT_EQ(tq5_set_delay_exposure(camera, 0, count, 0, base), 0);
    Times t = readTimes(camera);
    EXPECT_EQ(t.exposure, c.count);
    EXPECT_EQ(t.exposureBase, c.base);
    EXPECT_DOUBLE_EQ(sim->snapshot().exposureS, c.seconds);
  }
}

// The expected result of set_roi, set_binning and arm for one region and binning, where 0 means
// success. Coordinates are inclusive, so the width is x1 - x0 + 1.
struct RoiCase {
  const char* model;
  uint16_t x0, y0, x1, y1;
  uint16_t binHorz, binVert;
  int32_t setRoi, setBinning, arm;
};

// Flag OR'd into a binning value. It is accepted only when both directions carry it, and only on
// models that allow it (mono16 here; color refuses it).
constexpr uint16_t kAvg = 0x1000;

// The setters reject errors in the values themselves: order, bounds and minimum size at set_roi,
// and binning factors at set_binning. Conflicts between region, step and binning show only at arm.
// For example, mono16 at 2048 x 2048 with 2 x 2 binning passes both setters and fails arm with
// kErrRoiBinning, while 1024 x 1024 with 2 x 2 arms.
constexpr RoiCase kRoiCases[] = {
    // mono16: steps 1/1, 2048 x 2048, at least 64 x 16
    {"mono16", 1, 1, 2048, 2048, 1, 1, 0, 0, 0},
    {"mono16", 0, 1, 2048, 2048, 1, 1, kErrRoiOrder, 0, 0},
    {"mono16", 10, 1, 9, 2048, 1, 1, kErrRoiOrder, 0, 0},
    {"mono16", 1, 1, 2049, 2048, 1, 1, kErrRoiOutside, 0, 0},
    {"mono16", 1, 1, 63, 2048, 1, 1, kErrRoiTooSmall, 0, 0},
    {"mono16", 1, 1, 2048, 15, 1, 1, kErrRoiTooSmall, 0, 0},
    {"mono16", 1, 1, 2048, 2048, 2, 2, 0, 0, kErrRoiBinning},
    {"mono16", 1, 1, 1024, 1024, 2, 2, 0, 0, 0},
    {"mono16", 1, 1, 682, 2048, 3, 1, 0, 0, 0},  // horizontal binning is linear
    {"mono16", 1, 1, 512, 512, 4, 4, 0, 0, 0},
    {"mono16", 1, 1, 2048, 682, 1, 3, 0, kErrBinning, 0},  // vertical: powers of two
    {"mono16", 1, 1, 409, 2048, 5, 1, 0, kErrBinning, 0},
    {"mono16", 1, 1, 1024, 1024, 2 | kAvg, 2 | kAvg, 0, 0, 0},
    {"mono16", 1, 1, 1024, 1024, 2 | kAvg, 2, 0, kErrBinning, 0},  // one mode for both
    {"mono16", 1, 1, 1024, 1024, 0x2002, 0x2002, 0, kErrBinning, 0},
    // color: steps 2/2, binning 1 and 2, no average
    {"color", 3, 3, 962, 602, 1, 1, 0, 0, 0},
    {"color", 2, 1, 1921, 1200, 1, 1, kErrRoiOutside, 0, 0},
    {"color", 2, 1, 1919, 1200, 1, 1, 0, 0, kErrRoiStep},
    {"color", 1, 1, 1919, 1200, 1, 1, 0, 0, kErrRoiStep},
    {"color", 2, 2, 601, 401, 2, 2, 0, 0, 0},  // binned step is 1
    {"color", 1, 1, 960, 600, 2 | kAvg, 2 | kAvg, 0, kErrBinning, 0},
    // mono8: steps 4/1, no binning
    {"mono8", 5, 2, 1280, 1023, 1, 1, 0, 0, 0},
    {"mono8", 2, 1, 1281, 1024, 1, 1, kErrRoiOutside, 0, 0},
    {"mono8", 2, 1, 1277, 1024, 1, 1, 0, 0, kErrRoiStep},
    {"mono8", 1, 1, 640, 512, 2, 2, 0, kErrBinning, 0},
    // camram: steps 8/8, symmetric vertically, binning 1, 2, 4
    {"camram", 1, 9, 1008, 1000, 1, 1, 0, 0, 0},
    {"camram", 1, 1, 1008, 1000, 1, 1, 0, 0, kErrRoiSymmetric},
    {"camram", 1, 497, 1008, 512, 1, 1, 0, 0, 0},
    {"camram", 1, 501, 1008, 508, 1, 1, kErrRoiTooSmall, 0, 0},
    {"camram", 1, 1, 252, 252, 4, 4, 0, 0, 0},
    {"camram", 3, 3, 250, 250, 4, 4, 0, 0, 0},  // binned step 2
    {"camram", 1, 1, 1008, 1008, 4, 4, 0, 0, kErrRoiBinning},
    {"camram", 1, 1, 336, 336, 3, 3, 0, kErrBinning, 0},
};

TEST_F(SimCameraTest, RegionOfInterestAndBinningRules) {
  attach({"mono16", "color", "mono8", "camram"});
  std::map<std::string, TQ5_CAMERA> cameras;
  // Opens every attached camera and keys it by its name minus the first four characters, so the
  // table's model names find their camera.
  for (OpenSearch s = openNext(); s.result == 0; s = openNext())
    cameras[cameraName(s.camera).substr(4)] = s.camera;
  for (const RoiCase& c : kRoiCases) {
    SCOPED_TRACE(std::string(c.model) + " roi " + std::to_string(c.x0) + "," +
                 std::to_string(c.y0) + "," + std::to_string(c.x1) + "," + std::to_string(c.y1) +
                 " binning " + std::to_string(c.binHorz) + "x" + std::to_string(c.binVert));
    TQ5_CAMERA camera = cameras.at(c.model);
    // Each case starts from reset settings, so a region or binning left by the previous case on
    // the same camera cannot change the result.
    ASSERT_EQ(tq5_reset_settings(camera), 0);
    EXPECT_EQ(tq5_set_roi(camera, c.x0, c.y0, c.x1, c.y1), c.setRoi);
    EXPECT_EQ(tq5_set_binning(camera, c.binHorz, c.binVert), c.setBinning);
    // When a setter refuses, the region or binning was not applied, so arm and the size checks are
    // skipped.
    if (c.setRoi != 0 || c.setBinning != 0) continue;
    EXPECT_EQ(tq5_arm(camera), c.arm);
    auto snapshot = findCamera(camera)->snapshot();
    // Even when arm fails, the snapshot must already show the region that was set.
    EXPECT_EQ(snapshot.width, c.x1 - c.x0 + 1);
    EXPECT_EQ(snapshot.height, c.y1 - c.y0 + 1);
    uint16_t h = 0, v = 0;
    ASSERT_EQ(tq5_get_binning(camera, &h, &v), 0);
    EXPECT_EQ(h, c.binHorz);
    EXPECT_EQ(v, c.binVert);
  }
}

// The cases run in table order on shared cameras, so later ones see earlier state. "get acquire
// ex" reads back the sequence number 10 from "acquire ex 4/10", and the refused rates leave mono16
// at the last accepted one.
TEST_F(SimCameraTest, ListsAndModeWordsPerModel) {
  attach({"mono16", "color", "mono8", "camram"});
  std::map<std::string, TQ5_CAMERA> cameras;
  for (OpenSearch s = openNext(); s.result == 0; s = openNext())
    cameras[cameraName(s.camera).substr(4)] = s.camera;
  uint32_t number = 0;
  uint16_t word = 0;
  struct Case {
    const char* model;
    const char* what;
    std::function<int32_t(TQ5_CAMERA)> call;
    int32_t result;
  } cases[] = {
      {"mono16", "rate 95333333", [](auto c) { return tq5_set_pixel_rate(c, 95333333); }, 0},
      {"mono16", "rate 272250000", [](auto c) { return tq5_set_pixel_rate(c, 272250000); }, 0},
      {"mono16", "rate 100 MHz", [](auto c) { return tq5_set_pixel_rate(c, 100000000); },
       kErrPixelRate},
      {"mono16", "rate 0", [](auto c) { return tq5_set_pixel_rate(c, 0); }, kErrPixelRate},
      {"mono8", "rate 80 MHz", [](auto c) { return tq5_set_pixel_rate(c, 80000000); },
       kErrPixelRate},
      {"mono16", "factor 0.46", [](auto c) { return tq5_set_conversion_factor(c, 46); }, 0},
      {"mono16", "factor 0.47", [](auto c) { return tq5_set_conversion_factor(c, 47); },
       kErrConversionFactor},
      {"color", "factor 1.5", [](auto c) { return tq5_set_conversion_factor(c, 150); }, 0},
      {"mono8", "factor 1.5", [](auto c) { return tq5_set_conversion_factor(c, 150); },
       kErrConversionFactor},
      {"mono16", "trigger 3", [](auto c) { return tq5_set_trigger_mode(c, 3); }, 0},
      {"mono16", "trigger 4", [](auto c) { return tq5_set_trigger_mode(c, 4); }, kErrModeValue},
      {"mono8", "trigger 3", [](auto c) { return tq5_set_trigger_mode(c, 3); }, kErrModeValue},
      {"mono8", "trigger 2", [](auto c) { return tq5_set_trigger_mode(c, 2); }, 0},
      {"color", "timestamp 3", [](auto c) { return tq5_set_timestamp_mode(c, 3); }, 0},
      {"color", "timestamp 4", [](auto c) { return tq5_set_timestamp_mode(c, 4); }, kErrModeValue},
      // Without timestamp mode the images are never stamped: the mode is 0 for good.
      {"mono8", "timestamp 1", [](auto c) { return tq5_set_timestamp_mode(c, 1); },
       kErrNotSupported},
      {"mono8", "timestamp 0", [](auto c) { return tq5_set_timestamp_mode(c, 0); }, 0},
      {"mono8", "get timestamp", [&](auto c) { return tq5_get_timestamp_mode(c, &word); }, 0},
      {"color", "acquire 2", [](auto c) { return tq5_set_acquire_mode(c, 2); }, 0},
      {"color", "acquire 3", [](auto c) { return tq5_set_acquire_mode(c, 3); }, kErrModeValue},
      {"color", "acquire 4", [](auto c) { return tq5_set_acquire_mode(c, 4); }, kErrModeValue},
      {"color", "acquire ex", [](auto c) { return tq5_set_acquire_mode_ex(c, 0, 0, nullptr); },
       kErrNotSupported},
      {"mono8", "acquire 0", [](auto c) { return tq5_set_acquire_mode(c, 0); }, kErrNotSupported},
      {"mono16", "acquire ex 4/10",
       [](auto c) { return tq5_set_acquire_mode_ex(c, 4, 10, nullptr); }, 0},
      {"mono16", "acquire ex 4/0", [](auto c) { return tq5_set_acquire_mode_ex(c, 4, 0, nullptr); },
       kErrModeValue},
      {"mono16", "get acquire ex",
       [&](auto c) { return tq5_get_acquire_mode_ex(c, &word, &number, nullptr); }, 0},
      {"mono16", "metadata 1", [](auto c) { return tq5_set_metadata_mode(c, 1, nullptr, nullptr); },
       0},
      {"mono16", "metadata 2", [](auto c) { return tq5_set_metadata_mode(c, 2, nullptr, nullptr); },
       kErrModeValue},
      {"color", "metadata 1", [](auto c) { return tq5_set_metadata_mode(c, 1, nullptr, nullptr); },
       kErrNotSupported},
      {"mono16", "noise 0x101", [](auto c) { return tq5_set_noise_filter_mode(c, 0x101); }, 0},
      {"mono16", "noise 2", [](auto c) { return tq5_set_noise_filter_mode(c, 2); }, kErrModeValue},
      {"camram", "noise 1", [](auto c) { return tq5_set_noise_filter_mode(c, 1); },
       kErrNotSupported},
      {"camram", "double image", [&](auto c) { return tq5_get_double_image_mode(c, &word); }, 0},
      {"mono16", "double image", [&](auto c) { return tq5_get_double_image_mode(c, &word); },
       kErrNotSupported},
      {"camram", "infrared", [&](auto c) { return tq5_get_ir_sensitivity(c, &word); }, 0},
      {"color", "infrared", [&](auto c) { return tq5_get_ir_sensitivity(c, &word); },
       kErrNotSupported},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.call(cameras.at(c.model)), c.result) << c.model << " " << c.what;
  EXPECT_EQ(number, 10u);  // the sequence number read back by "get acquire ex"
  // The pixel-rate query answers a current rate the camera core can decode.
  uint32_t rate = 0;
  // 272250000 is the last rate mono16 accepted in the table. The refused 100 MHz and 0 did not
  // replace it.
  ASSERT_EQ(tq5_get_pixel_rate(cameras.at("mono16"), &rate), 0);
  EXPECT_EQ(rate, 272250000u);
}

TEST_F(SimCameraTest, ResetAndDefaultOptionRestoreTheDocumentedState) {
  TQ5_CAMERA camera = openModel("mono16");
  ASSERT_EQ(tq5_set_delay_exposure(camera, 5, 20, 2, 2), 0);
  ASSERT_EQ(tq5_set_roi(camera, 101, 101, 600, 400), 0);
  ASSERT_EQ(tq5_set_binning(camera, 2 | kAvg, 2 | kAvg), 0);
  ASSERT_EQ(tq5_set_pixel_rate(camera, 272250000), 0);
  ASSERT_EQ(tq5_set_trigger_mode(camera, 2), 0);
  // wSize is filled in before the first get_signal, which receives the structure's size in it.
  SignalSetting line{};
  line.wSize = sizeof line;
  ASSERT_EQ(tq5_get_signal(camera, 0, &line), 0);
  line.wEnabled = 0;
  ASSERT_EQ(tq5_set_signal(camera, 0, &line), 0);

  // Reset restores exposure, delay, region, binning, pixel rate and trigger mode, all changed
  // above.
  ASSERT_EQ(tq5_reset_settings(camera), 0);
  Times t = readTimes(camera);
  EXPECT_EQ(t.exposure, 10000u);  // 10 ms
  EXPECT_EQ(t.exposureBase, 1);
  EXPECT_EQ(t.delay, 0u);
  uint16_t x0, y0, x1, y1, h, v, trigger;
  ASSERT_EQ(tq5_get_roi(camera, &x0, &y0, &x1, &y1), 0);
  EXPECT_EQ((std::array{x0, y0, x1, y1}), (std::array<uint16_t, 4>{1, 1, 2048, 2048}));
  ASSERT_EQ(tq5_get_binning(camera, &h, &v), 0);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(v, 1);
  uint32_t rate = 0;
  ASSERT_EQ(tq5_get_pixel_rate(camera, &rate), 0);
  EXPECT_EQ(rate, 95333333u);  // the first of the description's rates
  ASSERT_EQ(tq5_get_trigger_mode(camera, &trigger), 0);
  EXPECT_EQ(trigger, 0);
  ASSERT_EQ(tq5_get_signal(camera, 0, &line), 0);
  EXPECT_EQ(line.wEnabled, 0);  // signal lines survive a reset ...
  ASSERT_EQ(tq5_set_default_option(camera, 1), 0);
  ASSERT_EQ(tq5_get_signal(camera, 0, &line), 0);
  EXPECT_EQ(line.wEnabled, 1);  // ... but not the default option
  // The default option takes only 0 or 1 here; 2 is refused with kErrModeValue.
  EXPECT_EQ(tq5_set_default_option(camera, 2), kErrModeValue);

  // A reset camera records only once armed again.
  EXPECT_EQ(tq5_set_recording_state(camera, 1), kErrNotArmed);
  ASSERT_EQ(tq5_arm(camera), 0);
  EXPECT_EQ(tq5_set_recording_state(camera, 1), 0);
}

TEST_F(SimCameraTest, PixelFormatParameterChangesTheDescriptionAtArm) {
  TQ5_CAMERA camera = openModel("mono16");
  uint32_t words[4] = {9, 9, 9, 9};
  // The value read first is one that set then refuses, as are 0, 4 and 2; only 16 is taken below.
  ASSERT_EQ(tq5_get_parameter(camera, 1, words, 4), 0);
  EXPECT_EQ((std::array{words[0], words[1], words[2], words[3]}),
            (std::array<uint32_t, 4>{1, 0x11, 0, 0}));
  for (uint32_t refused : {0u, 4u, 0x11u, 2u}) {
    words[0] = refused;
    EXPECT_EQ(tq5_set_parameter(camera, 1, words, 4), kErrParameter) << refused;
  }
  words[0] = 16;
  ASSERT_EQ(tq5_set_parameter(camera, 1, words, 4), 0);
  uint32_t warnings, errors, status;
  ASSERT_EQ(tq5_get_health(camera, &warnings, &errors, &status), 0);
  // Status bit 0x40000000 stays clear after the parameter is set and appears only at the next arm.
  EXPECT_EQ(status & 0x40000000, 0u);  // not before the arm
  ASSERT_EQ(tq5_arm(camera), 0);
  ASSERT_EQ(tq5_get_health(camera, &warnings, &errors, &status), 0);
  EXPECT_NE(status & 0x40000000, 0u);
  // Reading the description after the arm gives the new dynamic resolution of 8 and clears the
  // status bit again. From then on the snapshot also reports 8-bit raw bytes.
  EXPECT_EQ(description(camera).wDynResDESC, 8);
  ASSERT_EQ(tq5_get_health(camera, &warnings, &errors, &status), 0);
  EXPECT_EQ(status & 0x40000000, 0u);  // the caller has read the new description
  auto snapshot = findCamera(camera)->snapshot();
  EXPECT_TRUE(snapshot.rawBytes);
  EXPECT_EQ(snapshot.bitDepth, 8);
  // An arm with nothing changed since the last one leaves the bit clear.
  ASSERT_EQ(tq5_arm(camera), 0);
  ASSERT_EQ(tq5_get_health(camera, &warnings, &errors, &status), 0);
  EXPECT_EQ(status & 0x40000000, 0u);  // unchanged since the last arm

  attach({"color"});
  camera = openFirst();
  // Parameter 1 is refused on color.
  EXPECT_EQ(tq5_get_parameter(camera, 1, words, 4), kErrParameter);
}

TEST_F(SimCameraTest, InfraredModeBringsItsOwnLimits) {
  TQ5_CAMERA camera = openModel("camram");
  uint32_t words[2] = {1, 0};
  // Parameter 2 with value 1 turns on infrared, which get_ir_sensitivity then reports as 1.
  ASSERT_EQ(tq5_set_parameter(camera, 2, words, 2), 0);
  uint16_t ir = 0;
  ASSERT_EQ(tq5_get_ir_sensitivity(camera, &ir), 0);
  EXPECT_EQ(ir, 1);
  // The default delay 0 is below the infrared minimum of 1 us.
  EXPECT_EQ(tq5_arm(camera), kErrDelayRange);
  // With a 1000 ns delay (1 us), exposure is refused at 4989 ns and taken at 4990 ns. 501 ms is
  // above the infrared maximum. The delay now meets the infrared minimum, so the arm that failed
  // before succeeds.
  EXPECT_EQ(tq5_set_delay_exposure(camera, 1000, 4989, 0, 0), kErrExposureRange);
  EXPECT_EQ(tq5_set_delay_exposure(camera, 1000, 4990, 0, 0), 0);
  EXPECT_EQ(tq5_set_delay_exposure(camera, 1000, 501, 0, 2), kErrExposureRange);
  EXPECT_EQ(tq5_arm(camera), 0);
  words[0] = 2;
  // Value 2 for parameter 2 is refused.
  EXPECT_EQ(tq5_set_parameter(camera, 2, words, 2), kErrParameter);
}

TEST_F(SimCameraTest, OnlyExposureAndDelayChangeWhileRecording) {
  // A freshly opened camera here starts recording through the C API without an explicit arm.
  TQ5_CAMERA camera = openModel("color");
  ASSERT_EQ(tq5_set_recording_state(camera, 1), 0);
  uint16_t state = 0;
  ASSERT_EQ(tq5_get_recording_state(camera, &state), 0);
  EXPECT_EQ(state, 1);
  // While recording, region, trigger mode, reset and arm are all refused with kErrBusyRecording.
  // Only delay and exposure are accepted, and the region is taken again once recording stops.
  EXPECT_EQ(tq5_set_roi(camera, 1, 1, 960, 600), kErrBusyRecording);
  EXPECT_EQ(tq5_set_trigger_mode(camera, 1), kErrBusyRecording);
  EXPECT_EQ(tq5_reset_settings(camera), kErrBusyRecording);
  EXPECT_EQ(tq5_arm(camera), kErrBusyRecording);
  EXPECT_EQ(tq5_set_delay_exposure(camera, 0, 20, 0, 1), 0);
  ASSERT_EQ(tq5_set_recording_state(camera, 0), 0);
  EXPECT_EQ(tq5_set_roi(camera, 1, 1, 960, 600), 0);
}

TEST_F(SimCameraTest, FramePeriodIsDelayPlusExposurePlusReadout) {
  TQ5_CAMERA camera = openModel("camram");
  auto sim = findCamera(camera);
  // Full frame at 50 MHz: 1008 x 1008 / 50e6 s readout after 10 ms exposure.
  EXPECT_NEAR(sim->snapshot().framePeriodS, 0.010 + 1008.0 * 1008 / 50e6, 1e-9);
  // Worked numbers: the full frame gives 1008 x 1008 / 50e6 = 0.02032128 s readout. After this
  // change, the delay is 2 ms, the exposure 5 ms, and the region is 504 x 504 (rows 253 to 756,
  // 252 rows from each edge). At 100 MHz the readout is 254016 / 1e8 = 0.00254016 s, so the period
  // is 0.00954016 s.
  ASSERT_EQ(tq5_set_delay_exposure(camera, 2, 5, 2, 2), 0);
  ASSERT_EQ(tq5_set_roi(camera, 1, 253, 504, 756), 0);
  ASSERT_EQ(tq5_set_pixel_rate(camera, 100000000), 0);
  AcquisitionSnapshot s = sim->snapshot();
  EXPECT_NEAR(s.readoutS, 504.0 * 504 / 100e6, 1e-12);
  EXPECT_NEAR(s.framePeriodS, 0.002 + 0.005 + 504.0 * 504 / 100e6, 1e-9);
  uint32_t on[2] = {1, 1};
  ASSERT_EQ(tq5_set_parameter(camera, 3, on, 2), 0);  // double image: two images per frame
  s = sim->snapshot();
  // With double image on, the frame holds two images, so frameHeight becomes 1008 and the readout
  // doubles to 0.00508032 s.
  EXPECT_EQ(s.frameHeight(), 2 * 504);
  EXPECT_NEAR(s.readoutS, 2 * 504.0 * 504 / 100e6, 1e-12);
}

// The camera core's default configuration, call by call, on every model.
TEST_F(SimCameraTest, DefaultConfigurationSequenceSucceedsOnEveryModel) {
  for (const char* model : {"mono16", "color", "mono8", "camram"}) {
    SCOPED_TRACE(model);
    TQ5_CAMERA camera = openModel(model);
    // Models without kCaps1NoCamRam first go through the segment, metadata, storage and camera-RAM
    // calls and an arm, as the core does for such cameras.
    uint32_t caps1 = description(camera).dwGeneralCapsDESC1;
    // state starts at 1, so a query that never writes it fails the check for 0.
    uint16_t state = 1, segment = 0;
    if ((caps1 & kCaps1NoCamRam) == 0) {
      ASSERT_EQ(tq5_get_active_segment(camera, &segment), 0);
      ASSERT_EQ(tq5_get_recording_state(camera, &state), 0);
      ASSERT_EQ(tq5_set_active_segment(camera, segment), 0);
      ASSERT_EQ(tq5_set_metadata_mode(camera, 1, nullptr, nullptr), 0);
      ASSERT_EQ(tq5_set_storage_mode(camera, 0), 0);
      ASSERT_EQ(tq5_set_camram_mode(camera, 1), 0);
      ASSERT_EQ(tq5_arm(camera), 0);
    }
    ASSERT_EQ(tq5_get_recording_state(camera, &state), 0);
    EXPECT_EQ(state, 0);
    ASSERT_EQ(tq5_reset_settings(camera), 0);
    ASSERT_EQ(tq5_set_default_option(camera, 1), 0);
    // Metadata mode is set again only where the description lists it, and the size reported must
    // match ImageMetadata.
    if (caps1 & kCaps1Metadata) {
      uint16_t size = 0, version = 0;
      ASSERT_EQ(tq5_set_metadata_mode(camera, 1, &size, &version), 0);
      EXPECT_EQ(size, sizeof(ImageMetadata));
    }
    ASSERT_EQ(tq5_arm(camera), 0);
    // The 9s show whether get_health writes all three values. After the final arm, all three must
    // be 0.
    uint32_t warnings = 9, errors = 9, status = 9;
    ASSERT_EQ(tq5_get_health(camera, &warnings, &errors, &status), 0);
    EXPECT_EQ(warnings, 0u);
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(status, 0u);
  }
}

}  // namespace
