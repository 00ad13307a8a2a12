// The simulated conversion library's display mapping: the display range with
// gamma and contrast, automatic range, 16-bit colour, luminance from a colour
// sensor, sharpening, the colour matrix, saturation and vibrance.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "conv_fixture.h"
#include "platform/qorv_conv.h"

namespace {

// Raw 50 and 5000 lie outside 100..1100 and clamp to x = 0 and x = 1. For raw 350, x = 0.25,
// giving about 64 when linear, 128 at gamma 2 and 0 at contrast 50.
TEST(ConvTone, DisplayRangeGammaAndContrast) {
  // Raw 100..1100 is the display range; x is the position in it.
  const std::vector<uint16_t> raw = {50, 100, 350, 600, 850, 1100, 5000};
  struct Case {
    const char* name;
    // Holds the gamma times 100, as iGamma stores it, so 200 means gamma 2 and the curve x^(1/2).
    int gamma100;
    int contrast;
    // Gives the expected brightness in 0..1 for position x. Contrast 50 doubles the slope about
    // the midpoint 0.5, and contrast -100 divides it by four.
    std::function<double(double)> curve;
  } cases[] = {
      {"linear", 100, 0, [](double x) { return x; }},
      {"gamma 2", 200, 0, [](double x) { return std::sqrt(x); }},
      {"gamma 0.5", 50, 0, [](double x) { return x * x; }},
      {"contrast 50", 100, 50, [](double x) { return std::clamp(0.5 + (x - 0.5) * 2, 0.0, 1.0); }},
      {"contrast -100", 100, -100, [](double x) { return 0.5 + (x - 0.5) / 4; }},
  };
  // One converter is reused; each case overwrites the range, gamma and contrast before converting.
  Converter c = create(kConvMono8, makeSensor(false));
  for (const Case& k : cases) {
    change(c.get(), [&](ConverterSettings& s) {
      s.iMin = 100;
      s.iMax = 1100;
      s.iGamma = k.gamma100;
      s.iContrast = k.contrast;
    });
    // Seven mono pixels take eight bytes, because mono rows are padded to a multiple of four.
    std::vector<uint8_t> out(8);
    ASSERT_EQ(conv_to_mono8(c.get(), kSettings, 0, 7, 1, raw.data(), out.data()), 0);
    for (size_t i = 0; i < raw.size(); ++i) {
      double x = std::clamp((raw[i] - 100) / 1000.0, 0.0, 1.0);
      // A tolerance of 1 absorbs the rounding to 8 bits.
      EXPECT_NEAR(out[i], 255 * k.curve(x), 1.0) << k.name << " raw " << raw[i];
    }
  }
}

TEST(ConvTone, AutoMinMaxFindsAndReportsTheRange) {
  Converter c = create(kConvMono8, makeSensor(false));
  // Setting the full 16-bit range first means the result can only come from the automatic search.
  setRange(c.get(), 0, 65535);
  std::vector<uint16_t> ramp = {1000, 1250, 1500, 1750, 2000};
  std::vector<uint8_t> out(8);
  ASSERT_EQ(
      conv_to_mono8(c.get(), kSettings | kConvFlagAutoMinMax, 0, 5, 1, ramp.data(), out.data()), 0);
  EXPECT_EQ(out[0], 0);
  // 1500 is the middle of 1000..2000, so it maps to 127.5, which lands at 128 within one level.
  EXPECT_NEAR(out[2], 128, 1);
  EXPECT_EQ(out[4], 255);
  // Automatic range writes the range it found back into the converter's settings.
  EXPECT_EQ(settingsOf(c.get()).iMin, 1000);
  EXPECT_EQ(settingsOf(c.get()).iMax, 2000);

  // A flat image widens to (value - 1, value) and shows white.
  std::vector<uint16_t> flat(4, 100);
  // Equal minimum and maximum would leave a zero-width range. Widening it to 99..100 puts the
  // value at the top, so it shows white.
  ASSERT_EQ(
      conv_to_mono8(c.get(), kSettings | kConvFlagAutoMinMax, 0, 4, 1, flat.data(), out.data()), 0);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(settingsOf(c.get()).iMin, 99);
  EXPECT_EQ(settingsOf(c.get()).iMax, 100);
}

TEST(ConvTone, WithoutUseSettingsTheFullBitDepthIsShownLinearly) {
  Converter c = create(kConvMono8, makeSensor(false, 12));
  change(c.get(), [](ConverterSettings& s) {
    s.iMin = 1000;
    s.iMax = 1100;
    s.iGamma = 300;
  });
  std::vector<uint16_t> raw = {0, 2047, 4095};
  std::vector<uint8_t> out(4);
  // With flags 0 the settings are ignored and the 12-bit range 0..4095 maps linearly, so 2047 *
  // 255 / 4095 ≈ 127.5 gives 127.
  ASSERT_EQ(conv_to_mono8(c.get(), 0, 0, 3, 1, raw.data(), out.data()), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 127);
  EXPECT_EQ(out[2], 255);
}

TEST(ConvTone, Color16MapsTheRangeToSixteenBits) {
  Converter c = levelsAsRaw(kConvColor16, makeSensor(true));
  std::vector<uint16_t> tile = mosaic(5, 2, 0, [](int, int) { return Rgb{255, 51, 0}; });
  size_t stride = strideOf(5, 3);
  std::vector<uint16_t> out(stride * 2, 0xAAAA);
  ASSERT_EQ(conv_to_color16(c.get(), kSettings | kConvFlagRGB, 0, 5, 2, tile.data(), out.data()),
            0);
  // Each 8-bit level is scaled by 257: 255 * 257 = 65535 and 51 * 257 = 13107.
  EXPECT_EQ(pixelAt(out, kRgb, stride, 4, 1), (Rgb{65535, 13107, 0}));
  // Five pixels are padded to a stride of eight pixels (24 values), so the last value of row 0 is
  // padding.
  EXPECT_EQ(out[stride - 1], 0) << "padding";
}

TEST(ConvTone, MonoFromAColourSensorIsLuminance) {
  Converter c = levelsAsRaw(kConvMono8, makeSensor(true));
  for (int mode = 0; mode < 4; ++mode) {
    std::vector<uint16_t> tile = mosaic(4, 4, mode, [](int, int) { return Rgb{200, 100, 40}; });
    std::vector<uint8_t> out(16);
    ASSERT_EQ(conv_to_mono8(c.get(), kSettings, mode, 4, 4, tile.data(), out.data()), 0);
    // Luminance is (R + 2G + B) / 4, here (200 + 200 + 40) / 4 = 110, whatever the mosaic phase.
    for (uint8_t v : out) EXPECT_EQ(v, (200 + 2 * 100 + 40) / 4) << "mode " << mode;
  }
}

TEST(ConvSharpen, PlainSharpensNoiseAdaptiveLeavesItAlone) {
  // A flat field with one-level noise, and a bright spot.
  const int w = 8, h = 8;
  std::vector<uint16_t> raw(w * h);
  // Every index divisible by three gets one extra level, since i * 7 % 3 is zero only there.
  for (int i = 0; i < w * h; ++i) raw[i] = 100 + (i * 7 % 3 == 0 ? 1 : 0);
  raw[3 * w + 3] = 200;
  Converter c = levelsAsRaw(kConvMono8, makeSensor(false));
  auto run = [&](uint32_t flag) {
    std::vector<uint8_t> out(w * h);
    EXPECT_EQ(conv_to_mono8(c.get(), kSettings | flag, 0, w, h, raw.data(), out.data()), 0);
    return out;
  };
  std::vector<uint8_t> plain = run(0), sharp = run(kConvFlagSharpen),
                       adaptive = run(kConvFlagAdaptiveSharpen);
  EXPECT_EQ(plain[3 * w + 3], 200);
  EXPECT_GT(sharp[3 * w + 3], 230) << "the spot is raised";
  EXPECT_LT(sharp[3 * w + 2], 90) << "its neighbour is darkened";
  EXPECT_GT(adaptive[3 * w + 3], 220);
  int changedBySharpen = 0, changedByAdaptive = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The spot and its four direct neighbours are skipped, so the count covers only the noisy
      // field.
      if (std::abs(x - 3) + std::abs(y - 3) <= 1) continue;
      changedBySharpen += sharp[y * w + x] != plain[y * w + x];
      changedByAdaptive += adaptive[y * w + x] != plain[y * w + x];
    }
  EXPECT_GT(changedBySharpen, 10);
  EXPECT_EQ(changedByAdaptive, 0);

