// The simulated conversion library's colour output: demosaicing tiny
// hand-made mosaics (uniform tiles, hand-computed and reference bilinear
// values, the edge-aware algorithm) in every colour mode and output order,
// and the layout of the rows it writes (padding, flipping, buffer bounds).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "conv_fixture.h"
#include "platform/qorv_conv.h"

namespace {

TEST(ConvDemosaic, UniformColourTileInEveryModeAndOrder) {
  const Rgb colour = {200, 90, 30};
  Converter c = colour8();
  for (int mode = 0; mode < 4; ++mode) {
    std::vector<uint16_t> tile = mosaic(4, 2, mode, [&](int, int) { return colour; });
    for (const OrderCase& order : kOrders) {
      for (bool edgeAware : {false, true}) {
        uint32_t flags =
            kSettings | order.flag | (edgeAware ? uint32_t{kConvFlagBetterDebayer} : 0u);
        size_t stride = strideOf(4, order.channels);
        std::vector<uint8_t> out(stride * 2, 0xAA);
        ASSERT_EQ(conv_to_color8(c.get(), flags, mode, 4, 2, tile.data(), out.data()), 0);
        for (int y = 0; y < 2; ++y) {
          for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(pixelAt(out, order, stride, x, y), colour)
                << "mode " << mode << " " << order.name << " edgeAware " << edgeAware << " at " << x
                << "," << y;
            if (order.a >= 0) {
              EXPECT_EQ(out[stride * y + x * 4 + order.a], 255) << order.name;
            }
          }
        }
      }
    }
  }
}

TEST(ConvDemosaic, BilinearInterpolatesHandComputedValues) {
  // RGGB 4 x 2:  R=10 G=20 R=30 G=40 / G=50 B=60 G=70 B=80. Row -1 mirrors
  // row 1 and column -1 mirrors column 1.
  const std::vector<uint16_t> tile = {10, 20, 30, 40, 50, 60, 70, 80};
  Converter c = colour8();
  std::vector<uint8_t> out(strideOf(4, 3) * 2);
  ASSERT_EQ(conv_to_color8(c.get(), kSettings | kConvFlagRGB, 0, 4, 2, tile.data(), out.data()), 0);
  size_t stride = strideOf(4, 3);
  // Red site (0,0): green from 20, 20, 50, 50; blue from four times 60.
  EXPECT_EQ(pixelAt(out, kRgb, stride, 0, 0), (Rgb{10, 35, 60}));
  // Green site (1,0): red from 10 and 30, blue from 60 above and below.
  EXPECT_EQ(pixelAt(out, kRgb, stride, 1, 0), (Rgb{20, 20, 60}));
  // Blue site (1,1): red from 10, 30, 10, 30; green from 50, 70, 20, 20.
  EXPECT_EQ(pixelAt(out, kRgb, stride, 1, 1), (Rgb{20, 40, 60}));
  // Green site (2,1): red from 30 above and below, blue from 60 and 80.
  EXPECT_EQ(pixelAt(out, kRgb, stride, 2, 1), (Rgb{30, 70, 70}));
}

// Bilinear demosaicing written from its definition: a pixel's own colour is
// its value; a missing colour is the rounded mean of the 4-neighbours that
// have it, or else of the diagonal neighbours; edges mirror (-1 is 1).
Rgb referenceBilinear(const std::vector<uint16_t>& raw, int w, int h, int mode, int x, int y) {
  auto mirror = [](int i, int n) { return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i; };
  auto site = [&](int i, int j) {
    return kPatterns[mode][(mirror(i, w) & 1) + 2 * (mirror(j, h) & 1)];
  };
  auto value = [&](int i, int j) { return static_cast<int>(raw[mirror(j, h) * w + mirror(i, w)]); };
  Rgb out{};
  for (int ch = 0; ch < 3; ++ch) {
    const char colour = "RGB"[ch];
    if (site(x, y) == colour) {
      out[ch] = value(x, y);
      continue;
    }
    for (auto offsets : {std::array<int, 8>{-1, 0, 1, 0, 0, -1, 0, 1},
                         std::array<int, 8>{-1, -1, 1, -1, -1, 1, 1, 1}}) {
      int sum = 0, count = 0;
      for (int k = 0; k < 8; k += 2) {
        if (site(x + offsets[k], y + offsets[k + 1]) != colour) continue;
        sum += value(x + offsets[k], y + offsets[k + 1]);
        ++count;
      }
      if (count == 0) continue;
      out[ch] = (sum + count / 2) / count;
      break;
    }
  }
  return out;
}

