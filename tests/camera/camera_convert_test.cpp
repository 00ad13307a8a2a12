// Conversion settings of monochrome and colour cameras on the simulated bus:
// convert controls and their converters, LUT files, white balance, the seeded
// display range and the colour mode of a crop.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "camera/camera.h"
#include "camera/conversion_rules.h"
#include "camera_core_fixture.h"
#include "camera_test_peer.h"
#include "platform/sim/sim_control.h"
#include "support/camera_failure.h"
#include "support/camera_refusal.h"
#include "support/temporary_directory.h"

using qorv::Camera;
using qorv::ConvertControl;
using qorv::ConvertControlColor;
using qorv::ConvertControlMono;
using qorv::ConvertControlPseudoColor;
using qorv::DataFormat;
using qorv::Image;
using qorv::RawFormat;
using qorv::Roi;
using qorv::platform::callCount;

namespace {

// Marks a format that getConvertControl must refuse; any other value in a case is the variant
// index the returned control must hold.
constexpr int kNone = -1;

// Adds nothing to CameraCoreTest; it groups the conversion tests under one name and is the base of
// CameraLutTest.
class CameraConvertTest : public CameraCoreTest {
 protected:
};

// Call counts are reset before each open, so conv_create counts only the converters made while
// opening that model: two for mono16, three for color. Every listed format then either is refused
// with kErrInvalidArgument or returns a control with the expected variant index and a gamma of
// 1.0. Mono16 and CompressedMono8 are refused on both models.
TEST_F(CameraConvertTest, EachCameraConvertsTheFormatsOfItsSensor) {
  struct Case {
    const char* model;
    uint64_t converters;
    // On mono16 the colour formats hold index 2, the alternative later tests read with
    // std::get<ConvertControlPseudoColor>. On color they hold index 1, the alternative read as
    // ConvertControlColor.
    int mono8, bgr8, bgra8, rgb8, rgba8, bgr16, rgb16;  // alternative index, or kNone
  };
  const Case cases[] = {
      {"mono16", 2, 0, 2, 2, 2, 2, kNone, kNone},
      {"color", 3, 0, 1, 1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    qorv::platform::resetCallCounts();
    Camera& camera = open(c.model);
    EXPECT_EQ(callCount("conv_create"), c.converters) << c.model;
    const std::pair<DataFormat, int> formats[] = {
        {DataFormat::Mono8, c.mono8},         {DataFormat::BGR8, c.bgr8},
        {DataFormat::BGRA8, c.bgra8},         {DataFormat::RGB8, c.rgb8},
        {DataFormat::RGBA8, c.rgba8},         {DataFormat::BGR16, c.bgr16},
        {DataFormat::RGB16, c.rgb16},         {DataFormat::Mono16, kNone},
        {DataFormat::CompressedMono8, kNone},
    };
    for (auto [format, alternative] : formats) {
      // Puts the model and the numeric format into any failure, since one loop covers eighteen
      // checks.
      SCOPED_TRACE(std::string(c.model) + " format " + std::to_string(static_cast<int>(format)));
      if (alternative == kNone) {
        expectCameraRefusal([&] { camera.getConvertControl(format); },
                            "Data format is not supported by the camera!",
                            qorv::kErrInvalidArgument);
        continue;
      }
      const ConvertControl control = camera.getConvertControl(format);
      EXPECT_EQ(static_cast<int>(control.index()), alternative);
      // std::visit reaches the gamma field of whichever alternative is held, so one lambda checks
      // every kind of control returned.
      std::visit([](const auto& settings) { EXPECT_DOUBLE_EQ(settings.gamma, 1.0); }, control);
    }
  }
}

// Every field set through setConvertControl must come back equal from getConvertControl, both for
// a Mono8 control and for a colour control on BGR16.
TEST_F(CameraConvertTest, ControlsReadBackFromTheirConverter) {
  Camera& camera = open("color");
  ConvertControlMono mono;
  mono.gamma = 1.5;
  mono.contrast = 10;
  mono.auto_minmax = false;
  mono.min_limit = 100;
  mono.max_limit = 3000;
  mono.sharpen = false;
  camera.setConvertControl(DataFormat::Mono8, mono);
  EXPECT_EQ(std::get<ConvertControlMono>(camera.getConvertControl(DataFormat::Mono8)), mono);

  ConvertControlColor color;
  color.gamma = 0.8;
  color.auto_minmax = false;
  color.min_limit = 10;
  color.max_limit = 30000;  // a 16-bit output is not bounded by the white balance
  color.color_temperature = 4000;
  color.color_tint = 5;
  color.color_saturation = 20;
  color.color_vibrance = -10;
  color.qorv_debayer_algorithm = true;
  camera.setConvertControl(DataFormat::BGR16, color);
  EXPECT_EQ(std::get<ConvertControlColor>(camera.getConvertControl(DataFormat::BGR16)), color);
  // RGB16 converts with the BGR16 converter, so it reports its settings.
  const auto rgb16 = std::get<ConvertControlColor>(camera.getConvertControl(DataFormat::RGB16));
  EXPECT_DOUBLE_EQ(rgb16.gamma, 0.8);
  EXPECT_EQ(rgb16.color_temperature, 4000);
}

// On mono16, Mono8 takes only a mono control and BGR8 only a pseudo-colour control, so a colour
// struct is refused as not fitting. Mono16 and BGR16 have no control on this camera, so they are
// refused for the format itself, whatever struct is passed.
TEST_F(CameraConvertTest, RefusesControlsThatDoNotFitTheFormat) {
  Camera& camera = open("mono16");
  expectCameraRefusal([&] { camera.setConvertControl(DataFormat::Mono8, ConvertControlColor{}); },
                      "ConvertControl struct does not fit to the DataFormat!",
                      qorv::kErrInvalidArgument);
  expectCameraRefusal([&] { camera.setConvertControl(DataFormat::BGR8, ConvertControlColor{}); },
                      "ConvertControl struct does not fit to the DataFormat!",
                      qorv::kErrInvalidArgument);
  expectCameraRefusal([&] { camera.setConvertControl(DataFormat::Mono16, ConvertControlMono{}); },
                      "DataFormat is not valid for this camera type!", qorv::kErrInvalidArgument);
  expectCameraRefusal([&] { camera.setConvertControl(DataFormat::BGR16, ConvertControlColor{}); },
                      "DataFormat is not valid for this camera type!", qorv::kErrInvalidArgument);
}

// The type comes from the fourth character of the extension, counting the dot: '1' gives 3, '2'
// gives 2 and '4' gives 0. Anything else gives 1, including '3', a letter, a too short extension
// or no extension at all. The a.b/lut.lt1x case shows that the dot in the directory is ignored and
// that characters past the fourth do not matter.
TEST(LutType, FollowsTheFourthCharacterOfTheExtension) {
  struct Case {
    const char* file;
    int32_t type;
  };
  const Case cases[] = {
      {"lut.lt1", 3}, {"lut.lt2", 2}, {"lut.lt4", 0},      {"lut.lta", 1},
      {"lut.lt", 1},  {"lut", 1},     {"a.b/lut.lt1x", 3}, {"lut.lt3", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(qorv::lutTypeOf(c.file), c.type) << c.file;
}

// Writes LUT files into a temporary directory that lasts as long as each test; write returns the
// path of the written file.
class CameraLutTest : public CameraConvertTest {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& content) {
    return directory_.write(name, content);
  }

  const qorv::test::TemporaryDirectory directory_{"qorv_lut_test"};
};

// Each type is loaded through setConvertControl on BGR8, which holds the pseudo-colour control on
// mono16. The binary sizes grow two and four times with the entry width, so the three binary files
// hold the same number of entries. The .lta file shows that a letter in the fourth place is still
// read as text, like .txt.
TEST_F(CameraLutTest, LoadsEachLutTypeByItsExtension) {
  Camera& camera = open("mono16");
  const std::filesystem::path files[] = {
      write("map.lt1", std::string(768, '\x40')),   // 8-bit entries
      write("map.lt2", std::string(1536, '\x40')),  // 16-bit entries
      write("map.lt4", std::string(3072, '\0')),    // float entries
      write("map.txt", "0 0 0\n255 128 0\n"),       // text
      write("map.lta", "0 0 0\n255 255 255\n"),     // text: letter in the fourth place
  };
  for (const auto& file : files) {
    ConvertControlPseudoColor control;
    control.lut_file = file;
    // A false result from cameraFailure means the call threw no failure, so each load must
    // succeed.
    EXPECT_FALSE(cameraFailure([&] { camera.setConvertControl(DataFormat::BGR8, control); }))
        << file;
  }
  // 8-bit content under the 16-bit extension: the library refuses it as type 2.
  ConvertControlPseudoColor mismatched;
  // This has half the bytes a type 2 file needs, since type 2 entries are twice as wide as type 1
  // entries.
  mismatched.lut_file = write("short.lt2", std::string(768, '\x40'));
  auto failure = cameraFailure([&] { camera.setConvertControl(DataFormat::BGR8, mismatched); });
  ASSERT_TRUE(failure);
  // Only the bits above the low twelve are compared, so any library code that shares those upper
  // bits passes; the failure's message is printed if it does not.
  EXPECT_EQ(failure->code() & 0xFFFFF000u, 0x8000A000u) << failure->what();  // the converter's

  // A path that does not exist is refused with its own code, kErrLutFileMissing, rather than a
  // library code.
  mismatched.lut_file = directory_ / "missing.lt1";
  expectCameraRefusal([&] { camera.setConvertControl(DataFormat::BGR8, mismatched); },
                      "LUT file does not exist!", qorv::kErrLutFileMissing);
}

// loadLut writes the path into the pseudo-colour control of the format, where getConvertControl
// reads it back unchanged. Mono8 on mono16 holds a mono control, so it is refused with a different
// message than Mono16, which has no control at all.
TEST_F(CameraLutTest, LoadLutStoresTheFileInThePseudoColourControl) {
  Camera& camera = open("mono16");
  const auto file = write("map.lt1", std::string(768, '\x10'));
  camera.loadLut(DataFormat::RGBA8, file);
  EXPECT_EQ(
      std::get<ConvertControlPseudoColor>(camera.getConvertControl(DataFormat::RGBA8)).lut_file,
      file);
  expectCameraRefusal([&] { camera.loadLut(DataFormat::Mono8, file); },
                      "ConvertControlPseudoColor is not assigned to specified DataFormat!",
                      qorv::kErrInvalidArgument);
  expectCameraRefusal([&] { camera.loadLut(DataFormat::Mono16, file); },
                      "Data format is not supported by the camera!", qorv::kErrInvalidArgument);
}

// Counts are reset after opening, so the two zero counts show that the refusal comes before the
// camera reads converter settings or loads the file.
TEST_F(CameraLutTest, ColourCamerasRefuseLutsBeforeAnyLookUp) {
  Camera& camera = open("color");
  qorv::platform::resetCallCounts();
  expectCameraRefusal(
      [&] { camera.loadLut(DataFormat::BGR8, write("map.lt1", std::string(768, 0))); },
      "Pseudo color not supported for color cameras!", qorv::kErrFeatureMissing);
  EXPECT_EQ(callCount("conv_get_settings"), 0u);
  EXPECT_EQ(callCount("conv_load_lut"), 0u);
}

// The expected bound is computed apart from the camera: 4095 divided by the largest of the three
// gains at 3200 K with no tint, truncated. With a largest gain of 1.25, upper would be 3276. Both
// 8-bit colour formats clamp max_limit to this bound, while BGR16 keeps the requested 4095.
TEST_F(CameraConvertTest, WhiteBalanceBoundsTheEightBitColourRange) {
  Camera& camera = open("color");
  float red = 0, green = 0, blue = 0;
  ASSERT_EQ(conv_wb_gains(&red, &green, &blue, 3200.0f, 0.0f, 12), 0);
  const int32_t upper = static_cast<int32_t>(4095.0f / std::max({red, green, blue}));
  ASSERT_LT(upper, 4095);  // a warm white balance leaves headroom below full scale

  ConvertControlColor color;
  color.auto_minmax = false;
  color.max_limit = 4095;
  color.color_temperature = 3200;
  for (DataFormat format : {DataFormat::BGR8, DataFormat::RGBA8}) {
    camera.setConvertControl(format, color);
    EXPECT_EQ(std::get<ConvertControlColor>(camera.getConvertControl(format)).max_limit, upper);
  }
  camera.setConvertControl(DataFormat::BGR16, color);
  EXPECT_EQ(std::get<ConvertControlColor>(camera.getConvertControl(DataFormat::BGR16)).max_limit,
            4095);
}

// Builds a 16-bit raw image at origin 1,1 with a repeating 2×2 pattern: 2400 where x and y are
// both even, 600 where both are odd, and 1200 elsewhere. So (0,0) is 2400, (1,0) is 1200 and (1,1)
// is 600. The format only labels the image; the pixels are the same for every format.
Image bayerImage(DataFormat format, uint64_t width, uint64_t height) {
  Image image(Roi{1, 1, width, height}, format, RawFormat::Word);
  const std::span<uint16_t> raw = image.raw16();
  for (uint64_t y = 0; y < height; ++y)
    for (uint64_t x = 0; x < width; ++x)
      raw[y * width + x] = (x % 2 == 0 && y % 2 == 0)   ? 2400
                           : (x % 2 == 1 && y % 2 == 1) ? 600
                                                        : 1200;
  return image;
}

// The expected result is measured on its own with a fresh 8-bit colour converter over the same
// 16×8 frame, with the crop 3,3,10,6 passed as the same four numbers. adaptWhiteBalance must then
// store exactly that temperature and tint in the BGR8 control.
TEST_F(CameraConvertTest, AdaptWhiteBalanceStoresWhatTheConverterMeasures) {
  Camera& camera = open("color");
  const Image image = bayerImage(DataFormat::BGR8, 16, 8);
  const Roi crop{3, 3, 10, 6};

  CONV_HANDLE converter = nullptr;
  const SensorInfo sensor = camera.getSensorInfo();
  ASSERT_EQ(conv_create(&converter, &sensor, kConvColor8), 0);
  int32_t temperature = 0, tint = 0;
  ASSERT_EQ(conv_measure_white_balance(converter, &temperature, &tint, 0, 16, 8,
                                       image.raw16View().data(), 3, 3, 10, 6),
            0);
  conv_delete(converter);
  // Rules out 6500 as the measured temperature, so a control that already held 6500 cannot match
  // by chance.
  ASSERT_NE(temperature, 6500);

  camera.adaptWhiteBalance(image, crop);
  const auto control = std::get<ConvertControlColor>(camera.getConvertControl(DataFormat::BGR8));
  EXPECT_EQ(control.color_temperature, temperature);
  EXPECT_EQ(control.color_tint, tint);
}

// Each input is refused for a different reason. Mono8 is not a colour format, and Mono16 is not
// supported by the color camera. The crop 1,1,9,8 is one column wider than the 8×8 image, because
// Roi corners are inclusive. Byte raw data lacks the 16-bit pixels the measurement reads.
TEST_F(CameraConvertTest, AdaptWhiteBalanceRefusesWhatItCannotMeasure) {
  Camera& camera = open("color");
  expectCameraRefusal([&] { camera.adaptWhiteBalance(bayerImage(DataFormat::Mono8, 8, 8)); },
                      "White balance adaptation is supported for colored data formats!",
                      qorv::kErrFeatureMissing);
  expectCameraRefusal([&] { camera.adaptWhiteBalance(bayerImage(DataFormat::Mono16, 8, 8)); },
                      "Data format is not supported by the camera!", qorv::kErrInvalidArgument);
  expectCameraRefusal(
      [&] {
        camera.adaptWhiteBalance(bayerImage(DataFormat::RGB8, 8, 8), Roi{1, 1, 9, 8});
      },
      "Roi is too large", qorv::kErrInvalidArgument);
  const Image bytes(Roi{1, 1, 8, 8}, DataFormat::BGR8, RawFormat::Byte);
  expectCameraRefusal([&] { camera.adaptWhiteBalance(bytes); },
                      "Image raw data does not contain 16bit data", qorv::kErrUnknownValue);
}

// seedAutoMinMax, reached through the test peer, sets the Mono8 display range from one image. As
// the cases show, a uniform 100 gives a range of 99 to 100, an all-zero image stays at 0 to 0, and
// the ramp over 64 pixels spans 5 to 5 + 10 × 63 = 635.
TEST_F(CameraConvertTest, FirstImageSeedsTheDisplayRange) {
  Camera& camera = open("mono16");
  struct Case {
    const char* name;
    std::function<uint16_t(size_t)> pixel;
    int32_t min, max;
  };
  const Case cases[] = {
      {"uniform", [](size_t) { return uint16_t{100}; }, 99, 100},
      {"black", [](size_t) { return uint16_t{0}; }, 0, 0},
      {"ramp", [](size_t i) { return static_cast<uint16_t>(5 + 10 * i); }, 5, 635},
  };
  for (const Case& c : cases) {
    Image image(Roi{1, 1, 8, 8}, DataFormat::Mono8, RawFormat::Word);
    const std::span<uint16_t> raw = image.raw16();
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = c.pixel(i);
    qorv::CameraTestPeer::seedAutoMinMax(camera, image, DataFormat::Mono8);
    const auto control = std::get<ConvertControlMono>(camera.getConvertControl(DataFormat::Mono8));
    EXPECT_EQ(control.min_limit, c.min) << c.name;
    EXPECT_EQ(control.max_limit, c.max) << c.name;
  }
}

// The low four bits of the pattern name a phase from 1 to 4, and a value outside that range, such
// as 7, counts as phase 1. Pattern 0 gives 0 whatever the shift. The mode is phase − 1, with bit 0
// flipped when the column shift (region.x0 − 1) + (crop.x0 − 1) is odd and bit 1 flipped when the
// matching row shift is odd. For example, region 2,3 and crop 2,4 give an even column shift of 2
// and an odd row shift of 5, so pattern 1 becomes mode 2.
TEST(ColorMode, FollowsPatternRegionAndCrop) {
  struct Case {
    uint16_t pattern;
    Roi region, crop;
    int32_t mode;
  };
  const Roi origin{1, 1, 100, 100};
  const Case cases[] = {
      {0, origin, {2, 2, 5, 5}, 0},  // no colour pattern
      {1, origin, {1, 1, 5, 5}, 0},  // unshifted: phase - 1
      {2, origin, {1, 1, 5, 5}, 1},
      {3, origin, {1, 1, 5, 5}, 2},
      {4, origin, {1, 1, 5, 5}, 3},
      {1, origin, {2, 1, 5, 5}, 1},  // one column on
      {1, origin, {1, 2, 5, 5}, 2},  // one row on
      {1, origin, {2, 2, 5, 5}, 3},
      {1, {2, 1, 100, 100}, {1, 1, 5, 5}, 1},  // the region's shift counts too
      {1, {2, 3, 100, 100}, {2, 4, 5, 5}, 2},
      {4, origin, {2, 2, 5, 5}, 0},
      {0x0013, origin, {1, 1, 5, 5}, 2},  // only the low four bits name the phase
      {0x0007, origin, {1, 1, 5, 5}, 0},  // out of range: phase 1
  };
  for (const Case& c : cases)
    EXPECT_EQ(qorv::colorModeOf(c.pattern, c.region, c.crop), c.mode)
        << "pattern " << c.pattern << " crop " << c.crop.x0 << "," << c.crop.y0;
}

// A monochrome sensor reports 0 even for a crop whose shift would change the mode of a colour
// pattern.
TEST_F(CameraConvertTest, MonochromeSensorHasColourModeZero) {
  Camera& camera = open("mono16");
  EXPECT_EQ(camera.calculateColorMode(Roi{2, 3, 10, 10}), 0);
}

}  // namespace
