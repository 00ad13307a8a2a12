// How the GenICam bus maps a device onto the camera access library, tried on
// Aravis's in-process fake camera: identity, description, settings checked
// before they reach the device, and what the bus refuses.

#include "platform/genicam/genicam_mapping.h"

#include <arv.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/genicam/genicam_bus.h"
#include "platform/recorder/frame_source.h"
#include "platform/tq5_buses.h"
#include "support/described_fake_camera.h"

namespace qorv::genicam {
namespace {

namespace tq5 = qorv::genicam::tq5;

// Text that is a decimal number fitting 32 bits becomes that number; anything else becomes an
// FNV-1a hash of the text, so one device keeps one serial.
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
  // A signed parse of "-1" would wrap to 0xFFFFFFFF, and a prefix parse of "12a" would stop at 12;
  // both must hash instead.
  EXPECT_NE(serialNumberOf("-1"), 0xFFFFFFFFu);
  EXPECT_NE(serialNumberOf("12a"), 12u);
}

// The deeper of the mono and Bayer families is recorded, Bayer winning at equal depth, deepest
// first; packed and RGB formats are skipped. bayerMode is the pattern's index in RG, GR, GB, BG
// order, -1 for mono.
TEST(GenicamMappingTest, FormatsMakeAColourOrAMonochromeCamera) {
  struct Case {
    const char* name;
    std::vector<std::string> offered;
    std::vector<std::string> recorded;
    int8_t bayerMode;
  } cases[] = {
      // Aravis's fake camera: Bayer only at 8 bits, Mono16 deeper.
      {"mono deeper",
       {"BayerBG8", "BayerGB8", "BayerGR8", "BayerRG8", "Mono8", "RGB8", "Mono16"},
       {"Mono16", "Mono8"},
       -1},
      {"Bayer deeper", {"Mono8", "BayerGR8", "BayerGR12", "RGB8"}, {"BayerGR12", "BayerGR8"}, 1},
      {"Bayer at equal depth", {"Mono8", "BayerGB8"}, {"BayerGB8"}, 2},
      // One pattern: the deepest offered, the first of RG, GR, GB, BG at a tie.
      {"two patterns", {"BayerRG8", "BayerBG16", "BayerBG8"}, {"BayerBG16", "BayerBG8"}, 3},
      {"four patterns", {"BayerBG8", "BayerGB8", "BayerGR8", "BayerRG8"}, {"BayerRG8"}, 0},
      {"packed and RGB only", {"Mono12Packed", "BayerRG10p", "RGB8"}, {}, -1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const PixelFormat& format : recordedFormats(c.offered)) {
      names.push_back(format.name);
      EXPECT_EQ(format.bayerMode, c.bayerMode) << c.name << " " << format.name;
    }
    EXPECT_EQ(names, c.recorded) << c.name;
  }
  // Camera parameter 1 codes go by depth, whatever the colour.
  const std::vector<PixelFormat> bayer = recordedFormats({"BayerRG16", "BayerRG12", "BayerRG8"});
  ASSERT_EQ(bayer.size(), 3u);
  EXPECT_EQ(bayer[0].code, kPixelFormat16Bit);
  // A 12-bit format gets code 4, between the 16-bit and 8-bit codes.
  EXPECT_EQ(bayer[1].code, 4u);
  EXPECT_EQ(bayer[2].code, kPixelFormat8Bit);
  EXPECT_EQ(bayer[2].bytesPerPixel(), 1);
}

// Input comes first when LineMode offers it; LineSource values follow only when Output is offered
// or LineMode is absent; plain Output stands alone without LineSource. The list stops at four.
TEST(GenicamMappingTest, LineSignalsFollowLineModeAndLineSource) {
  struct Case {
    const char* name;
    std::vector<std::string> modes, sources, signals;
  } cases[] = {
      {"bidirectional",
       {"Input", "Output"},
       {"ExposureActive", "UserOutput0"},
       {"Input", "ExposureActive", "UserOutput0"}},
      {"input only", {"Input"}, {"ExposureActive"}, {"Input"}},
      {"output without LineSource", {"Output"}, {}, {"Output"}},
      {"LineSource without LineMode", {}, {"ExposureActive"}, {"ExposureActive"}},
      {"at most four", {"Input", "Output"}, {"A", "B", "C", "D"}, {"Input", "A", "B", "C"}},
      {"neither", {}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(lineSignals(c.modes, c.sources), c.signals) << c.name;
}

// Each test opens the one fake device named in QORV_GENICAM_DEVICES over the GigE interface;
// startup must precede the open, and TearDown's cleanup pairs with it.
class FakeCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    enableFakeInterface();
    setenv("QORV_GENICAM_DEVICES", "Fake_1", 1);
    ASSERT_EQ(tq5::tq5_startup(), 0);
    OpenRequest request{};
    request.wSize = sizeof(request);
    request.wInterfaceType = kInterfaceGigE;
    ASSERT_EQ(tq5::tq5_open_camera(&camera_, &request), 0);
  }
  void TearDown() override { EXPECT_EQ(tq5::tq5_cleanup(), 0); }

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
  // The serial text "1" is a decimal number, so it maps to 1 itself, not to a hash.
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
  // The minimum is given in nanoseconds and the maximum in milliseconds: 10 us is 10000 ns and 10
  // s is 10000 ms.
  EXPECT_EQ(d.dwMinExposureDESC, 10000u);  // ns
  EXPECT_EQ(d.dwMaxExposureDESC, 10000u);  // ms
  EXPECT_EQ(d.dwMaxDelayDESC, 0u);
  EXPECT_EQ(d.wMaxBinHorzDESC, 16);
  EXPECT_EQ(d.wBinHorzSteppingDESC, 1);
  EXPECT_NE(d.dwGeneralCapsDESC1 & kCaps1NoCamRam, 0u);
  EXPECT_NE(d.dwGeneralCapsDESC1 & kCaps1NoExtExpCtrl, 0u);
  EXPECT_NE(d.dwGeneralCapsDESC3 & kCaps3PixelFormatParameter, 0u);
  uint32_t format[2] = {};
  // Parameter 1 holds two words: the current format code and the mask of all recorded formats,
  // here 16 and 8 bits.
  ASSERT_EQ(tq5::tq5_get_parameter(camera_, 1, format, 2), 0);
  EXPECT_EQ(format[0], kPixelFormat16Bit);
  EXPECT_EQ(format[1], kPixelFormat16Bit | kPixelFormat8Bit);
}

TEST_F(FakeCameraTest, SettingsReachTheDeviceAndReadBack) {
  ASSERT_EQ(tq5::tq5_set_binning(camera_, 2, 1), 0);
  ASSERT_EQ(tq5::tq5_set_roi(camera_, 5, 3, 36, 10), 0);
  ASSERT_EQ(tq5::tq5_set_delay_exposure(camera_, 0, 20, 0, 2), 0);  // 20 ms
  const uint32_t eightBit = kPixelFormat8Bit;
  ASSERT_EQ(tq5::tq5_set_parameter(camera_, 1, &eightBit, 1), 0);
  ASSERT_EQ(tq5::tq5_set_trigger_mode(camera_, 1), 0);
  // Arming applies the settings made above to the device before they are read back.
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
  // Set as 20 in base 2, the exposure comes back as 20000 in base 1, microseconds.
  EXPECT_EQ(exposure, 20000u);  // us
  EXPECT_EQ(exposureBase, 1);
  // The deeper format left: the description follows, and the health says so.
  uint32_t warnings = 0, errors = 0, status = 0;
  ASSERT_EQ(tq5::tq5_get_health(camera_, &warnings, &errors, &status), 0);
  // Switching to 8 bits raises this status bit; reading the description clears it, which the
  // second health query proves, so the order of these calls matters.
  EXPECT_EQ(status, 0x40000000u);
  EXPECT_EQ(description().wDynResDESC, 8);
  ASSERT_EQ(tq5::tq5_get_health(camera_, &warnings, &errors, &status), 0);
  EXPECT_EQ(status, 0u);

  // A reset brings the defaults back.
  ASSERT_EQ(tq5::tq5_reset_settings(camera_), 0);
  ASSERT_EQ(tq5::tq5_get_roi(camera_, &x0, &y0, &x1, &y1), 0);
  EXPECT_EQ((std::array{x0, y0, x1, y1}), (std::array<uint16_t, 4>{1, 1, 2048, 2048}));
  ASSERT_EQ(tq5::tq5_get_trigger_mode(camera_, &trigger), 0);
  EXPECT_EQ(trigger, 0);
}

// Each call runs as the array is built, in order, before any check; the loop then compares the
// returned codes.
TEST_F(FakeCameraTest, RefusesWhatTheDeviceLacksOrWouldNotTake) {
  uint32_t word = 0;
  uint16_t half = 0;
  CamRamInfo info{};
  info.wSize = sizeof(info);
  // Code 4 is the 12-bit format, which this fake camera does not offer.
  const uint32_t mono12 = 4;
  struct Case {
    const char* name;
    int32_t code;
    int32_t expected;
  } cases[] = {
      {"corners out of order", tq5::tq5_set_roi(camera_, 10, 1, 9, 8), platform::kErrRoiOrder},
      {"corner outside", tq5::tq5_set_roi(camera_, 1, 1, 2049, 8), platform::kErrRoiOutside},
      {"binning 17", tq5::tq5_set_binning(camera_, 17, 1), platform::kErrBinning},
      {"average binning", tq5::tq5_set_binning(camera_, 0x1002, 0x1002),
       platform::kErrNotSupported},
      {"exposure 5 us", tq5::tq5_set_delay_exposure(camera_, 0, 5, 0, 1),
       platform::kErrExposureRange},
      {"a delay without TriggerDelay", tq5::tq5_set_delay_exposure(camera_, 1, 100, 1, 1),
       platform::kErrNotSupported},
      {"external exposure control", tq5::tq5_set_trigger_mode(camera_, 3),
       platform::kErrNotSupported},
      {"trigger mode 4", tq5::tq5_set_trigger_mode(camera_, 4), platform::kErrModeValue},
      {"Mono12, not offered", tq5::tq5_set_parameter(camera_, 1, &mono12, 1),
       platform::kErrParameter},
      {"pixel rate", tq5::tq5_get_pixel_rate(camera_, &word), platform::kErrNotSupported},
      {"conversion factor", tq5::tq5_get_conversion_factor(camera_, &half),
       platform::kErrNotSupported},
      {"camera memory", tq5::tq5_get_camram_info(camera_, &info), platform::kErrNotSupported},
      {"active segment", tq5::tq5_set_active_segment(camera_, 1), platform::kErrNotSupported},
      {"a second open",
       [] {
         OpenRequest request{};
         request.wSize = sizeof(request);
         request.wInterfaceType = kInterfaceGigE;
         TQ5_CAMERA other = nullptr;
         // While camera_ holds the device, a second open finds no camera and reports kErrNoCamera.
         return tq5::tq5_open_camera(&other, &request);
       }(),
       platform::kErrNoCamera},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.name;
  // None of them changed the device.
  uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, horz = 0, vert = 0;
  ASSERT_EQ(tq5::tq5_get_roi(camera_, &x0, &y0, &x1, &y1), 0);
  // The region and binning are still the defaults, so each refused call left the device as it was.
  EXPECT_EQ((std::array{x0, y0, x1, y1}), (std::array<uint16_t, 4>{1, 1, 2048, 2048}));
  ASSERT_EQ(tq5::tq5_get_binning(camera_, &horz, &vert), 0);
  EXPECT_EQ(horz, 1);
}

// The described camera's file must be named before the base SetUp opens the device, and cleared
// only after the base TearDown closes it.
class DescribedFakeCameraTest : public FakeCameraTest {
 protected:
  void SetUp() override {
    path_ = test::describedFakeCamera();
    ASSERT_FALSE(path_.empty()) << "the fake camera's description has changed";
    arv_set_fake_camera_genicam_filename(path_.c_str());
    FakeCameraTest::SetUp();
  }
  void TearDown() override {
    FakeCameraTest::TearDown();
    arv_set_fake_camera_genicam_filename(nullptr);
    std::filesystem::remove(path_);
  }

  std::string path_;
};

// RGGB is taken as the sensor pattern. Regions must start on even 0-based rows and columns, so x0
// = 2 counted from 1 is refused and (3, 5) is accepted.
TEST_F(DescribedFakeCameraTest, BayerCameraIsAColourCameraOfItsPattern) {
  // Four 8-bit patterns offered: RGGB, the first, as the sensor's; a region
  // starts on even rows and columns so that the pattern holds for it.
  const QORV_Description d = description();
  EXPECT_EQ(d.wSensorTypeDESC, 1);
  EXPECT_EQ(d.wColorPatternDESC, 1);
  EXPECT_EQ(d.wDynResDESC, 8);
  EXPECT_EQ(d.wRoiHorStepsDESC, 2);
  EXPECT_EQ(d.wRoiVertStepsDESC, 2);
  // Only the one Bayer format is recorded, so the pixel-format parameter is not offered.
  EXPECT_EQ(d.dwGeneralCapsDESC3 & kCaps3PixelFormatParameter, 0u);  // one format
  EXPECT_EQ(tq5::tq5_set_roi(camera_, 2, 1, 33, 8), platform::kErrRoiStep);
  ASSERT_EQ(tq5::tq5_set_roi(camera_, 3, 5, 34, 12), 0);
  ASSERT_EQ(tq5::tq5_arm(camera_), 0);

  // What a recording takes: a Bayer mosaic at phase 1, one byte a pixel.
  const platform::AcquisitionSnapshot s = GenicamBus::instance().find(camera_)->snapshot();
  EXPECT_TRUE(s.color);
  EXPECT_EQ(s.bayerPhase, 1);
  EXPECT_TRUE(s.rawBytes);
  EXPECT_EQ((std::array{s.roiX0, s.roiY0, s.roiX1, s.roiY1}),
            (std::array<uint16_t, 4>{3, 5, 34, 12}));
}

TEST_F(DescribedFakeCameraTest, TemperatureTravelsInTheMetadataBlock) {
  EXPECT_NE(description().dwGeneralCapsDESC1 & kCaps1Metadata, 0u);
  // mode starts at 9 so that reading 0 proves the call wrote it.
  uint16_t mode = 9, size = 0, version = 0;
  ASSERT_EQ(tq5::tq5_get_metadata_mode(camera_, &mode, &size, &version), 0);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(size, sizeof(ImageMetadata));
  // Mode 2 is out of range and refused; mode 1 turns the block on.
  EXPECT_EQ(tq5::tq5_set_metadata_mode(camera_, 2, &size, &version), platform::kErrModeValue);
  ASSERT_EQ(tq5::tq5_set_metadata_mode(camera_, 1, &size, &version), 0);
  ASSERT_EQ(tq5::tq5_arm(camera_), 0);
  // The sensor's place, rounded: 42.4 degrees.
  const platform::AcquisitionSnapshot s = GenicamBus::instance().find(camera_)->snapshot();
  EXPECT_EQ(s.metadataMode, 1);
  // The described temperature 42.4 is rounded to 42.
  EXPECT_EQ(s.sensorTemperature, 42);
}

TEST_F(DescribedFakeCameraTest, SignalLinesAreConfiguredThroughLineFeatures) {
  EXPECT_NE(description().dwGeneralCapsDESC1 & kCaps1HwioSignals, 0u);
  uint16_t count = 0;
  ASSERT_EQ(tq5::tq5_get_signal_count(camera_, &count), 0);
  ASSERT_EQ(count, 2);
  SignalDescription line{};
  line.wSize = sizeof(line);
  ASSERT_EQ(tq5::tq5_get_signal_description(camera_, 1, &line), 0);
  EXPECT_EQ(line.wSignalDefinitions, 3);
  EXPECT_STREQ(line.strSignalName[0], "Input");
  EXPECT_STREQ(line.strSignalName[2], "UserOutput0");
  EXPECT_EQ(line.wSignalPolarity, 0xF);

  // Line 1 an inverted output of UserOutput0; line 0 stays an input.
  SignalSetting setting{};
  setting.wSize = sizeof(setting);
  ASSERT_EQ(tq5::tq5_get_signal(camera_, 1, &setting), 0);
  EXPECT_EQ(setting.wSelected, 0);  // Input, the registers' first value
  // Index 2 selects UserOutput0 and polarity 0x2 inverts it.
  setting.wSelected = 2;
  setting.wPolarity = 0x2;
  ASSERT_EQ(tq5::tq5_set_signal(camera_, 1, &setting), 0);
  SignalSetting read{};
  read.wSize = sizeof(read);
  ASSERT_EQ(tq5::tq5_get_signal(camera_, 1, &read), 0);
  EXPECT_EQ(read.wSelected, 2);
  EXPECT_EQ(read.wPolarity, 0x2);
  ASSERT_EQ(tq5::tq5_get_signal(camera_, 0, &read), 0);
  EXPECT_EQ(read.wSelected, 0);
  EXPECT_EQ(read.wPolarity, 0x1);

  // What GenICam lines have no feature for, and values out of range.
  struct Case {
    const char* name;
    void (*change)(SignalSetting&);
    int32_t expected;
  } cases[] = {
      {"switched off", [](SignalSetting& s) { s.wEnabled = 0; }, platform::kErrNotSupported},
      {"a filter", [](SignalSetting& s) { s.wFilterSetting = 2; }, platform::kErrNotSupported},
      {"a timing", [](SignalSetting& s) { s.dwParameter[1] = 1; }, platform::kErrNotSupported},
      {"two polarities", [](SignalSetting& s) { s.wPolarity = 0x3; }, platform::kErrSignalSetting},
      {"a fourth signal", [](SignalSetting& s) { s.wSelected = 3; }, platform::kErrSignalSetting},
  };
  // Each case copies the accepted setting and changes one field, so the refusal is caused by that
  // field alone.
  for (const Case& c : cases) {
    SignalSetting changed = setting;
    c.change(changed);
    EXPECT_EQ(tq5::tq5_set_signal(camera_, 1, &changed), c.expected) << c.name;
  }
  EXPECT_EQ(tq5::tq5_set_signal(camera_, 2, &setting), platform::kErrSignalIndex);
}

TEST_F(FakeCameraTest, WithoutLinesOrTemperatureTheirCallsAreRefused) {
  const QORV_Description d = description();
  EXPECT_EQ(d.dwGeneralCapsDESC1 & (kCaps1Metadata | kCaps1HwioSignals), 0u);
  // Sensor type 0 is monochrome: Mono16 is deeper than the 8-bit Bayer formats.
  EXPECT_EQ(d.wSensorTypeDESC, 0);  // Mono16 deeper than its 8-bit Bayer formats
  // count starts at 9 so that reading 0 proves the call wrote it.
  uint16_t mode = 0, count = 9;
  EXPECT_EQ(tq5::tq5_get_metadata_mode(camera_, &mode, nullptr, nullptr),
            platform::kErrNotSupported);
  EXPECT_EQ(tq5::tq5_set_metadata_mode(camera_, 1, nullptr, nullptr), platform::kErrNotSupported);
  ASSERT_EQ(tq5::tq5_get_signal_count(camera_, &count), 0);
  EXPECT_EQ(count, 0);
  SignalSetting setting{};
  setting.wSize = sizeof(setting);
  // With no lines, even index 0 is refused.
  EXPECT_EQ(tq5::tq5_get_signal(camera_, 0, &setting), platform::kErrSignalIndex);
}

}  // namespace
}  // namespace qorv::genicam
