// How the GenICam bus maps a device onto the camera access library, tried on
// Aravis's in-process fake camera: identity, description, settings checked
// before they reach the device, and what the bus refuses.

#include "platform/genicam/genicam_mapping.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "platform/error_codes.h"
#include "platform/genicam/genicam_bus.h"
#include "platform/tq5_buses.h"

namespace qorv::genicam {
namespace {

namespace tq5 = qorv::genicam::tq5;

// serialNumberOf reads the text as a number only when it is an unsigned decimal that fits 32 bits,
// so 4294967295 is the largest accepted. Any other text gets its FNV-1a hash, so the same text
// always gives the same serial.
TEST(GenicamMappingTest, SerialNumberIsTheDecimalNumberOrAStableHash) {
  struct Case {
    const char* text;
    uint32_t serial;
  } cases[] = {
      {"12345", 12345},
      {"4294967295", 4294967295u},
      // Not decimal numbers that fit 32 bits: FNV-1a of the text (reference values).
      {"a", 0xE40C292Cu},
      {"foobar", 0xBF9CF968u},
  };
  for (const Case& c : cases) EXPECT_EQ(serialNumberOf(c.text), c.serial) << c.text;
  // One past 32 bits, a sign or a trailing letter make it a text, not a
  // wrapped or partly read number.
  EXPECT_NE(serialNumberOf("4294967296"), 0u);
  EXPECT_NE(serialNumberOf("-1"), 0xFFFFFFFFu);
  EXPECT_NE(serialNumberOf("12a"), 12u);
}

class FakeCameraTest : public ::testing::Test {
 protected:
  // The fake interface and QORV_GENICAM_DEVICES are set before tq5_startup and the open, because
  // every test needs to reach the fake camera through them.
  void SetUp() override {
    enableFakeInterface();
    // Overwrite flag 1 replaces any value already in the process environment.
    setenv("QORV_GENICAM_DEVICES", "Fake_1", 1);
    ASSERT_EQ(tq5::tq5_startup(), 0);
    OpenRequest request{};
    // Each structure passed to the tq5 calls carries its own size in wSize, set before the call.
    request.wSize = sizeof(request);
    request.wInterfaceType = kInterfaceGigE;
    ASSERT_EQ(tq5::tq5_open_camera(&camera_, &request), 0);
  }
  // Pairs with tq5_startup in SetUp. A failing cleanup fails the test that just ran.
  void TearDown() override { EXPECT_EQ(tq5::tq5_cleanup(), 0); }

  // Fetches a new description on each call, so later calls see changes made by settings since the
  // last one.
  QORV_Description description() {
    QORV_Description d{};
    d.wSize = sizeof(d);
    EXPECT_EQ(tq5::tq5_get_description(camera_, &d), 0);
    return d;
  }

