// The simulated conversion library's white balance: gains for a colour
// temperature and tint, measuring them from a region of an image, and
// rendering with what was measured.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "conv_fixture.h"
#include "platform/qorv_conv.h"

namespace {

struct Gains {
  float r = 0, g = 0, b = 0;
};

Gains gainsFor(int temperature, int tint, int bits) {
  Gains gains;
  EXPECT_EQ(conv_wb_gains(&gains.r, &gains.g, &gains.b, temperature, tint, bits), 0);
  return gains;
}

struct Balance {
  int32_t temperature = -1, tint = 7;  // neither neutral: a measurement must write both
};

// The white balance measured in region (x0, y0)..(x1, y1), counted from 1.
Balance measure(CONV_HANDLE c, int w, int h, const std::vector<uint16_t>& image, int x0, int y0,
                int x1, int y1) {
  Balance balance;
  EXPECT_EQ(conv_measure_white_balance(c, &balance.temperature, &balance.tint, 0, w, h,
                                       image.data(), x0, y0, x1, y1),
            0);
  return balance;
}

TEST(ConvWhiteBalance, NeutralSettingGivesEqualGains) {
  for (int bits : {8, 12, 16}) {
    const Gains neutral = gainsFor(6500, 0, bits);
    EXPECT_FLOAT_EQ(neutral.r, 1.0f) << bits;
    EXPECT_FLOAT_EQ(neutral.g, 1.0f) << bits;
    EXPECT_FLOAT_EQ(neutral.b, 1.0f) << bits;
  }
  // Warm light: red is strong, so it gets the smallest gain and blue the largest.
  const Gains warm = gainsFor(3200, 0, 16);
  EXPECT_FLOAT_EQ(warm.r, 1.0f);
  EXPECT_GT(warm.g, 1.1f);
  EXPECT_GT(warm.b, warm.g);
  // Cold light the other way round.
  const Gains cold = gainsFor(12000, 0, 16);
  EXPECT_FLOAT_EQ(cold.b, 1.0f);
  EXPECT_GT(cold.r, cold.g);
  // Positive tint (greenish light): green gets the smallest gain.
  const Gains greenish = gainsFor(6500, 50, 16);
  EXPECT_FLOAT_EQ(greenish.g, 1.0f);
  EXPECT_GT(greenish.r, 1.05f);
  EXPECT_GT(greenish.b, 1.05f);
  // A 2-bit sensor cannot use a gain above its full scale of 3.
  EXPECT_LE(gainsFor(1000, 0, 2).b, 3.0f);
}

TEST(ConvWhiteBalance, NeutralScenesMeasureNeutral) {
  const struct {
    const char* name;
    int kind;
    SensorInfo sensor;
    int width, height;
    std::vector<uint16_t> image;
  } cases[] = {
      {"grey above the dark offset", kConvColor8, makeSensor(true, 16, 100), 16, 16,
       mosaic(16, 16, 0,
              [](int, int) {
                return Rgb{1100, 1100, 1100};
              })},
      {"any scene on a monochrome sensor",
       kConvPseudo8,
       makeSensor(false),
       2,
       2,
       {10, 500, 3000, 40000}},
  };
  for (const auto& k : cases) {
    Converter c = create(k.kind, k.sensor);
    const Balance balance = measure(c.get(), k.width, k.height, k.image, 1, 1, k.width, k.height);
    EXPECT_EQ(balance.temperature, 6500) << k.name;
    EXPECT_EQ(balance.tint, 0) << k.name;
  }
}

TEST(ConvWhiteBalance, CastIsMeasuredInItsRegionInEveryMode) {
  const int dark = 100;
  Converter c = create(kConvColor8, makeSensor(true, 16, dark));
  // Grey under 4000 K light with tint 20: responses are the inverse gains.
  const Gains gains = gainsFor(4000, 20, 16);
  auto lit = [&](float gain) { return dark + static_cast<int>(std::lround(8000 / gain)); };
  Rgb cast = {lit(gains.r), lit(gains.g), lit(gains.b)};
  // The cast fills columns 9..16 only; columns 1..8 stay grey.
  for (int mode = 0; mode < 4; ++mode) {
    std::vector<uint16_t> image = mosaic(16, 16, mode, [&](int x, int) {
      return x >= 8 ? cast : Rgb{900, 900, 900};
    });
    // The converter takes the mosaic phase from its last conversion.
    std::vector<uint8_t> out(strideOf(16, 3) * 16);
    ASSERT_EQ(conv_to_color8(c.get(), kSettings, mode, 16, 16, image.data(), out.data()), 0);
    const Balance castRegion = measure(c.get(), 16, 16, image, 9, 1, 16, 16);
    EXPECT_NEAR(castRegion.temperature, 4000, 15) << "mode " << mode;
    EXPECT_NEAR(castRegion.tint, 20, 1) << "mode " << mode;
    const Balance greyRegion = measure(c.get(), 16, 16, image, 2, 3, 8, 16);
    EXPECT_EQ(greyRegion.temperature, 6500) << "mode " << mode;
    EXPECT_EQ(greyRegion.tint, 0) << "mode " << mode;
  }
}

TEST(ConvWhiteBalance, MeasuredSettingRendersTheCastGrey) {
  Converter c = create(kConvColor8, makeSensor(true, 12));
  setRange(c.get(), 0, 4095);
  // Grey lit by warm light: red strong, blue weak.
  std::vector<uint16_t> image = mosaic(8, 8, 0, [](int, int) { return Rgb{2400, 1500, 700}; });
  std::vector<uint8_t> out(strideOf(8, 3) * 8);
  ASSERT_EQ(conv_to_color8(c.get(), kSettings | kConvFlagRGB, 0, 8, 8, image.data(), out.data()),
            0);
  const Balance measured = measure(c.get(), 8, 8, image, 1, 1, 8, 8);
  EXPECT_LT(measured.temperature, 4000);
  change(c.get(), [&](ConverterSettings& s) {
    s.iColorTemp = measured.temperature;
    s.iColorTint = measured.tint;
  });
  ASSERT_EQ(conv_to_color8(c.get(), kSettings | kConvFlagRGB, 0, 8, 8, image.data(), out.data()),
            0);
  Rgb balanced = pixelAt(out, kRgb, strideOf(8, 3), 4, 4);
  EXPECT_NEAR(balanced[0], balanced[1], 3);
  EXPECT_NEAR(balanced[2], balanced[1], 3);
}

}  // namespace
