// Configuration, timing and automatic exposure of a camera on the simulated
// bus: what reaches the camera, and what the core refuses before it does.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "camera/camera.h"
#include "camera/time_base.h"
#include "camera_core_fixture.h"
#include "camera_test_peer.h"
#include "platform/sim/sim_control.h"
#include "support/camera_failure.h"
#include "support/configuration_expect.h"

using qorv::AutoExposureRegion;
using qorv::BinningMode;
using qorv::Camera;
using qorv::Configuration;
using qorv::TimeCount;
using qorv::platform::callCount;
using qorv::platform::injectFault;
using qorv::test::expectSameCameraSettings;

namespace {

// NaN gets its own message from each setter, checked before any range.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reads back what the simulated camera holds, through its handle, rather than the Camera's cached
// view.
class CameraConfigurationTest : public CameraCoreTest {
 protected:
  // The exposure and delay as the camera holds them.
  TimeCount sentExposure() const { return sent().second; }
  TimeCount sentDelay() const { return sent().first; }

 private:
  // tq5_get_delay_exposure yields the delay first, so first is the delay and second the exposure.
  std::pair<TimeCount, TimeCount> sent() const {
    TimeCount delay, exposure;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_EQ(tq5_get_delay_exposure(qorv::CameraTestPeer::handle(*camera_), &delay.count,
                                     &exposure.count, &delay.base, &exposure.base),
              0);
    return {delay, exposure};
  }
};

// Sets every field, then expects the read-back configuration and the time getters to match.
TEST_F(CameraConfigurationTest, ConfigurationRoundTripsThroughTheCamera) {
  Camera& camera = open("mono16");
  Configuration config;
  config.exposure_time_s = 0.02;
  config.delay_time_s = 0.001;
  config.roi = {1, 1, 1024, 512};
  config.timestamp_mode = 2;
  config.pixelrate = 272250000;
  config.conversion_factor = 0.46;
  config.trigger_mode = 1;
  config.acquire_mode = 1;
  config.metadata_mode = 1;
  config.noise_filter_mode = 1;
  config.pixel_format = 1;
  config.binning = {2, 2, BinningMode::average};
  config.auto_exposure = {AutoExposureRegion::center_based, 0.002, 0.05};
  camera.setConfiguration(config);

  const Configuration read = camera.getConfiguration();
  expectSameCameraSettings(read, config);
  EXPECT_EQ(read.auto_exposure, config.auto_exposure);
  EXPECT_DOUBLE_EQ(camera.getExposureTime(), 0.02);
  EXPECT_DOUBLE_EQ(camera.getDelayTime(), 0.001);
}

// A default-constructed Configuration holds keep values, so only the auto exposure changes. No
// camera setter is called, and the camera is armed exactly once.
TEST_F(CameraConfigurationTest, KeepValuesChangeOnlyTheAutoExposureAndArm) {
  Camera& camera = open("mono16");
  const Configuration before = camera.getConfiguration();
  qorv::platform::resetCallCounts();
  Configuration keep;
  keep.auto_exposure = {AutoExposureRegion::full, 0.005, 0.5};
  camera.setConfiguration(keep);

  const Configuration after = camera.getConfiguration();
  expectSameCameraSettings(after, before);
  EXPECT_EQ(after.auto_exposure, keep.auto_exposure);
  EXPECT_EQ(callCount("tq5_arm"), 1u);
  for (const char* setter : {"tq5_set_delay_exposure", "tq5_set_roi", "tq5_set_binning",
                             "tq5_set_trigger_mode", "tq5_set_parameter"})
    EXPECT_EQ(callCount(setter), 0u) << setter;
}

TEST_F(CameraConfigurationTest, RefusesInvalidFieldsWithTheirMessages) {
  struct Case {
    const char* name;
    const char* model;
    std::function<void(Configuration&)> change;
    std::string message;
    uint32_t code;
  };
  // core() is the message the core gives for a check of its own. library() is the text
  // CameraException builds for a code the simulated camera returns.
  const auto core = [](const char* text) { return coreMessage(text); };
  const auto library = [](uint32_t code) {
    return std::string(qorv::CameraException(code).what());
  };
  // Exposure 9.98e-6 is two 10 ns steps under 10 us, so it is refused; one step under is allowed.
  // A conversion factor of 700 is 70000 hundredths, beyond 65535.
  const Case cases[] = {
      // mono16: exposure 10 us to 10 s in steps of 10 ns, delay 0 to 1 s.
      {"exposure below one step under the minimum", "mono16",
       [](Configuration& c) { c.exposure_time_s = 9.98e-6; },
       core("invalid exposure time: smaller than min limit or negative"),
       qorv::kErrInvalidArgument},
      {"negative exposure", "mono16", [](Configuration& c) { c.exposure_time_s = -0.001; },
       core("invalid exposure time: smaller than min limit or negative"),
       qorv::kErrInvalidArgument},
      {"exposure above the maximum", "mono16", [](Configuration& c) { c.exposure_time_s = 10.001; },
       core("invalid exposure time: greater than max limit"), qorv::kErrInvalidArgument},
      {"negative delay", "mono16", [](Configuration& c) { c.delay_time_s = -1e-6; },
       core("invalid delay time: smaller than min limit or negative"), qorv::kErrInvalidArgument},
      {"delay above the maximum", "mono16", [](Configuration& c) { c.delay_time_s = 1.001; },
       core("invalid delay time: greater than max limit"), qorv::kErrInvalidArgument},
      {"conversion factor above 65535", "mono16",
       [](Configuration& c) { c.conversion_factor = 65535.5; },
       core("conversion_factor is out of range"), qorv::kErrInvalidArgument},
      {"negative conversion factor", "mono16", [](Configuration& c) { c.conversion_factor = -1; },
       core("conversion_factor is out of range"), qorv::kErrInvalidArgument},
      {"conversion factor whose hundredths exceed 16 bits", "mono16",
       [](Configuration& c) { c.conversion_factor = 700; },
       core("conversion_factor is out of range"), qorv::kErrInvalidArgument},
      {"roi corner beyond 16 bits", "mono16",
       [](Configuration& c) {
         // 66560 does not fit in 16 bits.
         c.roi = {1, 1, 65536 + 1024, 512};
       },
       core("roi is out of range"), qorv::kErrInvalidArgument},
      {"acquire sequence without a number", "mono16", [](Configuration& c) { c.acquire_mode = 4; },
       core("unspecified value for acquire_sequence_number."), qorv::kErrUnknownValue},
      {"pixel format outside the supported mask", "mono16",
       [](Configuration& c) { c.pixel_format = 4; }, core("unsupported pixelformat flag: 4"),
       qorv::kErrInvalidArgument},
      {"pixel format other than the sensor depth's", "color",
       [](Configuration& c) { c.pixel_format = 1; }, core("unsupported pixelformat flag: 1"),
       qorv::kErrInvalidArgument},
      // Without extended acquire mode the sequence number is not looked at:
      // the camera itself refuses mode 4.
      {"acquire mode the camera does not know", "color",
       [](Configuration& c) { c.acquire_mode = 4; }, library(0x80002016), 0x80002016},
      {"roi off the camera's steps", "color",
       [](Configuration& c) {
         // x0 = 2 is off the color camera's steps. The camera's own code comes back unchanged as
         // the failure's code.
         c.roi = {2, 1, 65, 32};
       },
       library(0x8000200F), 0x8000200F},
  };
  for (const Case& c : cases) {
    Camera& camera = open(c.model);
    Configuration config;
    c.change(config);
    auto failure = cameraFailure([&] { camera.setConfiguration(config); });
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->what(), c.message) << c.name;
    EXPECT_EQ(failure->code(), c.code) << c.name;
  }
}