TEST(ConvDemosaic, BilinearMatchesItsDefinitionOnRandomRows) {
  // Widths around the 16- and 32-pixel vector blocks, both starting phases; the
  // sensor whose colour matrix swaps red and blue takes the path through the
  // colour operations.
  std::mt19937 random(7);
  Converter direct = colour8();
  Converter swapped = levelsAsRaw(kConvColor8, redBlueSwappingSensor());
  for (int w : {3, 17, 34, 53, 70}) {
    const int h = 5;
    std::vector<uint16_t> raw(static_cast<size_t>(w) * h);
    for (uint16_t& v : raw) v = static_cast<uint16_t>(random() % 256);
    for (int mode = 0; mode < 4; ++mode) {
      for (const OrderCase& order : kOrders) {
        for (CONV_HANDLE c : {direct.get(), swapped.get()}) {
          size_t stride = strideOf(w, order.channels);
          std::vector<uint8_t> out(stride * h);
          ASSERT_EQ(conv_to_color8(c, kSettings | order.flag, mode, w, h, raw.data(), out.data()),
                    0);
          for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
              Rgb expected = referenceBilinear(raw, w, h, mode, x, y);
              if (c == swapped.get()) std::swap(expected[0], expected[2]);
              ASSERT_EQ(pixelAt(out, order, stride, x, y), expected)
                  << "width " << w << " mode " << mode << " " << order.name << " at " << x << ","
                  << y << (c == swapped.get() ? " swapped" : "");
            }
          }
        }
      }
    }
  }
}

int colourError(const std::vector<uint8_t>& out, size_t stride, int w, int h) {
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = out.data() + stride * y + 3 * x;
      worst = std::max({worst, std::abs(p[0] - p[1]), std::abs(p[2] - p[1])});
    }
  return worst;
}

TEST(ConvDemosaic, EdgeAwareAlgorithmLeavesNoFringesOnAGreyEdge) {
  const int w = 12, h = 8;
  std::vector<uint16_t> tile = mosaic(w, h, 0, [](int x, int) {
    int v = x < 6 ? 40 : 220;
    return Rgb{v, v, v};
  });
  Converter c = colour8();
  size_t stride = strideOf(w, 3);
  std::vector<uint8_t> bilinear(stride * h), edgeAware(stride * h);
  ASSERT_EQ(conv_to_color8(c.get(), kSettings, 0, w, h, tile.data(), bilinear.data()), 0);
  ASSERT_EQ(conv_to_color8(c.get(), kSettings | kConvFlagBetterDebayer, 0, w, h, tile.data(),
                           edgeAware.data()),
            0);
  EXPECT_GT(colourError(bilinear, stride, w, h), 30);
  EXPECT_EQ(colourError(edgeAware, stride, w, h), 0);
}