  // Colour sharpening works per channel and keeps a flat colour flat.
  Converter colour = colour8();
  std::vector<uint16_t> tile = mosaic(6, 4, 0, [](int, int) { return Rgb{120, 60, 30}; });
  std::vector<uint8_t> out(strideOf(6, 3) * 4);
  ASSERT_EQ(
      conv_to_color8(colour.get(), kSettings | kConvFlagSharpen, 0, 6, 4, tile.data(), out.data()),
      0);
  // No order flag is given, so the row is read in BGR order.
  EXPECT_EQ(pixelAt(out, kBgr, strideOf(6, 3), 2, 2), (Rgb{120, 60, 30}));
}

Rgb convertUniform(CONV_HANDLE c, int mode, Rgb colour, uint32_t extra = 0) {
  // The pixel at (3,2) of an 8 x 4 uniform tile is read because it lies away from the mirrored
  // edges.
  std::vector<uint16_t> tile = mosaic(8, 4, mode, [&](int, int) { return colour; });
  size_t stride = strideOf(8, 3);
  std::vector<uint8_t> out(stride * 4);
  EXPECT_EQ(
      conv_to_color8(c, kSettings | kConvFlagRGB | extra, mode, 8, 4, tile.data(), out.data()), 0);
  return pixelAt(out, kRgb, stride, 3, 2);
}