// Fields are applied in order until one is refused. The delay and trigger mode sent before the
// refused pixel format stay applied, and tq5_arm is never reached.
TEST_F(CameraConfigurationTest, FieldsBeforeARefusalStayAppliedAndTheCameraIsNotArmed) {
  Camera& camera = open("mono16");
  Configuration config;
  config.delay_time_s = 0.002;
  config.trigger_mode = 1;
  config.pixel_format = 4;  // refused, after delay and trigger mode
  qorv::platform::resetCallCounts();
  EXPECT_TRUE(cameraFailure([&] { camera.setConfiguration(config); }));
  EXPECT_EQ(callCount("tq5_arm"), 0u);
  const Configuration read = camera.getConfiguration();
  EXPECT_DOUBLE_EQ(read.delay_time_s, 0.002);
  EXPECT_DOUBLE_EQ(read.exposure_time_s, 0.01);  // kept
  EXPECT_EQ(read.trigger_mode, 1);
}

// 0.0039 s becomes 3900000 in base 0 (ns) and 0.004 s becomes 4000 in base 1 (us). 3.999 s is
// 3999000 us and 4.0 s is 4000 in base 2 (ms), so the switches fall at 4 ms and 4 s.
TEST_F(CameraConfigurationTest, TimesAreSentInTheBaseTheirSizeChooses) {
  Camera& camera = open("mono16");
  struct Case {
    double seconds;
    TimeCount sent;
  };
  const Case cases[] = {
      {0.0039, {3900000, 0}}, {0.004, {4000, 1}},  {3.999, {3999000, 1}},
      {4.0, {4000, 2}},       {10e-6, {10000, 0}},
  };
  for (const Case& c : cases) {
    camera.setExposureTime(c.seconds);
    EXPECT_EQ(sentExposure(), c.sent) << c.seconds;
    EXPECT_DOUBLE_EQ(camera.getExposureTime(), c.seconds);
  }
  // 0.5 s is 500000 us. Setting the delay leaves the last exposure, 10 us = 10000 ns, as it was.
  camera.setDelayTime(0.5);
  EXPECT_EQ(sentDelay(), (TimeCount{500000, 1}));
  EXPECT_EQ(sentExposure(), (TimeCount{10000, 0}));  // kept
}

