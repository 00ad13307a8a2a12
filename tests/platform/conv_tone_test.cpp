// The vectorised arithmetic of the conversions against its plain forms: the
// arithmetic form of linear tone curves (the vector mapping, the 8-bit table
// and the documented curve agree for every raw value) and the colour
// operations (a whole row, vectorised, as pixel by pixel, and the matrix
// inside the demosaicing as after it), and pseudo colour
// stored as one word per pixel (a whole row as each pixel alone).

#include "platform/converter/conv_tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "conv_fixture.h"
#include "platform/converter/conv_pipeline.h"
#include "platform/qorv_conv.h"
#include "platform/qorv_structs.h"

namespace {

using qorv::platform::ToneCurve;
using qorv::platform::ToneParams;
using qorv::platform::ToneTable;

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

TEST(ConvLinearTone, VectorMappingTableAndCurveAgreeForEveryRawValue) {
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
    auto even = qorv::platform::linearTone(c.even), odd = qorv::platform::linearTone(c.odd);
    ASSERT_TRUE(even && odd) << c.name;
    ToneCurve curve;
    ToneTable<uint8_t> evenTable, oddTable;
    const uint8_t* evenLevels = evenTable.get(c.even, curve);
    const uint8_t* oddLevels = oddTable.get(c.odd, curve);
    ASSERT_NE(evenTable.affine(), nullptr) << c.name;

    // Every value once at an even and once at an odd index; an odd count
    // leaves a last pixel to the scalar tail.
    std::vector<uint8_t> out(raw.size() - 1);
    qorv::platform::mapLinear8(raw.data(), static_cast<int>(out.size()), *even, *odd, out.data());
    for (size_t i = 0; i < out.size(); ++i) {
      const int v = raw[i];
      const bool isEven = i % 2 == 0;
      ASSERT_EQ(out[i], isEven ? evenLevels[v] : oddLevels[v]) << c.name << " raw " << v;
      ASSERT_NEAR(out[i], idealLevel(isEven ? c.even : c.odd, v), 0.51) << c.name << " raw " << v;
    }
  }
}

TEST(ConvLinearTone, OnlyLinearCurvesWithARangeHaveAnArithmeticForm) {
  ToneParams gamma = params(0, 4095, 0, 1, 4095);
  gamma.gamma100 = 200;
  ToneParams contrast = params(0, 4095, 0, 1, 4095);
  contrast.contrast = 10;
  EXPECT_FALSE(qorv::platform::linearTone(gamma));
  EXPECT_FALSE(qorv::platform::linearTone(contrast));
  EXPECT_FALSE(qorv::platform::linearTone(params(500, 500, 0, 1, 4095)));
  // A table without the form still maps through its levels.
  ToneCurve curve;
  ToneTable<uint8_t> table;
  const uint8_t* levels = table.get(gamma, curve);
  EXPECT_EQ(table.affine(), nullptr);
  EXPECT_NEAR(levels[1024], 255 * std::sqrt(1024 / 4095.0), 1.0);
}

TEST(ConvColourOps, AnyOrderAndAWholeRowGiveWhatEachRgbPixelAloneGives) {
  // The simulated colour camera's matrix with some saturation, in 1.0 = 4096.
  const std::array<int32_t, 9> matrix = {7700, -2900, -700, -1500, 7000, -1400, -500, -2600, 7200};
  constexpr int kWidth = 1000;
  std::mt19937 random(3);
  std::vector<uint8_t> rgb(3 * kWidth);
  for (uint8_t& v : rgb) v = static_cast<uint8_t>(random());
  for (int32_t vibrance : {0, 4096, -2048}) {
    // Pixel by pixel in red, green, blue order: the reference.
    std::vector<uint8_t> expected = rgb;
    for (int x = 0; x < kWidth; ++x)
      qorv::platform::applyColourOps(matrix, vibrance, kConvFlagRGB, expected.data() + 3 * x, 1);
    ASSERT_NE(expected, rgb);
    for (const OrderCase& o : kOrders) {
      std::vector<uint8_t> row(static_cast<size_t>(o.channels) * kWidth, 77);
      for (int x = 0; x < kWidth; ++x) {
        row[o.channels * x + o.r] = rgb[3 * x];
        row[o.channels * x + o.g] = rgb[3 * x + 1];
        row[o.channels * x + o.b] = rgb[3 * x + 2];
      }
      qorv::platform::applyColourOps(matrix, vibrance, o.flag, row.data(), kWidth);
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = row.data() + o.channels * x;
        ASSERT_EQ(p[o.r], expected[3 * x]) << o.name << " vibrance " << vibrance << " x " << x;
        ASSERT_EQ(p[o.g], expected[3 * x + 1]) << o.name << " vibrance " << vibrance;
        ASSERT_EQ(p[o.b], expected[3 * x + 2]) << o.name << " vibrance " << vibrance;
        if (o.channels == 4) {
          ASSERT_EQ(p[3], 77) << "alpha";
        }
      }
    }
  }
}

