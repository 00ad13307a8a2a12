#pragma once
// Helpers for tests of the simulated conversion library through its C
// interface: sensors, converters owned by the test, settings edited in place,
// hand-made Bayer mosaics and the output orders with their row layout.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/qorv_conv.h"

using Rgb = std::array<int, 3>;

// Bayer pattern of each colour mode, read at (x & 1) + 2 * (y & 1).
inline constexpr const char* kPatterns[4] = {"RGGB", "GRBG", "GBRG", "BGGR"};

inline constexpr uint32_t kSettings = kConvFlagUseSettings;

inline SensorInfo makeSensor(bool colour, int bits = 16, int dark = 0) {
  SensorInfo s{};
  s.wSize = sizeof(SensorInfo);
  s.iDataBits = bits;
  s.iSensorInfoBits = colour ? 1 : 0;
  s.iDarkOffset = dark;
  s.strColorCoeff.da11 = s.strColorCoeff.da22 = s.strColorCoeff.da33 = 1.0;
  return s;
}

// A colour sensor whose colour matrix swaps red and blue: a colour matrix
// whose effect shows plainly.
inline SensorInfo redBlueSwappingSensor() {
  SensorInfo s = makeSensor(true);
  s.strColorCoeff = {0, 0, 1, 0, 1, 0, 1, 0, 0};
  return s;
}

struct ConverterDeleter {
  void operator()(ConvConverter* c) const { conv_delete(c); }
};
using Converter = std::unique_ptr<ConvConverter, ConverterDeleter>;

inline Converter create(int kind, const SensorInfo& sensor) {
  CONV_HANDLE handle = nullptr;
  EXPECT_EQ(conv_create(&handle, &sensor, kind), 0);
  return Converter(handle);
}

inline ConverterSettings settingsOf(CONV_HANDLE c) {
  ConverterSettings s{};
  s.wSize = sizeof(ConverterSettings);
  EXPECT_EQ(conv_get_settings(c, &s), 0);
  return s;
}

inline void change(CONV_HANDLE c, const std::function<void(ConverterSettings&)>& edit) {
  ConverterSettings s = settingsOf(c);
  edit(s);
  ASSERT_EQ(conv_set_settings(c, &s), 0);
}

inline void setRange(CONV_HANDLE c, int min, int max) {
  change(c, [&](ConverterSettings& s) {
    s.iMin = min;
    s.iMax = max;
  });
}

// A converter whose levels equal raw values: range 0..255 maps 0..255 to
// 0..255 exactly.
inline Converter levelsAsRaw(int kind, const SensorInfo& sensor) {
  Converter c = create(kind, sensor);
  setRange(c.get(), 0, 255);
  return c;
}

inline Converter colour8() { return levelsAsRaw(kConvColor8, makeSensor(true)); }

// A mosaic of a scene given per pixel: each pixel keeps its site's colour.
inline std::vector<uint16_t> mosaic(int w, int h, int mode,
                                    const std::function<Rgb(int, int)>& scene) {
  std::vector<uint16_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      char site = kPatterns[mode][(x & 1) + 2 * (y & 1)];
      Rgb c = scene(x, y);
      out[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(site == 'R'   ? c[0]
                                                                  : site == 'G' ? c[1]
                                                                                : c[2]);
    }
  }
  return out;
}

struct OrderCase {
  const char* name;
  uint32_t flag;
  int channels;
  int r, g, b, a;  // positions, a = -1 without alpha
};
inline constexpr OrderCase kOrders[] = {{"BGR", 0, 3, 2, 1, 0, -1},
                                        {"BGRA", kConvFlagBGRA, 4, 2, 1, 0, 3},
                                        {"RGB", kConvFlagRGB, 3, 0, 1, 2, -1},
                                        {"RGBA", kConvFlagRGBA, 4, 0, 1, 2, 3}};
inline constexpr const OrderCase& kBgr = kOrders[0];
inline constexpr const OrderCase& kRgb = kOrders[2];

// Three-channel rows are padded to a multiple of four pixels, four-channel
// rows are not.
inline size_t strideOf(int width, int channels) {
  return channels == 4 ? static_cast<size_t>(width) * 4
                       : static_cast<size_t>((width + 3) & ~3) * channels;
}

template <typename T>
Rgb pixelAt(const std::vector<T>& out, const OrderCase& order, size_t stride, int x, int y) {
  const T* p = out.data() + stride * y + static_cast<size_t>(x) * order.channels;
  return {p[order.r], p[order.g], p[order.b]};
}