TEST(ConvColour, MatrixSaturationAndVibrance) {
  Converter swapped = levelsAsRaw(kConvColor8, redBlueSwappingSensor());
  EXPECT_EQ(convertUniform(swapped.get(), 0, {200, 100, 20}), (Rgb{20, 100, 200}));

  Converter c = colour8();
  change(c.get(), [](ConverterSettings& s) { s.iColorSaturation = -100; });
  Rgb grey = convertUniform(c.get(), 0, {200, 100, 20});
  // Saturation -100 removes colour, so all channels end within one level of green.
  EXPECT_NEAR(grey[0], grey[1], 1);
  EXPECT_NEAR(grey[2], grey[1], 1);

  // Vibrance lifts a pale colour's saturation more than a strong one's.
  change(c.get(), [](ConverterSettings& s) { s.iColorSaturation = 0; });
  Rgb pale0 = convertUniform(c.get(), 0, {140, 120, 110});
  Rgb strong0 = convertUniform(c.get(), 0, {250, 20, 10});
  change(c.get(), [](ConverterSettings& s) { s.iColorVibrance = 100; });
  Rgb pale = convertUniform(c.get(), 0, {140, 120, 110});
  Rgb strong = convertUniform(c.get(), 0, {250, 20, 10});
  // Spread is the gap between the largest and smallest channel, used here as a measure of
  // saturation.
  auto spread = [](Rgb v) { return std::max({v[0], v[1], v[2]}) - std::min({v[0], v[1], v[2]}); };
  // The pale colour's spread must grow by more than half, while the strong colour's may grow by at
  // most 15.
  EXPECT_GT(spread(pale), spread(pale0) * 3 / 2);
  EXPECT_LE(spread(strong), spread(strong0) + 15);
}

}  // namespace
