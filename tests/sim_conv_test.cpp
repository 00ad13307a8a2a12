// The simulated conversion library through its C interface: tiny hand-made
// images in every output order, display mapping, demosaicing, colour, LUT
// files, white balance and refused input.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/qorv_conv.h"
#include "platform/result.h"
#include "platform/sim/sim_control.h"

namespace {

using namespace qorv::sim;
using Rgb = std::array<int, 3>;

// Bayer pattern of each colour mode, read at (x & 1) + 2 * (y & 1).
constexpr const char* kPatterns[4] = {"RGGB", "GRBG", "GBRG", "BGGR"};

// Sets wSize to the struct's own size, since a shorter size is refused with kErrConvStructSize
// (see "create short sensor"). Sets an identity colour matrix, so colours pass unchanged. A colour
// sensor gets bit 0 of iSensorInfoBits, and dark becomes the dark offset.
SensorInfo makeSensor(bool colour, int bits = 16, int dark = 0) {
  SensorInfo s{};
  s.wSize = sizeof(SensorInfo);
  s.iDataBits = bits;
  s.iSensorInfoBits = colour ? 1 : 0;
  s.iDarkOffset = dark;
  s.strColorCoeff.da11 = s.strColorCoeff.da22 = s.strColorCoeff.da33 = 1.0;
  return s;
}

// Hands the handle to conv_delete, so each Converter releases its converter exactly once when it
// leaves scope.
struct ConverterDeleter {
  void operator()(ConvConverter* c) const { conv_delete(c); }
};
using Converter = std::unique_ptr<ConvConverter, ConverterDeleter>;

// A failing conv_create is recorded as a test failure without stopping the test. The returned
// Converter then holds whatever the call left in handle, which starts as null.
Converter create(int kind, const SensorInfo& sensor) {
  CONV_HANDLE handle = nullptr;
  EXPECT_EQ(conv_create(&handle, &sensor, kind), 0);
  return Converter(handle);
}

// wSize is filled in before the call, as for every struct passed to the library; any other field
// the call does not write stays zero.
ConverterSettings settingsOf(CONV_HANDLE c) {
  ConverterSettings s{};
  s.wSize = sizeof(ConverterSettings);
  EXPECT_EQ(conv_get_settings(c, &s), 0);
  return s;
}

// Read-modify-write: fields the edit does not touch keep the converter's current values. The
// ASSERT inside this helper returns from the helper only, not from the calling test.
void change(CONV_HANDLE c, const std::function<void(ConverterSettings&)>& edit) {
  ConverterSettings s = settingsOf(c);
  edit(s);
  ASSERT_EQ(conv_set_settings(c, &s), 0);
}

// With range 0..255 and 8-bit output, raw value v maps to display level v. The colour8 and LUT
// tests rely on this.
void setRange(CONV_HANDLE c, int min, int max) {
  change(c, [&](ConverterSettings& s) {
    s.iMin = min;
    s.iMax = max;
  });
}

// A mosaic of a scene given per pixel: each pixel keeps its site's colour.
std::vector<uint16_t> mosaic(int w, int h, int mode, const std::function<Rgb(int, int)>& scene) {
  // Row-major buffer of w * h raw values; the size is computed in size_t so the product cannot
  // overflow int.
  std::vector<uint16_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Index = x parity + 2 * y parity. Example, mode 0 (RGGB): pixel (1,0) reads index 1, 'G',
      // and pixel (1,1) reads index 3, 'B'.
      char site = kPatterns[mode][(x & 1) + 2 * (y & 1)];
      Rgb c = scene(x, y);
      // Each raw pixel keeps only its site's channel: red sites take c[0], green sites c[1], blue
      // sites c[2].
      out[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(site == 'R'   ? c[0]
                                                                  : site == 'G' ? c[1]
                                                                                : c[2]);
    }
  }
  return out;
}

// Every test that passes this flag expects the range, gamma and contrast settings to be applied;
// WithoutUseSettingsTheFullBitDepthIsShownLinearly shows the result without it.
constexpr uint32_t kSettings = kConvFlagUseSettings;

// One output channel order: the flag that selects it, the channel count, and each colour's offset
// within a pixel.
struct OrderCase {
  const char* name;
  uint32_t flag;
  int channels;
  int r, g, b, a;  // positions, a = -1 without alpha
};
// BGR is what the conversions write when no order flag is set, hence flag 0.
constexpr OrderCase kOrders[] = {{"BGR", 0, 3, 2, 1, 0, -1},
                                 {"BGRA", kConvFlagBGRA, 4, 2, 1, 0, 3},
                                 {"RGB", kConvFlagRGB, 3, 0, 1, 2, -1},
                                 {"RGBA", kConvFlagRGBA, 4, 0, 1, 2, 3}};

// Four-channel rows are exactly width * 4 bytes. Three-channel rows first round the width up to a
// multiple of 4 pixels. Example, width 5: 4 channels gives 20, 3 channels gives 8 * 3 = 24, which
// RowsArePaddedAndFlipped checks.
size_t strideOf(int width, int channels) {
  return channels == 4 ? static_cast<size_t>(width) * 4
                       : static_cast<size_t>((width + 3) & ~3) * channels;
}

// Reads through the order's channel offsets, so the result is always (R, G, B) whatever the
// layout. Works on both 8- and 16-bit buffers.
template <typename T>
Rgb pixelAt(const std::vector<T>& out, const OrderCase& order, size_t stride, int x, int y) {
  const T* p = out.data() + stride * y + static_cast<size_t>(x) * order.channels;
  return {p[order.r], p[order.g], p[order.b]};
}

// Levels equal raw values: range 0..255 maps 0..255 to 0..255 exactly.
Converter colour8() {
  // Colour sensor with identity matrix and range 0..255, so a uniform raw colour should come out
  // with the same numbers.
  Converter c = create(kConvColor8, makeSensor(true));
  setRange(c.get(), 0, 255);
  return c;
}