  TQ5_CAMERA camera_ = nullptr;
};

TEST_F(FakeCameraTest, IdentityAndDescriptionComeFromTheDevice) {
  CameraTypeInfo type{};
  type.wSize = sizeof(type);
  ASSERT_EQ(tq5::tq5_get_camera_type(camera_, &type), 0);
  EXPECT_EQ(type.dwSerialNumber, 1u);  // the fake camera's serial "1"
  EXPECT_EQ(type.wInterfaceType, kInterfaceGigE);
  char name[32] = {};
  ASSERT_EQ(tq5::tq5_get_camera_name(camera_, name, sizeof(name)), 0);
  EXPECT_STREQ(name, "Fake");

  // 2048 x 2048, any size from 1 pixel in steps of 1, exposure 10 us to 10 s,
  // binning 1 to 16, Mono16 and Mono8 among its formats, no trigger delay.
  const QORV_Description d = description();
  EXPECT_EQ(d.wMaxHorzResStdDESC, 2048);
  EXPECT_EQ(d.wMaxVertResStdDESC, 2048);
  EXPECT_EQ(d.wMinSizeHorzDESC, 1);
  EXPECT_EQ(d.wRoiHorStepsDESC, 1);
  EXPECT_EQ(d.wDynResDESC, 16);
  EXPECT_EQ(d.dwMinExposureDESC, 10000u);  // ns
  EXPECT_EQ(d.dwMaxExposureDESC, 10000u);  // ms
  EXPECT_EQ(d.dwMaxDelayDESC, 0u);
  EXPECT_EQ(d.wMaxBinHorzDESC, 16);
  EXPECT_EQ(d.wBinHorzSteppingDESC, 1);
  // Capability bits are tested by mask, so other bits in the same words may be set too.
  EXPECT_NE(d.dwGeneralCapsDESC1 & kCaps1NoCamRam, 0u);
  EXPECT_NE(d.dwGeneralCapsDESC1 & kCaps1NoExtExpCtrl, 0u);
  EXPECT_NE(d.dwGeneralCapsDESC3 & kCaps3PixelFormatParameter, 0u);
  uint32_t format[2] = {};
  // Parameter 1 is read as two words. The test expects the current pixel format first, then the
  // set of formats offered.
  ASSERT_EQ(tq5::tq5_get_parameter(camera_, 1, format, 2), 0);
  EXPECT_EQ(format[0], kPixelFormat16Bit);
  EXPECT_EQ(format[1], kPixelFormat16Bit | kPixelFormat8Bit);
}

TEST_F(FakeCameraTest, SettingsReachTheDeviceAndReadBack) {
  // ROI corners are inclusive and start at 1, as the reset default of 1,1 to 2048,2048 shows. Here
  // 5 to 36 is 32 pixels wide and 3 to 10 is 8 rows.
  ASSERT_EQ(tq5::tq5_set_binning(camera_, 2, 1), 0);
  ASSERT_EQ(tq5::tq5_set_roi(camera_, 5, 3, 36, 10), 0);
  // Delay 0 in base 0 and exposure 20 in base 2 mean 20 ms. It is read back below as 20000 in base
  // 1, that is, rescaled to microseconds.
  ASSERT_EQ(tq5::tq5_set_delay_exposure(camera_, 0, 20, 0, 2), 0);  // 20 ms
  const uint32_t eightBit = kPixelFormat8Bit;
  ASSERT_EQ(tq5::tq5_set_parameter(camera_, 1, &eightBit, 1), 0);
  ASSERT_EQ(tq5::tq5_set_trigger_mode(camera_, 1), 0);
  // Arm comes after every setting and before any read-back.
  ASSERT_EQ(tq5::tq5_arm(camera_), 0);

  uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, horz = 0, vert = 0, trigger = 0;
  ASSERT_EQ(tq5::tq5_get_roi(camera_, &x0, &y0, &x1, &y1), 0);
  EXPECT_EQ((std::array{x0, y0, x1, y1}), (std::array<uint16_t, 4>{5, 3, 36, 10}));
  ASSERT_EQ(tq5::tq5_get_binning(camera_, &horz, &vert), 0);
  EXPECT_EQ(horz, 2);
  EXPECT_EQ(vert, 1);
  ASSERT_EQ(tq5::tq5_get_trigger_mode(camera_, &trigger), 0);
  EXPECT_EQ(trigger, 1);
  uint32_t delay = 0, exposure = 0;
  uint16_t delayBase = 0, exposureBase = 0;
  ASSERT_EQ(tq5::tq5_get_delay_exposure(camera_, &delay, &exposure, &delayBase, &exposureBase), 0);
  EXPECT_EQ(exposure, 20000u);  // us
  EXPECT_EQ(exposureBase, 1);
  // The deeper format left: the description follows, and the health says so.
  uint32_t warnings = 0, errors = 0, status = 0;
  // The first health read after the format change reports status 0x40000000. Reading the
  // description clears it, so the second read reports 0.
  ASSERT_EQ(tq5::tq5_get_health(camera_, &warnings, &errors, &status), 0);
  EXPECT_EQ(status, 0x40000000u);
  EXPECT_EQ(description().wDynResDESC, 8);
  ASSERT_EQ(tq5::tq5_get_health(camera_, &warnings, &errors, &status), 0);
  EXPECT_EQ(status, 0u);

  // A reset brings the defaults back.
  ASSERT_EQ(tq5::tq5_reset_settings(camera_), 0);
  // After the reset, the ROI is the full 2048 × 2048 sensor again and the trigger mode is back to
  // 0.
  ASSERT_EQ(tq5::tq5_get_roi(camera_, &x0, &y0, &x1, &y1), 0);
  EXPECT_EQ((std::array{x0, y0, x1, y1}), (std::array<uint16_t, 4>{1, 1, 2048, 2048}));
  ASSERT_EQ(tq5::tq5_get_trigger_mode(camera_, &trigger), 0);
  EXPECT_EQ(trigger, 0);
}

TEST_F(FakeCameraTest, RefusesWhatTheDeviceLacksOrWouldNotTake) {
  uint32_t word = 0;
  uint16_t half = 0;
  CamRamInfo info{};
  info.wSize = sizeof(info);
  const uint32_t mono12 = 4;
  // All the calls run while the array is built, in order, before any check. The checks after the
  // loop then show that none of them moved the ROI or the binning.
  struct Case {
    const char* name;
    int32_t code;
    int32_t expected;
  } cases[] = {
      {"corners out of order", tq5::tq5_set_roi(camera_, 10, 1, 9, 8), sim::kErrRoiOrder},
      {"corner outside", tq5::tq5_set_roi(camera_, 1, 1, 2049, 8), sim::kErrRoiOutside},
      {"binning 17", tq5::tq5_set_binning(camera_, 17, 1), sim::kErrBinning},
      {"average binning", tq5::tq5_set_binning(camera_, 0x1002, 0x1002), sim::kErrNotSupported},
      {"exposure 5 us", tq5::tq5_set_delay_exposure(camera_, 0, 5, 0, 1), sim::kErrExposureRange},
      {"a delay without TriggerDelay", tq5::tq5_set_delay_exposure(camera_, 1, 100, 1, 1),
       sim::kErrNotSupported},
      {"external exposure control", tq5::tq5_set_trigger_mode(camera_, 3), sim::kErrNotSupported},
      {"trigger mode 4", tq5::tq5_set_trigger_mode(camera_, 4), sim::kErrModeValue},
      {"Mono12, not offered", tq5::tq5_set_parameter(camera_, 1, &mono12, 1), sim::kErrParameter},
      {"pixel rate", tq5::tq5_get_pixel_rate(camera_, &word), sim::kErrNotSupported},
      {"conversion factor", tq5::tq5_get_conversion_factor(camera_, &half), sim::kErrNotSupported},
      {"camera memory", tq5::tq5_get_camram_info(camera_, &info), sim::kErrNotSupported},
      {"active segment", tq5::tq5_set_active_segment(camera_, 1), sim::kErrNotSupported},
      {"a second open",
       [] {
         // The fake camera is already open through camera_, so a second open finds no device and
         // must report kErrNoCamera.
         OpenRequest request{};
         request.wSize = sizeof(request);
         request.wInterfaceType = kInterfaceGigE;
         TQ5_CAMERA other = nullptr;
         return tq5::tq5_open_camera(&other, &request);
       }(),
       sim::kErrNoCamera},
  };
  // Each code is compared on its own, so one wrong code does not hide the others.
  for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.name;
  // None of them changed the device.
  uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, horz = 0, vert = 0;
  // The ROI and binning are still the defaults, although the ROI and binning cases above tried to
  // change them.
  ASSERT_EQ(tq5::tq5_get_roi(camera_, &x0, &y0, &x1, &y1), 0);
  EXPECT_EQ((std::array{x0, y0, x1, y1}), (std::array<uint16_t, 4>{1, 1, 2048, 2048}));
  ASSERT_EQ(tq5::tq5_get_binning(camera_, &horz, &vert), 0);
  EXPECT_EQ(horz, 1);
}

}  // namespace
}  // namespace qorv::genicam