TEST(ConvColourOps, MatrixInTheDemosaicingGivesWhatTheSeparatePassGives) {
  // Bilinear 8-bit demosaicing takes a matrix whose coefficients fit 16 bits
  // into its vector blocks; everything else (the row's ends, vibrance, larger
  // coefficients) goes through the colour operations after demosaicing.
  const std::array<int32_t, 9> cameraMatrix = {7700,  -2900, -700,  -1500, 7000,
                                               -1400, -500,  -2600, 7200};
  const std::array<int32_t, 9> limits = {32767, -32768, 0, -20000, 30000, 4096, 1, -4096, -1};
  const std::array<int32_t, 9> beyond16Bits = {40000, -30000, 0, 0, 4096, 0, -33000, 0, 36000};
  const struct {
    const char* name;
    std::array<int32_t, 9> matrix;
    int32_t vibrance;
  } cases[] = {{"camera", cameraMatrix, 0},
               {"16-bit limits", limits, 0},
               {"beyond 16 bits", beyond16Bits, 0},
               {"camera with vibrance", cameraMatrix, 3000}};
  ToneCurve curve;
  ToneTable<uint8_t> table;
  const ToneParams identity = params(0, 255, 0, 1, 255);
  const uint8_t* levels = table.get(identity, curve);
  std::mt19937 random(11);
  qorv::platform::Pipeline<uint8_t> pipeline;
  for (int w : {1, 2, 3, 5, 16, 17, 31, 33, 34, 63, 66, 97}) {
    const int h = 4;
    std::vector<uint16_t> raw(static_cast<size_t>(w) * h);
    for (uint16_t& v : raw) v = static_cast<uint16_t>(random() % 256);
    for (int mode = 0; mode < 4; ++mode) {
      for (const OrderCase& o : kOrders) {
        for (const auto& c : cases) {
          qorv::platform::PipelineJob<uint8_t> job;
          job.source = raw.data();
          job.width = w;
          job.height = h;
          job.mosaic = true;
          job.colorMode = mode;
          job.tables = {levels, levels, levels};
          job.affine = {table.affine(), table.affine(), table.affine()};
          job.order = o.flag;
          job.output = qorv::platform::PipelineOutput::kColour;
          job.matrix = c.matrix;
          job.vibrance = c.vibrance;
          const size_t stride = qorv::platform::destinationStride(job.output, o.flag, w);
          // The reference: demosaiced without colour operations, then the
          // colour operations on each row.
          std::vector<uint8_t> expected(stride * h);
          pipeline.run(job, expected.data());
          for (int y = 0; y < h; ++y)
            qorv::platform::applyColourOps(c.matrix, c.vibrance, o.flag,
                                           expected.data() + stride * y, w);
          job.colourOps = true;
          std::vector<uint8_t> out(stride * h);
          pipeline.run(job, out.data());
          ASSERT_EQ(out, expected)
              << c.name << " width " << w << " mode " << mode << " order " << o.name;
        }
      }
    }
  }
}

TEST(ConvPseudoColour, AWholeRowIsEachPixelAloneAndStaysInsideItsRow) {
  const Converter owner = levelsAsRaw(kConvPseudo8, makeSensor(false));
  ASSERT_NE(owner, nullptr);
  CONV_HANDLE converter = owner.get();  // raw value = display level

  constexpr uint8_t kUntouched = 0xAA;
  for (const OrderCase& o : kOrders) {
    const int channels = o.channels;
    const uint32_t flags = kSettings | o.flag;
    // Each level's colour, converted as a 1 x 1 image.
    std::vector<std::array<uint8_t, 4>> colour(256);
    for (int level = 0; level < 256; ++level) {
      const uint16_t raw = static_cast<uint16_t>(level);
      std::array<uint8_t, 16> one{};
      ASSERT_EQ(conv_to_pseudo8(converter, flags, 0, 1, 1, &raw, one.data()), 0);
      std::copy_n(one.begin(), channels, colour[level].begin());
    }
    // Widths 1 and 2, rows with padding (three-channel rows are padded to
    // four pixels) and a last row without; neighbouring pixels differ so that
    // a byte one pixel spills into the next shows.
    for (int w : {1, 2, 3, 4, 5, 255}) {
      const int h = 2;
      const size_t stride = strideOf(w, channels);
      std::vector<uint16_t> raw(static_cast<size_t>(w) * h);
      for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint16_t>((i * 97 + 31) % 256);
      std::vector<uint8_t> out(stride * h + 8, kUntouched);
      ASSERT_EQ(conv_to_pseudo8(converter, flags, 0, w, h, raw.data(), out.data()), 0);
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = out.data() + stride * y;
        for (int x = 0; x < w; ++x) {
          const auto& expected = colour[raw[static_cast<size_t>(y) * w + x]];
          for (int c = 0; c < channels; ++c)
            ASSERT_EQ(row[channels * x + c], expected[c])
                << "order " << o.name << " width " << w << " pixel " << x << "," << y;
        }
        for (size_t i = static_cast<size_t>(channels) * w; i < stride; ++i)
          ASSERT_EQ(row[i], 0) << "padding, order " << o.name << " width " << w;
      }
      for (size_t i = stride * h; i < out.size(); ++i)
        ASSERT_EQ(out[i], kUntouched) << "past the image, order " << o.name << " width " << w;
    }
  }
}

}  // namespace
