// The vectorised arithmetic of the conversions against its plain forms: the
// arithmetic form of linear tone curves (the vector mapping, the 8-bit table
// and the documented curve agree for every raw value) and the colour
// operations (a whole row, vectorised, as pixel by pixel).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/qorv_conv.h"
#include "platform/sim/conv_pipeline.h"
#include "platform/sim/conv_tone.h"

namespace {

using qorv::sim::ToneCurve;
using qorv::sim::ToneParams;
using qorv::sim::ToneTable;

// The curve as documented: white balance around the dark level, clip to the
// sensor's range, place in the display range, clip, scale to 255.
double idealLevel(const ToneParams& p, int v) {
  const double gain = p.gainQ16 / 65536.0;
  const double balanced = std::clamp(p.dark + (v - p.dark) * gain, 0.0, double(p.fullScale));
  return 255.0 * std::clamp((balanced - p.min) / double(p.max - p.min), 0.0, 1.0);
}

ToneParams params(int min, int max, int dark, double gain, int fullScale) {
  ToneParams p;
  p.min = min;
  p.max = max;
  p.dark = dark;
  p.gainQ16 = std::llround(gain * 65536.0);
  p.fullScale = fullScale;
  return p;
}

TEST(SimConvLinearTone, VectorMappingTableAndCurveAgreeForEveryRawValue) {
  const struct {
    const char* name;
    ToneParams even, odd;
  } cases[] = {
      {"full 16-bit range", params(0, 65535, 0, 1, 65535), params(0, 65535, 0, 1, 65535)},
      {"display range", params(1000, 50000, 100, 1, 65535), params(1000, 50000, 100, 1, 65535)},
      {"range of one", params(300, 301, 0, 1, 65535), params(300, 301, 0, 1, 65535)},
      {"range past the sensor", params(0, 8000, 64, 1, 4095), params(0, 8000, 64, 1, 4095)},
      {"white-balanced mosaic row", params(0, 4095, 64, 1.8, 4095), params(0, 4095, 64, 0.6, 4095)},
      {"negative minimum", params(-500, 3000, 0, 2.5, 4095), params(-500, 3000, 0, 1, 4095)},
  };
  std::vector<uint16_t> raw(2 * 65536);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>(i / 2);
  for (const auto& c : cases) {
    auto even = qorv::sim::linearTone(c.even), odd = qorv::sim::linearTone(c.odd);
    ASSERT_TRUE(even && odd) << c.name;
    ToneCurve curve;
    ToneTable<uint8_t> evenTable, oddTable;
    const uint8_t* evenLevels = evenTable.get(c.even, curve);
    const uint8_t* oddLevels = oddTable.get(c.odd, curve);
    ASSERT_NE(evenTable.affine(), nullptr) << c.name;

    // Every value once at an even and once at an odd index; an odd count
    // leaves a last pixel to the scalar tail.
    std::vector<uint8_t> out(raw.size() - 1);
    qorv::sim::mapLinear8(raw.data(), static_cast<int>(out.size()), *even, *odd, out.data());
    for (size_t i = 0; i < out.size(); ++i) {
      const int v = raw[i];
      const bool isEven = i % 2 == 0;
      ASSERT_EQ(out[i], isEven ? evenLevels[v] : oddLevels[v]) << c.name << " raw " << v;
      ASSERT_NEAR(out[i], idealLevel(isEven ? c.even : c.odd, v), 0.51) << c.name << " raw " << v;
    }
  }
}

TEST(SimConvLinearTone, OnlyLinearCurvesWithARangeHaveAnArithmeticForm) {
  ToneParams gamma = params(0, 4095, 0, 1, 4095);
  gamma.gamma100 = 200;
  ToneParams contrast = params(0, 4095, 0, 1, 4095);
  contrast.contrast = 10;
  EXPECT_FALSE(qorv::sim::linearTone(gamma));
  EXPECT_FALSE(qorv::sim::linearTone(contrast));
  EXPECT_FALSE(qorv::sim::linearTone(params(500, 500, 0, 1, 4095)));
  // A table without the form still maps through its levels.
  ToneCurve curve;
  ToneTable<uint8_t> table;
  const uint8_t* levels = table.get(gamma, curve);
  EXPECT_EQ(table.affine(), nullptr);
  EXPECT_NEAR(levels[1024], 255 * std::sqrt(1024 / 4095.0), 1.0);
}

TEST(SimConvColourOps, AnyOrderAndAWholeRowGiveWhatEachRgbPixelAloneGives) {
  // The simulated colour camera's matrix with some saturation, in 1.0 = 4096.
  const std::array<int32_t, 9> matrix = {7700, -2900, -700, -1500, 7000, -1400, -500, -2600, 7200};
  constexpr int kWidth = 1000;
  std::mt19937 random(3);
  std::vector<uint8_t> rgb(3 * kWidth);
  for (uint8_t& v : rgb) v = static_cast<uint8_t>(random());
  const struct {
    uint32_t order;
    int channels, r, g, b;
  } orders[] = {{kConvFlagRGB, 3, 0, 1, 2},
                {0, 3, 2, 1, 0},
                {kConvFlagBGRA, 4, 2, 1, 0},
                {kConvFlagRGBA, 4, 0, 1, 2}};
  for (int32_t vibrance : {0, 4096, -2048}) {
    // Pixel by pixel in red, green, blue order: the reference.
    std::vector<uint8_t> expected = rgb;
    for (int x = 0; x < kWidth; ++x)
      qorv::sim::applyColourOps(matrix, vibrance, kConvFlagRGB, expected.data() + 3 * x, 1);
    ASSERT_NE(expected, rgb);
    for (const auto& o : orders) {
      std::vector<uint8_t> row(static_cast<size_t>(o.channels) * kWidth, 77);
      for (int x = 0; x < kWidth; ++x) {
        row[o.channels * x + o.r] = rgb[3 * x];
        row[o.channels * x + o.g] = rgb[3 * x + 1];
        row[o.channels * x + o.b] = rgb[3 * x + 2];
      }
      qorv::sim::applyColourOps(matrix, vibrance, o.order, row.data(), kWidth);
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = row.data() + o.channels * x;
        ASSERT_EQ(p[o.r], expected[3 * x]) << o.order << " vibrance " << vibrance << " x " << x;
        ASSERT_EQ(p[o.g], expected[3 * x + 1]) << o.order << " vibrance " << vibrance;
        ASSERT_EQ(p[o.b], expected[3 * x + 2]) << o.order << " vibrance " << vibrance;
        if (o.channels == 4) {
          ASSERT_EQ(p[3], 77) << "alpha";
        }
      }
    }
  }
}

}  // namespace