// 9.99e-6 s is sent as 9990 ns. 9.98e-6 s is refused and leaves that value in place.
TEST_F(CameraConfigurationTest, ExposureMayLieOneStepBelowTheMinimum) {
  Camera& camera = open("mono16");
  camera.setExposureTime(9.99e-6);  // 10 us minimum less one 10 ns step
  EXPECT_EQ(sentExposure(), (TimeCount{9990, 0}));
  auto below = cameraFailure([&] { camera.setExposureTime(9.98e-6); });
  ASSERT_TRUE(below);
  EXPECT_EQ(below->what(),
            coreMessage("invalid exposure time: smaller than min limit or negative"));
  EXPECT_EQ(sentExposure(), (TimeCount{9990, 0}));
}

// Each bad value raises kErrInvalidArgument with its own message, checked NaN first, then min,
// then max. After all of them the camera still holds 10000 us.
TEST_F(CameraConfigurationTest, ExposureAndDelaySettersCheckInOrder) {
  Camera& camera = open("mono16");
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  const Case cases[] = {
      {[&] { camera.setExposureTime(kNaN); }, "invalid exposure time: NaN"},
      {[&] { camera.setExposureTime(20.0); }, "invalid exposure time: greater than max limit"},
      {[&] { camera.setDelayTime(kNaN); }, "invalid delay time: NaN"},
      {[&] { camera.setDelayTime(-0.5); },
       "invalid delay time: smaller than min limit or negative"},
      {[&] { camera.setDelayTime(2.0); }, "invalid delay time: greater than max limit"},
  };
  for (const Case& c : cases) {
    auto failure = cameraFailure(c.call);
    ASSERT_TRUE(failure) << c.message;
    EXPECT_EQ(failure->what(), coreMessage(c.message));
    EXPECT_EQ(failure->code(), qorv::kErrInvalidArgument);
  }
  EXPECT_EQ(sentExposure(), (TimeCount{10000, 1}));  // the default 10 ms, untouched
}

// The configuration leaves the exposure unset, so 0.25 s stays at 250000 us while the delay goes
// out as 3000000 ns.
TEST_F(CameraConfigurationTest, MissingTimeKeepsTheCamerasValue) {
  Camera& camera = open("mono16");
  camera.setExposureTime(0.25);
  Configuration config;
  config.delay_time_s = 0.003;
  camera.setConfiguration(config);
  EXPECT_EQ(sentExposure(), (TimeCount{250000, 1}));
  EXPECT_EQ(sentDelay(), (TimeCount{3000000, 0}));
}

// 682 is 2048 / 3 rounded down, and 1024 is 2048 / 2. The horizontal factor is Binning's second
// member: {1, 3} bins 3 x 1. Keeping it and setting 2 gives 3 x 2.
TEST_F(CameraConfigurationTest, BinningKeepsTheMissingFactorAndMarksAverage) {
  Camera& camera = open("mono16");
  Configuration config;
  config.roi = {1, 1, 682, 1024};  // fits 2048 x 2048 binned by 3 x 1, then by 3 x 2
  config.binning = {1, 3, BinningMode::sum};
  camera.setConfiguration(config);
  Configuration change;
  change.binning = {2, qorv::kKeep16, BinningMode::average};
  camera.setConfiguration(change);

  uint16_t horz = 0, vert = 0;
  ASSERT_EQ(tq5_get_binning(qorv::CameraTestPeer::handle(camera), &horz, &vert), 0);
  // Each factor reads back with 0x1000 added for average mode: 0x1003 is factor 3, and 0x1002 is
  // factor 2.
  EXPECT_EQ(horz, 0x1003);
  EXPECT_EQ(vert, 0x1002);
  EXPECT_EQ(camera.getConfiguration().binning, (qorv::Binning{2, 3, BinningMode::average}));
}

// 1.5 is sent as 150 hundredths and read back as 1.5.
TEST_F(CameraConfigurationTest, ConversionFactorIsSentInHundredths) {
  Camera& camera = open("color");
  Configuration config;
  config.conversion_factor = 1.5;
  camera.setConfiguration(config);
  uint16_t factor = 0;
  ASSERT_EQ(tq5_get_conversion_factor(qorv::CameraTestPeer::handle(camera), &factor), 0);
  EXPECT_EQ(factor, 150);
  EXPECT_DOUBLE_EQ(camera.getConfiguration().conversion_factor, 1.5);
}