TEST(ConvLayout, RowsArePaddedAndFlipped) {
  // 5 x 2 grey ramp: row 0 holds 0..4, row 1 holds 10..14.
  std::vector<uint16_t> ramp = {0, 1, 2, 3, 4, 10, 11, 12, 13, 14};
  Converter mono = levelsAsRaw(kConvMono8, makeSensor(false));
  std::vector<uint8_t> out(16, 0xAA);
  ASSERT_EQ(conv_to_mono8(mono.get(), kSettings | kConvFlagFlipVertical, 0, 5, 2, ramp.data(),
                          out.data()),
            0);
  EXPECT_EQ(out, (std::vector<uint8_t>{10, 11, 12, 13, 14, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0}));

  // A monochrome sensor in colour: grey in every channel, three-channel rows
  // padded to 8 pixels, four-channel rows not padded.
  Converter colour = levelsAsRaw(kConvColor8, makeSensor(false));
  for (const OrderCase& order : kOrders) {
    size_t stride = strideOf(5, order.channels);
    EXPECT_EQ(stride, order.channels == 4 ? 20u : 24u);
    std::vector<uint8_t> rgb(stride * 2 + 8, 0xAA);
    ASSERT_EQ(
        conv_to_color8(colour.get(), kSettings | order.flag, 0, 5, 2, ramp.data(), rgb.data()), 0);
    EXPECT_EQ(pixelAt(rgb, order, stride, 3, 1), (Rgb{13, 13, 13})) << order.name;
    for (size_t i = 15; i < stride && order.channels == 3; ++i) EXPECT_EQ(rgb[i], 0) << order.name;
    for (size_t i = stride * 2; i < rgb.size(); ++i)
      EXPECT_EQ(rgb[i], 0xAA) << "wrote past the image";
  }
}

TEST(ConvLayout, TinyImagesStayInsideTheirBuffers) {
  // A flat image stays flat at every size, kind, mode and flag set; the
  // buffers are exactly the padded size, so a stray write is caught by the
  // sanitizer builds.
  const uint32_t allFlags = kSettings | kConvFlagFlipVertical | kConvFlagSharpen |
                            kConvFlagAdaptiveSharpen | kConvFlagBetterDebayer;
  for (bool colourSensor : {false, true}) {
    for (int kind : {kConvMono8, kConvColor8, kConvPseudo8, kConvColor16}) {
      Converter c = levelsAsRaw(kind, makeSensor(colourSensor));
      for (auto [w, h] : {std::pair{1, 1}, {1, 4}, {4, 1}, {2, 3}, {3, 2}, {5, 5}}) {
        for (int mode = 0; mode < 4; ++mode) {
          for (uint32_t flags : {kSettings, allFlags, allFlags | kConvFlagRGBA}) {
            std::vector<uint16_t> raw(static_cast<size_t>(w) * h, 128);
            const int channels = kind == kConvMono8 ? 1 : (flags & kConvFlagBGRA) ? 4 : 3;
            const size_t used = static_cast<size_t>(w) * channels;
            const size_t stride = channels == 1 ? (w + 3) & ~3 : strideOf(w, channels);
            std::vector<uint8_t> out8(stride * h);
            std::vector<uint16_t> out16(stride * h);
            int32_t result =
                kind == kConvMono8
                    ? conv_to_mono8(c.get(), flags, mode, w, h, raw.data(), out8.data())
                : kind == kConvColor8
                    ? conv_to_color8(c.get(), flags, mode, w, h, raw.data(), out8.data())
                : kind == kConvPseudo8
                    ? conv_to_pseudo8(c.get(), flags, mode, w, h, raw.data(), out8.data())
                    : conv_to_color16(c.get(), flags, mode, w, h, raw.data(), out16.data());
            ASSERT_EQ(result, 0) << kind << " " << w << "x" << h;
            auto at = [&](size_t i) { return kind == kConvColor16 ? out16[i] : out8[i]; };
            const int level = kind == kConvColor16 ? 128 * 257 : 128;
            for (int y = 0; y < h; ++y) {
              for (size_t i = 0; i < used; ++i) {
                // Every pixel like the first; grey at level 128 except through the colour map.
                int expected = channels == 4 && i % 4 == 3 ? (kind == kConvColor16 ? 65535 : 255)
                               : kind == kConvPseudo8      ? at(i % channels)
                                                           : level;
                ASSERT_EQ(at(stride * y + i), expected)
                    << "kind " << kind << " colour " << colourSensor << " " << w << "x" << h
                    << " mode " << mode << " flags " << flags << " element " << i;
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