// A uniform colour leaves nothing to interpolate, so every pixel must come back exactly. This
// covers 4 modes, 4 orders and both demosaic algorithms; the 0xAA fill makes unwritten bytes show
// up, and alpha must be 255.
TEST(SimConvDemosaic, UniformColourTileInEveryModeAndOrder) {
  const Rgb colour = {200, 90, 30};
  Converter c = colour8();
  for (int mode = 0; mode < 4; ++mode) {
    std::vector<uint16_t> tile = mosaic(4, 2, mode, [&](int, int) { return colour; });
    for (const OrderCase& order : kOrders) {
      for (bool edgeAware : {false, true}) {
        // The BetterDebayer flag selects the edge-aware algorithm; without it the bilinear one
        // runs.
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

TEST(SimConvDemosaic, BilinearInterpolatesHandComputedValues) {
  // RGGB 4 x 2:  R=10 G=20 R=30 G=40 / G=50 B=60 G=70 B=80. Row -1 mirrors
  // row 1 and column -1 mirrors column 1.
  const std::vector<uint16_t> tile = {10, 20, 30, 40, 50, 60, 70, 80};
  Converter c = colour8();
  // Stride 12: width 4 is already a multiple of 4, times 3 channels.
  std::vector<uint8_t> out(strideOf(4, 3) * 2);
  ASSERT_EQ(conv_to_color8(c.get(), kSettings | kConvFlagRGB, 0, 4, 2, tile.data(), out.data()), 0);
  // kOrders[2] is the RGB case, matching the kConvFlagRGB flag passed above.
  const OrderCase& rgb = kOrders[2];
  size_t stride = strideOf(4, 3);
  // Red site (0,0): green from 20, 20, 50, 50; blue from four times 60.
  EXPECT_EQ(pixelAt(out, rgb, stride, 0, 0), (Rgb{10, 35, 60}));
  // Green site (1,0): red from 10 and 30, blue from 60 above and below.
  EXPECT_EQ(pixelAt(out, rgb, stride, 1, 0), (Rgb{20, 20, 60}));
  // Blue site (1,1): red from 10, 30, 10, 30; green from 50, 70, 20, 20.
  EXPECT_EQ(pixelAt(out, rgb, stride, 1, 1), (Rgb{20, 40, 60}));
  // Green site (2,1): red from 30 above and below, blue from 60 and 80.
  EXPECT_EQ(pixelAt(out, rgb, stride, 2, 1), (Rgb{30, 70, 70}));
}

// Bilinear demosaicing written from its definition: a pixel's own colour is
// its value; a missing colour is the rounded mean of the 4-neighbours that
// have it, or else of the diagonal neighbours; edges mirror (-1 is 1).
Rgb referenceBilinear(const std::vector<uint16_t>& raw, int w, int h, int mode, int x, int y) {
  // Reflects without repeating the edge pixel: -1 becomes 1, and n becomes n - 2. Example n = 5:
  // index 5 maps to 2 * 4 - 5 = 3.
  auto mirror = [](int i, int n) { return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i; };
  // Site and value both use mirrored coordinates, so a neighbour outside the image has the colour
  // and value of the pixel it reflects.
  auto site = [&](int i, int j) {
    return kPatterns[mode][(mirror(i, w) & 1) + 2 * (mirror(j, h) & 1)];
  };
  auto value = [&](int i, int j) { return static_cast<int>(raw[mirror(j, h) * w + mirror(i, w)]); };
  Rgb out{};
  for (int ch = 0; ch < 3; ++ch) {
    // "RGB"[ch] gives the colour letter that kPatterns uses for channel ch.
    const char colour = "RGB"[ch];
    if (site(x, y) == colour) {
      out[ch] = value(x, y);
      continue;
    }
    // The first array holds the four orthogonal (dx, dy) pairs, the second the four diagonals. The
    // diagonals are tried only when no orthogonal neighbour has the colour, for example blue at a
    // red site.
    for (auto offsets : {std::array<int, 8>{-1, 0, 1, 0, 0, -1, 0, 1},
                         std::array<int, 8>{-1, -1, 1, -1, -1, 1, 1, 1}}) {
      int sum = 0, count = 0;
      for (int k = 0; k < 8; k += 2) {
        if (site(x + offsets[k], y + offsets[k + 1]) != colour) continue;
        sum += value(x + offsets[k], y + offsets[k + 1]);
        ++count;
      }
      if (count == 0) continue;
      // Rounded mean: count / 2 is added before integer division. Example, green at red site
      // (0,0): 20 + 20 + 50 + 50 = 140, and (140 + 2) / 4 = 35.
      out[ch] = (sum + count / 2) / count;
      break;
    }
  }
  return out;
}

TEST(SimConvDemosaic, BilinearMatchesItsDefinitionOnRandomRows) {
  // Widths around the 16- and 32-pixel vector blocks, both starting phases; the
  // sensor whose colour matrix swaps red and blue takes the path through the
  // colour operations.
  std::mt19937 random(7);
  SensorInfo swapping = makeSensor(true);
  // Row-major 3x3 matrix: output red takes input blue, green stays, output blue takes input red.
  swapping.strColorCoeff = {0, 0, 1, 0, 1, 0, 1, 0, 0};
  Converter direct = colour8(), swapped = create(kConvColor8, swapping);
  setRange(swapped.get(), 0, 255);
  // h = 5 is odd, so the bottom row mirrors onto row 3 and both row phases meet an edge.
  for (int w : {3, 17, 34, 53, 70}) {
    const int h = 5;
    std::vector<uint16_t> raw(static_cast<size_t>(w) * h);
    // Values below 256 keep levels equal to raw values under range 0..255, so the reference needs
    // no tone mapping.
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
              // The swapping matrix only exchanges output red and blue, so the reference value is
              // swapped the same way.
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

// Largest difference of red or blue from green over all pixels, reading 3-byte pixels. The measure
// treats bytes 0 and 2 alike, so it works for BGR or RGB. Zero means every pixel is grey.
int colourError(const std::vector<uint8_t>& out, size_t stride, int w, int h) {
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = out.data() + stride * y + 3 * x;
      worst = std::max({worst, std::abs(p[0] - p[1]), std::abs(p[2] - p[1])});
    }
  return worst;
}

TEST(SimConvDemosaic, EdgeAwareAlgorithmLeavesNoFringesOnAGreyEdge) {
  const int w = 12, h = 8;
  // Grey scene with a vertical step between columns 5 and 6 (40 to 220). Since the scene is grey,
  // any channel difference is a demosaic artefact.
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
  // Bilinear interpolation mixes values across the step, so more than 30 levels of colour error
  // must appear; the edge-aware algorithm must show none.
  EXPECT_GT(colourError(bilinear, stride, w, h), 30);
  EXPECT_EQ(colourError(edgeAware, stride, w, h), 0);
}

TEST(SimConvLayout, RowsArePaddedAndFlipped) {
  // 5 x 2 grey ramp: row 0 holds 0..4, row 1 holds 10..14.
  std::vector<uint16_t> ramp = {0, 1, 2, 3, 4, 10, 11, 12, 13, 14};
  Converter mono = create(kConvMono8, makeSensor(false));
  setRange(mono.get(), 0, 255);
  // Mono rows pad to a multiple of 4 bytes: width 5 gives stride 8, so 16 bytes for 2 rows.
  std::vector<uint8_t> out(16, 0xAA);
  ASSERT_EQ(conv_to_mono8(mono.get(), kSettings | kConvFlagFlipVertical, 0, 5, 2, ramp.data(),
                          out.data()),
            0);
  // With FlipVertical, source row 1 (10..14) is written first. Padding bytes 5..7 of each row must
  // be 0, not the 0xAA fill.
  EXPECT_EQ(out, (std::vector<uint8_t>{10, 11, 12, 13, 14, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0}));

  // A monochrome sensor in colour: grey in every channel, three-channel rows
  // padded to 8 pixels, four-channel rows not padded.
  Converter colour = create(kConvColor8, makeSensor(false));
  setRange(colour.get(), 0, 255);
  for (const OrderCase& order : kOrders) {
    size_t stride = strideOf(5, order.channels);
    EXPECT_EQ(stride, order.channels == 4 ? 20u : 24u);
    // Eight spare bytes after stride * 2 must keep 0xAA if nothing writes past the image.
    std::vector<uint8_t> rgb(stride * 2 + 8, 0xAA);
    ASSERT_EQ(
        conv_to_color8(colour.get(), kSettings | order.flag, 0, 5, 2, ramp.data(), rgb.data()), 0);
    EXPECT_EQ(pixelAt(rgb, order, stride, 3, 1), (Rgb{13, 13, 13})) << order.name;
    // Row 0 of a three-channel image uses 15 bytes (5 pixels * 3), so bytes 15..23 are padding and
    // must be 0.
    for (size_t i = 15; i < stride && order.channels == 3; ++i) EXPECT_EQ(rgb[i], 0) << order.name;
    for (size_t i = stride * 2; i < rgb.size(); ++i)
      EXPECT_EQ(rgb[i], 0xAA) << "wrote past the image";
  }
}

TEST(SimConvLayout, TinyImagesStayInsideTheirBuffers) {
  // A flat image stays flat at every size, kind, mode and flag set; the
  // buffers are exactly the padded size, so a stray write is caught by the
  // sanitizer builds.
  const uint32_t allFlags = kSettings | kConvFlagFlipVertical | kConvFlagSharpen |
                            kConvFlagAdaptiveSharpen | kConvFlagBetterDebayer;
  for (bool colourSensor : {false, true}) {
    for (int kind : {kConvMono8, kConvColor8, kConvPseudo8, kConvColor16}) {
      Converter c = create(kind, makeSensor(colourSensor));
      setRange(c.get(), 0, 255);
      for (auto [w, h] : {std::pair{1, 1}, {1, 4}, {4, 1}, {2, 3}, {3, 2}, {5, 5}}) {
        for (int mode = 0; mode < 4; ++mode) {
          for (uint32_t flags : {kSettings, allFlags, allFlags | kConvFlagRGBA}) {
            std::vector<uint16_t> raw(static_cast<size_t>(w) * h, 128);
            // Mono8 writes one channel; other kinds write 4 channels when the BGRA bit is set in
            // flags, otherwise 3.
            const int channels = kind == kConvMono8 ? 1 : (flags & kConvFlagBGRA) ? 4 : 3;
            const size_t used = static_cast<size_t>(w) * channels;
            // Mono output pads the width to a multiple of 4 bytes, as strideOf does for three
            // channels. Buffers are exactly stride * h elements.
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
            // Reads from whichever buffer the kind writes: out16 for Color16, out8 otherwise.
            auto at = [&](size_t i) { return kind == kConvColor16 ? out16[i] : out8[i]; };
            // Color16 spreads the 8-bit range over 16 bits, so level 128 becomes 128 * 257 =
            // 32896, just as 255 becomes 65535 in Color16MapsTheRangeToSixteenBits.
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

TEST(SimConvTone, DisplayRangeGammaAndContrast) {
  // Raw 100..1100 is the display range; x is the position in it.
  const std::vector<uint16_t> raw = {50, 100, 350, 600, 850, 1100, 5000};
  // Each case gives gamma in hundredths, a contrast value, and the expected curve over the
  // position x in the range. Gamma 200 is the square root and gamma 50 the square. Contrast 50
  // doubles the slope about 0.5; contrast -100 quarters it.
  struct Case {
    const char* name;
    int gamma100;
    int contrast;
    std::function<double(double)> curve;
  } cases[] = {
      {"linear", 100, 0, [](double x) { return x; }},
      {"gamma 2", 200, 0, [](double x) { return std::sqrt(x); }},
      {"gamma 0.5", 50, 0, [](double x) { return x * x; }},
      {"contrast 50", 100, 50, [](double x) { return std::clamp(0.5 + (x - 0.5) * 2, 0.0, 1.0); }},
      {"contrast -100", 100, -100, [](double x) { return 0.5 + (x - 0.5) / 4; }},
  };
  // Settings persist from case to case, so each case sets all four fields again.
  Converter c = create(kConvMono8, makeSensor(false));
  for (const Case& k : cases) {
    change(c.get(), [&](ConverterSettings& s) {
      s.iMin = 100;
      s.iMax = 1100;
      s.iGamma = k.gamma100;
      s.iContrast = k.contrast;
    });
    // 7 pixels pad to 8 bytes.
    std::vector<uint8_t> out(8);
    ASSERT_EQ(conv_to_mono8(c.get(), kSettings, 0, 7, 1, raw.data(), out.data()), 0);
    for (size_t i = 0; i < raw.size(); ++i) {
      // Values outside the range clamp: raw 50 gives x = 0 and raw 5000 gives x = 1. Example, raw
      // 350 gives x = 0.25: linear 63.75, gamma 2 gives 127.5, gamma 0.5 gives about 15.9.
      double x = std::clamp((raw[i] - 100) / 1000.0, 0.0, 1.0);
      // A tolerance of one level covers rounding in the converter.
      EXPECT_NEAR(out[i], 255 * k.curve(x), 1.0) << k.name << " raw " << raw[i];
    }
  }
}

TEST(SimConvTone, AutoMinMaxFindsAndReportsTheRange) {
  Converter c = create(kConvMono8, makeSensor(false));
  setRange(c.get(), 0, 65535);
  std::vector<uint16_t> ramp = {1000, 1250, 1500, 1750, 2000};
  std::vector<uint8_t> out(8);
  // AutoMinMax takes the image's minimum 1000 and maximum 2000 as the range and writes them back
  // into the settings, replacing 0..65535. The middle value 1500 lands at 127.5, hence the NEAR
  // 128.
  ASSERT_EQ(
      conv_to_mono8(c.get(), kSettings | kConvFlagAutoMinMax, 0, 5, 1, ramp.data(), out.data()), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_NEAR(out[2], 128, 1);
  EXPECT_EQ(out[4], 255);
  EXPECT_EQ(settingsOf(c.get()).iMin, 1000);
  EXPECT_EQ(settingsOf(c.get()).iMax, 2000);

  // A flat image widens to (value - 1, value) and shows white.
  std::vector<uint16_t> flat(4, 100);
  ASSERT_EQ(
      conv_to_mono8(c.get(), kSettings | kConvFlagAutoMinMax, 0, 4, 1, flat.data(), out.data()), 0);
  // With range 99..100 the value 100 sits at the top, so it shows as 255.
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(settingsOf(c.get()).iMin, 99);
  EXPECT_EQ(settingsOf(c.get()).iMax, 100);
}

TEST(SimConvTone, WithoutUseSettingsTheFullBitDepthIsShownLinearly) {
  // 12-bit sensor, so full scale is 4095.
  Converter c = create(kConvMono8, makeSensor(false, 12));
  change(c.get(), [](ConverterSettings& s) {
    s.iMin = 1000;
    s.iMax = 1100;
    s.iGamma = 300;
  });
  std::vector<uint16_t> raw = {0, 2047, 4095};
  std::vector<uint8_t> out(4);
  // Flags 0 leave out UseSettings, so the range and gamma set above are ignored and 0..4095 maps
  // linearly. Example: 2047 * 255 / 4095 is about 127.47, expected as 127.
  ASSERT_EQ(conv_to_mono8(c.get(), 0, 0, 3, 1, raw.data(), out.data()), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 127);
  EXPECT_EQ(out[2], 255);
}

TEST(SimConvTone, Color16MapsTheRangeToSixteenBits) {
  Converter c = create(kConvColor16, makeSensor(true));
  setRange(c.get(), 0, 255);
  // Range 0..255 maps to 16 bits by 257, so green 51 becomes 51 * 257 = 13107.
  std::vector<uint16_t> tile = mosaic(5, 2, 0, [](int, int) { return Rgb{255, 51, 0}; });
  const OrderCase& rgb = kOrders[2];
  size_t stride = strideOf(5, 3);
  // Width 5 gives a stride of 24 elements. The last element of row 0 is padding and must turn from
  // 0xAAAA into 0.
  std::vector<uint16_t> out(stride * 2, 0xAAAA);
  ASSERT_EQ(conv_to_color16(c.get(), kSettings | kConvFlagRGB, 0, 5, 2, tile.data(), out.data()),
            0);
  EXPECT_EQ(pixelAt(out, rgb, stride, 4, 1), (Rgb{65535, 13107, 0}));
  EXPECT_EQ(out[stride - 1], 0) << "padding";
}

TEST(SimConvTone, MonoFromAColourSensorIsLuminance) {
  Converter c = create(kConvMono8, makeSensor(true));
  setRange(c.get(), 0, 255);
  for (int mode = 0; mode < 4; ++mode) {
    std::vector<uint16_t> tile = mosaic(4, 4, mode, [](int, int) { return Rgb{200, 100, 40}; });
    std::vector<uint8_t> out(16);
    ASSERT_EQ(conv_to_mono8(c.get(), kSettings, mode, 4, 4, tile.data(), out.data()), 0);
    // Expected luminance (R + 2G + B) / 4 = (200 + 200 + 40) / 4 = 110. It is the same in every
    // mode because each 2x2 cell holds one R, two G and one B.
    for (uint8_t v : out) EXPECT_EQ(v, (200 + 2 * 100 + 40) / 4) << "mode " << mode;
  }
}

TEST(SimConvSharpen, PlainSharpensNoiseAdaptiveLeavesItAlone) {
  // A flat field with one-level noise, and a bright spot.
  const int w = 8, h = 8;
  std::vector<uint16_t> raw(w * h);
  // i * 7 % 3 == 0 exactly when i is a multiple of 3, so every third pixel is 101: one level of
  // noise over 100.
  for (int i = 0; i < w * h; ++i) raw[i] = 100 + (i * 7 % 3 == 0 ? 1 : 0);
  raw[3 * w + 3] = 200;
  Converter c = create(kConvMono8, makeSensor(false));
  setRange(c.get(), 0, 255);
  auto run = [&](uint32_t flag) {
    std::vector<uint8_t> out(w * h);
    EXPECT_EQ(conv_to_mono8(c.get(), kSettings | flag, 0, w, h, raw.data(), out.data()), 0);
    return out;
  };
  std::vector<uint8_t> plain = run(0), sharp = run(kConvFlagSharpen),
                       adaptive = run(kConvFlagAdaptiveSharpen);
  // Without sharpening the spot keeps its raw level under range 0..255.
  EXPECT_EQ(plain[3 * w + 3], 200);
  EXPECT_GT(sharp[3 * w + 3], 230) << "the spot is raised";
  EXPECT_LT(sharp[3 * w + 2], 90) << "its neighbour is darkened";
  EXPECT_GT(adaptive[3 * w + 3], 220);
  int changedBySharpen = 0, changedByAdaptive = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Skips the spot and its four neighbours, leaving only noise. Plain sharpening must amplify
      // it (more than 10 pixels change); adaptive sharpening must change none.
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
  // No order flag, so kOrders[0] (BGR). Pixel (2,2) has neighbours on all sides; a flat colour has
  // no edges for any channel to sharpen.
  EXPECT_EQ(pixelAt(out, kOrders[0], strideOf(6, 3), 2, 2), (Rgb{120, 60, 30}));
}

// Converts a flat 8x4 mosaic in RGB order and returns inner pixel (3,2). Demosaicing a flat colour
// is exact, so only the colour operations can change the value.
Rgb convertUniform(CONV_HANDLE c, int mode, Rgb colour, uint32_t extra = 0) {
  std::vector<uint16_t> tile = mosaic(8, 4, mode, [&](int, int) { return colour; });
  size_t stride = strideOf(8, 3);
  std::vector<uint8_t> out(stride * 4);
  EXPECT_EQ(
      conv_to_color8(c, kSettings | kConvFlagRGB | extra, mode, 8, 4, tile.data(), out.data()), 0);
  return pixelAt(out, kOrders[2], stride, 3, 2);
}

TEST(SimConvColour, MatrixSaturationAndVibrance) {
  // A sensor whose colour matrix swaps red and blue.
  SensorInfo sensor = makeSensor(true);
  sensor.strColorCoeff = {0, 0, 1, 0, 1, 0, 1, 0, 0};
  Converter swapped = create(kConvColor8, sensor);
  setRange(swapped.get(), 0, 255);
  // Through the swapping matrix, 200,100,20 becomes 20,100,200.
  EXPECT_EQ(convertUniform(swapped.get(), 0, {200, 100, 20}), (Rgb{20, 100, 200}));

  Converter c = colour8();
  // Saturation -100 must remove the colour: red and blue end within one level of green.
  change(c.get(), [](ConverterSettings& s) { s.iColorSaturation = -100; });
  Rgb grey = convertUniform(c.get(), 0, {200, 100, 20});
  EXPECT_NEAR(grey[0], grey[1], 1);
  EXPECT_NEAR(grey[2], grey[1], 1);

  // Vibrance lifts a pale colour's saturation more than a strong one's.
  change(c.get(), [](ConverterSettings& s) { s.iColorSaturation = 0; });
  // Baselines are taken with saturation back at 0 and vibrance not yet set.
  Rgb pale0 = convertUniform(c.get(), 0, {140, 120, 110});
  Rgb strong0 = convertUniform(c.get(), 0, {250, 20, 10});
  change(c.get(), [](ConverterSettings& s) { s.iColorVibrance = 100; });
  Rgb pale = convertUniform(c.get(), 0, {140, 120, 110});
  Rgb strong = convertUniform(c.get(), 0, {250, 20, 10});
  // Max minus min channel, a simple measure of saturation. The pale colour starts with a spread of
  // 30, which vibrance must lift above 45; the strong colour's spread of 240 may grow by 15 at
  // most.
  auto spread = [](Rgb v) { return std::max({v[0], v[1], v[2]}) - std::min({v[0], v[1], v[2]}); };
  EXPECT_GT(spread(pale), spread(pale0) * 3 / 2);
  EXPECT_LE(spread(strong), spread(strong0) + 15);
}

TEST(SimConvWhiteBalance, NeutralSettingGivesEqualGains) {
  for (int bits : {8, 12, 16}) {
    float r = 0, g = 0, b = 0;
    // Arguments are temperature, tint and bit depth. 6500 K with tint 0 must give unit gains at
    // every depth.
    ASSERT_EQ(conv_wb_gains(&r, &g, &b, 6500, 0, bits), 0);
    EXPECT_FLOAT_EQ(r, 1.0f);
    EXPECT_FLOAT_EQ(g, 1.0f);
    EXPECT_FLOAT_EQ(b, 1.0f);
  }
  float r = 0, g = 0, b = 0;
  // Warm light: red is strong, so it gets the smallest gain and blue the largest.
  ASSERT_EQ(conv_wb_gains(&r, &g, &b, 3200, 0, 16), 0);
  // In each case the smallest gain is exactly 1.0 and the others are relative to it.
  EXPECT_FLOAT_EQ(r, 1.0f);
  EXPECT_GT(g, 1.1f);
  EXPECT_GT(b, g);
  // Cold light the other way round.
  ASSERT_EQ(conv_wb_gains(&r, &g, &b, 12000, 0, 16), 0);
  EXPECT_FLOAT_EQ(b, 1.0f);
  EXPECT_GT(r, g);
  // Positive tint (greenish light): green gets the smallest gain.
  ASSERT_EQ(conv_wb_gains(&r, &g, &b, 6500, 50, 16), 0);
  EXPECT_FLOAT_EQ(g, 1.0f);
  EXPECT_GT(r, 1.05f);
  EXPECT_GT(b, 1.05f);
  // A 2-bit sensor cannot use a gain above its full scale of 3.
  ASSERT_EQ(conv_wb_gains(&r, &g, &b, 1000, 0, 2), 0);
  EXPECT_LE(b, 3.0f);
}

TEST(SimConvWhiteBalance, MeasurementOfGreyIsNeutralAndRoundTrips) {
  const int dark = 100;
  // The sensor has dark offset 100; the lit lambda below adds that offset back onto each response.
  Converter c = create(kConvColor8, makeSensor(true, 16, dark));
  int32_t temperature = 0, tint = 0;
  std::vector<uint16_t> grey = mosaic(16, 16, 0, [](int, int) { return Rgb{1100, 1100, 1100}; });
  // The crop runs 1,1 to 16,16. The error cases refuse x0 = 0 and x1 > width, so crop coordinates
  // start at 1 and include their upper bounds; this crop is the whole image.
  ASSERT_EQ(conv_measure_white_balance(c.get(), &temperature, &tint, 0, 16, 16, grey.data(), 1, 1,
                                       16, 16),
            0);
  EXPECT_EQ(temperature, 6500);
  EXPECT_EQ(tint, 0);

  // Grey under 4000 K light with tint 20: responses are the inverse gains.
  float gr = 0, gg = 0, gb = 0;
  ASSERT_EQ(conv_wb_gains(&gr, &gg, &gb, 4000, 20, 16), 0);
  // Response above dark is 8000 / gain, rounded. A channel with gain 1.0 reads 8100 raw.
  auto lit = [&](float gain) { return dark + static_cast<int>(std::lround(8000 / gain)); };
  Rgb cast = {lit(gr), lit(gg), lit(gb)};
  // The cast fills columns 9..16 only; columns 1..8 stay grey.
  for (int mode = 0; mode < 4; ++mode) {
    std::vector<uint16_t> image = mosaic(16, 16, mode, [&](int x, int) {
      return x >= 8 ? cast : Rgb{900, 900, 900};
    });
    // The converter takes the mosaic phase from its last conversion.
    std::vector<uint8_t> out(strideOf(16, 3) * 16);
    ASSERT_EQ(conv_to_color8(c.get(), kSettings, mode, 16, 16, image.data(), out.data()), 0);
    // The crop from column 9 to 16 covers only the cast half, so the measurement must recover 4000
    // K within 15 and tint 20 within 1.
    ASSERT_EQ(conv_measure_white_balance(c.get(), &temperature, &tint, 0, 16, 16, image.data(), 9,
                                         1, 16, 16),
              0);
    EXPECT_NEAR(temperature, 4000, 15) << "mode " << mode;
    EXPECT_NEAR(tint, 20, 1) << "mode " << mode;
    // The crop from column 2 to 8, rows 3..16, lies wholly in the grey half, so the result must be
    // exactly 6500 K and tint 0.
    ASSERT_EQ(conv_measure_white_balance(c.get(), &temperature, &tint, 0, 16, 16, image.data(), 2,
                                         3, 8, 16),
              0);
    EXPECT_EQ(temperature, 6500) << "mode " << mode;
    EXPECT_EQ(tint, 0) << "mode " << mode;
  }
}

TEST(SimConvWhiteBalance, MeasuredSettingRendersTheCastGrey) {
  Converter c = create(kConvColor8, makeSensor(true, 12));
  setRange(c.get(), 0, 4095);
  // Grey lit by warm light: red strong, blue weak.
  std::vector<uint16_t> image = mosaic(8, 8, 0, [](int, int) { return Rgb{2400, 1500, 700}; });
  std::vector<uint8_t> out(strideOf(8, 3) * 8);
  // This conversion's output is not read; it gives the converter mode 0 before the measurement.
  ASSERT_EQ(conv_to_color8(c.get(), kSettings | kConvFlagRGB, 0, 8, 8, image.data(), out.data()),
            0);
  int32_t temperature = 0, tint = 0;
  ASSERT_EQ(
      conv_measure_white_balance(c.get(), &temperature, &tint, 0, 8, 8, image.data(), 1, 1, 8, 8),
      0);
  // The warm cast must measure below 4000 K.
  EXPECT_LT(temperature, 4000);
  // Feeding the measured values back as the white-balance setting must render the same image grey
  // within 3 levels.
  change(c.get(), [&](ConverterSettings& s) {
    s.iColorTemp = temperature;
    s.iColorTint = tint;
  });
  ASSERT_EQ(conv_to_color8(c.get(), kSettings | kConvFlagRGB, 0, 8, 8, image.data(), out.data()),
            0);
  Rgb balanced = pixelAt(out, kOrders[2], strideOf(8, 3), 4, 4);
  EXPECT_NEAR(balanced[0], balanced[1], 3);
  EXPECT_NEAR(balanced[2], balanced[1], 3);
}

// A monochrome sensor measures neutral on any image. Tint starts at 7 to show that the call
// overwrites it.
TEST(SimConvWhiteBalance, MonochromeSensorMeasuresNeutral) {
  Converter c = create(kConvPseudo8, makeSensor(false));
  std::vector<uint16_t> image = {10, 500, 3000, 40000};
  int32_t temperature = 0, tint = 7;
  ASSERT_EQ(
      conv_measure_white_balance(c.get(), &temperature, &tint, 0, 2, 2, image.data(), 1, 1, 2, 2),
      0);
  EXPECT_EQ(temperature, 6500);
  EXPECT_EQ(tint, 0);
}

// Each test gets its own temporary directory, named from the process id and test name and removed
// in TearDown. The converter is Pseudo8 on a mono sensor with range 0..255, so a raw value is its
// own display level.
class SimConvLut : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("sim_conv_lut_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    converter_ = create(kConvPseudo8, makeSensor(false));
    setRange(converter_.get(), 0, 255);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The ofstream temporary is destroyed at the end of the statement, so the file is complete and
  // closed before the path is returned.
  std::string write(const std::string& name, const std::string& content) {
    std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // The colour of display level `level`, read through a pseudo-colour conversion.
  Rgb colourOf(int level, uint32_t order = kConvFlagRGB) {
    // A one-pixel image; under range 0..255 the raw value is the display level.
    std::vector<uint16_t> raw = {static_cast<uint16_t>(level)};
    std::vector<uint8_t> out(strideOf(1, 3), 0xAA);
    EXPECT_EQ(conv_to_pseudo8(converter_.get(), kSettings | order, 0, 1, 1, raw.data(), out.data()),
              0);
    // Only exactly kConvFlagRGB is read as RGB; any other order value is read with the BGR layout.
    const OrderCase& o = order == kConvFlagRGB ? kOrders[2] : kOrders[0];
    // The stride passed is out.size(), since the single row is the whole buffer.
    return pixelAt(out, o, out.size(), 0, 0);
  }

  std::filesystem::path dir_;
  Converter converter_;
};

template <typename V>
std::string littleEndian(const std::vector<V>& values) {
  // Copies the values' bytes as they lie in memory; the result holds values.size() * sizeof(V)
  // bytes.
  std::string bytes(values.size() * sizeof(V), '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());  // the test host is little-endian
  return bytes;
}

TEST_F(SimConvLut, EachTypeLoadsItsFormat) {
  // Entry i is (i, 255 - i, 7) in every format.
  std::string lt1;
  std::vector<uint16_t> lt2;
  std::vector<float> lt4;
  // 256 entries of 3 values: 768 bytes for lt1, 1536 for lt2, 3072 for lt4. Scaling by 257 for 16
  // bits and by 1/255 for floats makes all formats hold the same map.
  for (int i = 0; i < 256; ++i) {
    for (int v : {i, 255 - i, 7}) {
      lt1.push_back(static_cast<char>(v));
      lt2.push_back(static_cast<uint16_t>(v * 257));
      lt4.push_back(v / 255.0f);
    }
  }
  struct Case {
    int type;
    std::string name;
    std::string content;
  } cases[] = {{3, "map.lt1", lt1},
               {2, "map.lt2", littleEndian(lt2)},
               {0, "map.lt4", littleEndian(lt4)},
               {1, "map.lut", "# two entries, resampled\n0, 255, 7\n255 0 7\n"}};
  // Type codes 3, 2, 0 and 1 pair with the lt1, lt2, lt4 and text files. The two-entry text file
  // must give the same colours as the full tables, for example level 100 gives (100, 155, 7).
  for (const Case& k : cases) {
    ASSERT_EQ(conv_load_lut(converter_.get(), k.type, write(k.name, k.content).c_str()), 0)
        << k.name;
    EXPECT_EQ(colourOf(0), (Rgb{0, 255, 7})) << k.name;
    EXPECT_EQ(colourOf(100), (Rgb{100, 155, 7})) << k.name;
    EXPECT_EQ(colourOf(255), (Rgb{255, 0, 7})) << k.name;
    // Order 0 reads the BGR layout; the colour must come out the same as in RGB.
    EXPECT_EQ(colourOf(100, 0), (Rgb{100, 155, 7})) << k.name << " in BGR";
  }
}

TEST_F(SimConvLut, BuiltInMapAndTheShippedExample) {
  // Before any load, the converter uses its built-in map.
  EXPECT_EQ(colourOf(0), (Rgb{0, 0, 0}));
  EXPECT_EQ(colourOf(64), (Rgb{80, 0, 160}));
  EXPECT_EQ(colourOf(192), (Rgb{255, 170, 0}));
  EXPECT_EQ(colourOf(255), (Rgb{255, 255, 255}));

  for (const char* name : {"rainbow.lut", "rainbow.lt1"}) {
    // Both shipped files are read from the source tree, and each must map level 0 to blue and
    // level 255 to red.
    std::string path = std::string(QORV_SOURCE_DIR) + "/platform/converter/luts/" + name;
    int type = std::string(name).ends_with(".lt1") ? 3 : 1;
    ASSERT_EQ(conv_load_lut(converter_.get(), type, path.c_str()), 0) << name;
    EXPECT_EQ(colourOf(0), (Rgb{0, 0, 255})) << name;
    EXPECT_EQ(colourOf(255), (Rgb{255, 0, 0})) << name;
  }
}

TEST_F(SimConvLut, BadFilesAreRefusedAndKeepTheLoadedMap) {
  // 768 bytes of 0x40 make every entry grey 64. After each refused load, level 10 must still show
  // (64, 64, 64).
  std::string good = write("good.lt1", std::string(768, '\x40'));
  ASSERT_EQ(conv_load_lut(converter_.get(), 3, good.c_str()), 0);
  struct Case {
    const char* name;
    int type;
    std::string path;
    int32_t code;
  } cases[] = {
      {"missing file", 3, (dir_ / "none.lt1").string(), kErrConvLutUnreadable},
      {"short binary", 3, write("short.lt1", std::string(767, 'x')), kErrConvLutFormat},
      {"long 16-bit", 2, write("long.lt2", std::string(1537, 'x')), kErrConvLutFormat},
      {"float above 1", 0, write("big.lt4", littleEndian(std::vector<float>(768, 2.0f))),
       kErrConvLutFormat},
      {"text value 300", 1, write("bad.lut", "0 0 0\n300 0 0\n"), kErrConvLutFormat},
      {"text with two values", 1, write("two.lut", "0 0 0\n1 2\n"), kErrConvLutFormat},
      {"text with one entry", 1, write("one.lut", "1 2 3\n"), kErrConvLutFormat},
      {"type 4", 4, good, kErrConvLutType},
      {"type -1", -1, good, kErrConvLutType},
  };
  for (const Case& k : cases) {
    int32_t result = conv_load_lut(converter_.get(), k.type, k.path.c_str());
    EXPECT_EQ(result, k.code) << k.name;
    // Each code returned must also count as a failure for qorv::failed.
    EXPECT_TRUE(qorv::failed(result)) << k.name;
    EXPECT_EQ(colourOf(10), (Rgb{64, 64, 64})) << k.name;
  }
  // A null path is refused, and a Mono8 converter refuses any LUT load.
  EXPECT_EQ(conv_load_lut(converter_.get(), 3, nullptr), kErrConvNullPointer);
  Converter mono = create(kConvMono8, makeSensor(false));
  EXPECT_EQ(conv_load_lut(mono.get(), 3, good.c_str()), kErrConvWrongKind);
}

TEST(SimConvErrors, BadInputIsRefusedWithItsCode) {
  SensorInfo sensor = makeSensor(true);
  Converter c = create(kConvColor8, sensor);
  // A handle is created and deleted at once, so later calls can check that a deleted handle gives
  // kErrConvInvalidHandle.
  CONV_HANDLE deleted = nullptr;
  ASSERT_EQ(conv_create(&deleted, &sensor, kConvMono8), 0);
  ASSERT_EQ(conv_delete(deleted), 0);

  uint16_t src[4] = {};
  uint8_t dst[64] = {};
  SensorInfo shortSensor = sensor;
  // 100 is less than the struct size.
  shortSensor.wSize = 100;
  SensorInfo noBits = sensor;
  noBits.iDataBits = 0;
  // Snapshot taken before any refused set; the memcmp at the end compares against it.
  ConverterSettings settings = settingsOf(c.get());
  // Each call edits a copy of the valid snapshot, so every case differs from valid settings in
  // just one field.
  auto withSettings = [&](const std::function<void(ConverterSettings&)>& edit) {
    ConverterSettings s = settings;
    edit(s);
    return conv_set_settings(c.get(), &s);
  };
  CONV_HANDLE out = nullptr;
  int32_t t = 0, tint = 0;
  float g = 0;

  // Every call runs while the array is built, in listed order, before any check.
  struct Case {
    const char* name;
    int32_t result;
    int32_t code;
  } cases[] = {
      {"create without out", conv_create(nullptr, &sensor, 1), kErrConvNullPointer},
      {"create without sensor", conv_create(&out, nullptr, 1), kErrConvNullPointer},
      {"create kind 0", conv_create(&out, &sensor, 0), kErrConvUnknownKind},
      {"create kind 5", conv_create(&out, &sensor, 5), kErrConvUnknownKind},
      {"create short sensor", conv_create(&out, &shortSensor, 1), kErrConvStructSize},
      {"create 0-bit sensor", conv_create(&out, &noBits, 1), kErrConvValueRange},
      {"deleted handle", conv_to_mono8(deleted, 0, 0, 2, 2, src, dst), kErrConvInvalidHandle},
      {"delete twice", conv_delete(deleted), kErrConvInvalidHandle},
      {"null handle", conv_get_settings(nullptr, &settings), kErrConvInvalidHandle},
      {"wrong kind", conv_to_mono8(c.get(), 0, 0, 2, 2, src, dst), kErrConvWrongKind},
      {"null source", conv_to_color8(c.get(), 0, 0, 2, 2, nullptr, dst), kErrConvNullPointer},
      {"null destination", conv_to_color8(c.get(), 0, 0, 2, 2, src, nullptr), kErrConvNullPointer},
      {"zero width", conv_to_color8(c.get(), 0, 0, 0, 2, src, dst), kErrConvImageSize},
      {"negative height", conv_to_color8(c.get(), 0, 0, 2, -1, src, dst), kErrConvImageSize},
      {"huge width", conv_to_color8(c.get(), 0, 0, 70000, 1, src, dst), kErrConvImageSize},
      {"colour mode 4", conv_to_color8(c.get(), 0, 4, 2, 2, src, dst), kErrConvColorMode},
      {"colour mode -1", conv_to_color8(c.get(), 0, -1, 2, 2, src, dst), kErrConvColorMode},
      {"settings size", withSettings([](ConverterSettings& s) { s.wSize = 260; }),
       kErrConvStructSize},
      {"gamma 0", withSettings([](ConverterSettings& s) { s.iGamma = 0; }), kErrConvValueRange},
      {"contrast 101", withSettings([](ConverterSettings& s) { s.iContrast = 101; }),
       kErrConvValueRange},
      {"temperature 500", withSettings([](ConverterSettings& s) { s.iColorTemp = 500; }),
       kErrConvValueRange},
      {"tint -101", withSettings([](ConverterSettings& s) { s.iColorTint = -101; }),
       kErrConvValueRange},
      {"sensor info short", conv_set_sensor_info(c.get(), &shortSensor), kErrConvStructSize},
      {"gains without out", conv_wb_gains(nullptr, &g, &g, 6500, 0, 16), kErrConvNullPointer},
      {"gains 900 K", conv_wb_gains(&g, &g, &g, 900, 0, 16), kErrConvValueRange},
      {"gains NaN", conv_wb_gains(&g, &g, &g, NAN, 0, 16), kErrConvValueRange},
      {"gains 17 bits", conv_wb_gains(&g, &g, &g, 6500, 0, 17), kErrConvValueRange},
      {"measure mode 1", conv_measure_white_balance(c.get(), &t, &tint, 1, 2, 2, src, 1, 1, 2, 2),
       kErrConvMeasureMode},
      {"measure crop x1 > width",
       conv_measure_white_balance(c.get(), &t, &tint, 0, 2, 2, src, 1, 1, 3, 2), kErrConvCrop},
      {"measure crop x0 = 0",
       conv_measure_white_balance(c.get(), &t, &tint, 0, 2, 2, src, 0, 1, 2, 2), kErrConvCrop},
      {"measure inverted crop",
       conv_measure_white_balance(c.get(), &t, &tint, 0, 2, 2, src, 1, 2, 2, 1), kErrConvCrop},
      {"measure black image",
       conv_measure_white_balance(c.get(), &t, &tint, 0, 2, 2, src, 1, 1, 2, 2),
       kErrConvNotMeasurable},
      {"measure without out",
       conv_measure_white_balance(c.get(), nullptr, &tint, 0, 2, 2, src, 1, 1, 2, 2),
       kErrConvNullPointer},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.result, k.code) << k.name;
    EXPECT_TRUE(qorv::failed(k.result)) << k.name;
    // Every listed code's text must begin with "Conversion: ".
    EXPECT_EQ(errorText(static_cast<uint32_t>(k.code)).rfind("Conversion: ", 0), 0u) << k.name;
  }
  // Refused settings left the converter as it was.
  EXPECT_EQ(std::memcmp(&settings, &(const ConverterSettings&)settingsOf(c.get()),
                        sizeof(ConverterSettings)),
            0);
}

TEST(SimConvErrors, SettingsKeepTheConvertersOwnBytes) {
  Converter c = create(kConvColor8, makeSensor(true));
  ConverterSettings s = settingsOf(c.get());
  // Defaults are range 0..65535, 6500 K and gamma 100 (hundredths, as the tone cases use 200 for
  // 2).
  EXPECT_EQ(s.iMin, 0);
  EXPECT_EQ(s.iMax, 65535);
  EXPECT_EQ(s.iColorTemp, 6500);
  EXPECT_EQ(s.iGamma, 100);
  // iScale and a reserved word are set to arbitrary values; both must come back unchanged from the
  // next get.
  s.iScale = 77;
  s.iReserved[55] = -3;
  ASSERT_EQ(conv_set_settings(c.get(), &s), 0);
  EXPECT_EQ(settingsOf(c.get()).iScale, 77);
  EXPECT_EQ(settingsOf(c.get()).iReserved[55], -3);
}

TEST(SimConvErrors, InjectedFaultsAnswerInsteadOfRunning) {
  Converter c = create(kConvMono8, makeSensor(false));
  uint16_t src[1] = {5};
  uint8_t dst[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // The fault is injected under the function's name with this code.
  injectFault("conv_to_mono8", static_cast<int32_t>(0x80000123));
  // The faulted call returns the injected code and must leave dst unwritten.
  EXPECT_EQ(static_cast<uint32_t>(conv_to_mono8(c.get(), 0, 0, 1, 1, src, dst)), 0x80000123u);
  EXPECT_EQ(dst[0], 0xAA);
  // The next call runs normally, so the injected fault answers only once.
  EXPECT_EQ(conv_to_mono8(c.get(), 0, 0, 1, 1, src, dst), 0);
}

}  // namespace