// Only code 0x80001020 reads as 0 for the pixel rate and the conversion factor. Any other failure
// code, here 0x80002002, still reaches the caller as the failure's code.
TEST_F(CameraConfigurationTest, UnsupportedRateOrFactorReadsAsZero) {
  Camera& camera = open("mono16");
  injectFault("tq5_get_pixel_rate", static_cast<int32_t>(0x80001020));
  injectFault("tq5_get_conversion_factor", static_cast<int32_t>(0x80001020));
  const Configuration config = camera.getConfiguration();
  EXPECT_EQ(config.pixelrate, 0u);
  EXPECT_DOUBLE_EQ(config.conversion_factor, 0.0);

  injectFault("tq5_get_pixel_rate", static_cast<int32_t>(0x80002002));
  auto failure = cameraFailure([&] { camera.getConfiguration(); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), 0x80002002u);
}

// Refusals come from NaN in either limit, min equal to max, a min two steps under 10 us, or a max
// over 10 s. The edge values 9.99e-6 and 10.0 are accepted and read back.
TEST_F(CameraConfigurationTest, AutoExposureLimitsAreChecked) {
  Camera& camera = open("mono16");
  struct Case {
    double min, max;
    const char* message;
  };
  const Case cases[] = {
      {kNaN, 0.1, "NaN"},
      {0.01, kNaN, "NaN"},
      {0.01, 0.01, "min >= max"},
      {9.98e-6, 0.1, "smaller than min limit or negative"},
      {0.001, 10.5, "greater than max limit"},
  };
  for (const Case& c : cases) {
    auto failure = cameraFailure(
        [&] { camera.configureAutoExposure(AutoExposureRegion::full, c.min, c.max); });
    ASSERT_TRUE(failure) << c.message;
    EXPECT_EQ(
        failure->what(),
        coreMessage(std::string("invalid exposure time limits for auto exposure: ") + c.message));
    EXPECT_EQ(failure->code(), qorv::kErrInvalidArgument);
  }
  camera.configureAutoExposure(AutoExposureRegion::corner_based, 9.99e-6, 10.0);
  EXPECT_EQ(camera.getConfiguration().auto_exposure,
            (qorv::AutoExposureSettings{AutoExposureRegion::corner_based, 9.99e-6, 10.0}));
}

// The default restores 10 ms exposure, the full 2048 x 2048 roi, trigger mode 0 and metadata mode
// 1. It keeps the auto exposure region but pulls the stored limits into range.
TEST_F(CameraConfigurationTest, DefaultConfigurationResetsTheCameraAndFitsTheAutoExposure) {
  Camera& camera = open("mono16");
  Configuration config;
  config.exposure_time_s = 0.5;
  config.roi = {101, 1, 1100, 1000};
  config.trigger_mode = 1;
  // Stored without checks; the default state brings them into the camera's range.
  config.auto_exposure = {AutoExposureRegion::center_based, 1e-9, 100.0};
  camera.setConfiguration(config);

  camera.defaultConfiguration();
  const Configuration read = camera.getConfiguration();
  EXPECT_DOUBLE_EQ(read.exposure_time_s, 0.01);
  EXPECT_EQ(read.roi, (qorv::Roi{1, 1, 2048, 2048}));
  EXPECT_EQ(read.trigger_mode, 0);
  EXPECT_EQ(read.metadata_mode, 1);
  EXPECT_EQ(read.auto_exposure.region, AutoExposureRegion::center_based);
  // 10 us plus one 10 ns step is 10010 ns.
  EXPECT_DOUBLE_EQ(read.auto_exposure.min_exposure_s, 10010e-9);  // minimum plus one step
  EXPECT_DOUBLE_EQ(read.auto_exposure.max_exposure_s, 10.0);
}

TEST_F(CameraConfigurationTest, AutoExposureReachesTheRecorderRegionFirst) {
  Camera& camera = open("camram");  // holds a camera-memory recorder from the start
  qorv::platform::resetCallCounts();
  camera.configureAutoExposure(AutoExposureRegion::full, 0.001, 0.2);
  camera.autoExposureOn();
  // Not recording: the region goes to the recorder now, the rest at record start.
  EXPECT_EQ(callCount("rec_set_auto_exposure_region"), 2u);
  EXPECT_EQ(callCount("rec_set_auto_exposure"), 0u);
  // The configuration already reports the new limits, though rec_set_auto_exposure has not yet
  // been called.
  EXPECT_EQ(camera.getConfiguration().auto_exposure,
            (qorv::AutoExposureSettings{AutoExposureRegion::full, 0.001, 0.2}));
}

}  // namespace
