/*
 * Builds the tone tables. A 65536-point curve is cached by gamma and contrast, and the per-channel
 * tables map raw values to levels. For 8-bit linear curves there is also an integer form with a
 * multiply, add and shift, which mapLinear8 can vectorise. For an 8-bit table, ToneTable::get
 * tries linearTone first and fills the table from the same ToneAffine::level, so the table and
 * mapLinear8 give the same levels. Otherwise it white-balances each value, indexes the shared
 * curve and rescales the point to the output range.
 */
#include "platform/converter/conv_tone.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/converter/conv_simd.h"

namespace qorv::platform {

namespace {

constexpr int kPoints = 65536;
constexpr int kMaxShift = 24;
constexpr int64_t kLimit32 = (int64_t{1} << 31) - 1;

}  // namespace

int32_t ToneAffine::level(int32_t v) const {
  // A 16-bit v and the limit that linearTone checks keep the product and sum within int32.
  return std::clamp(((v - offset) * mul + add) >> shift, lo, hi);
}

std::optional<ToneAffine> linearTone(const ToneParams& p) {
  const int64_t span = static_cast<int64_t>(p.max) - p.min;
  if (p.gamma100 != 100 || p.contrast != 0 || span <= 0) return std::nullopt;
  const double gain = static_cast<double>(p.gainQ16) / 65536.0;
  const int64_t reach = std::max<int64_t>(p.dark, 65535 - int64_t{p.dark});
  // The finest scale whose products stay within 32 bits.
  for (int shift = kMaxShift; shift >= 0; --shift) {
    const double unit = std::ldexp(255.0, shift) / static_cast<double>(span);
    const int64_t half = shift > 0 ? int64_t{1} << (shift - 1) : 0;
    const int64_t mul = std::llround(gain * unit);
    // add carries the offset from dark to min and the rounding half, so (v - dark) * mul + add
    // tracks (dark + (v - dark) * gain - min) * unit.
    const int64_t add = std::llround((p.dark - static_cast<double>(p.min)) * unit) + half;
    if (reach * mul + std::abs(add) > kLimit32) continue;
    // lo and hi are computed in floating point at the balanced ends 0 and fullScale. The clamp in
    // level() therefore reproduces the table path's clipping of the balanced value.
    auto levelOf = [&](int64_t balanced) {
      const int64_t scaled = std::llround(static_cast<double>(balanced - p.min) * unit) + half;
      return static_cast<int32_t>(std::clamp<int64_t>(scaled >> shift, 0, 255));
    };
    return ToneAffine{p.dark,     static_cast<int32_t>(mul), static_cast<int32_t>(add), shift,
                      levelOf(0), levelOf(p.fullScale)};
  }
  return std::nullopt;
}

// One source serves the baseline processor and, chosen at load time, the
// wider vector units: the loop vectorises in each.
QORV_VECTOR_CLONES void mapLinear8(const uint16_t* source, int count, const ToneAffine& even,
                                   const ToneAffine& odd, uint8_t* out) {
  // Copying to locals means the stores through out cannot alias the referenced structs, so the
  // loop need not reload them.
  const ToneAffine e = even, o = odd;
  int x = 0;
  for (; x + 1 < count; x += 2) {
    out[x] = static_cast<uint8_t>(e.level(source[x]));
    out[x + 1] = static_cast<uint8_t>(o.level(source[x + 1]));
  }
  // An odd count leaves one last pixel, at an even index.
  if (x < count) out[x] = static_cast<uint8_t>(e.level(source[x]));
}

const uint16_t* ToneCurve::get(int32_t gamma100, int32_t contrast) {
  if (builtFor_ && builtFor_->first == gamma100 && builtFor_->second == contrast)
    return points_.data();
  points_.resize(kPoints);
  const double exponent = 100.0 / gamma100;
  const double slope = std::pow(4.0, contrast / 100.0);
  for (int i = 0; i < kPoints; ++i) {
    double y = static_cast<double>(i) / (kPoints - 1);
    if (gamma100 != 100) y = std::pow(y, exponent);
    if (contrast != 0) y = std::clamp(0.5 + (y - 0.5) * slope, 0.0, 1.0);
    points_[i] = static_cast<uint16_t>(std::lround(y * 65535.0));
  }
  builtFor_ = std::pair{gamma100, contrast};
  return points_.data();
}

template <typename T>
const T* ToneTable<T>::get(const ToneParams& p, ToneCurve& curve) {
  // affine_ is rebuilt only together with the table, so affine() always describes the table last
  // built. For 16-bit tables it stays empty.
  if (builtFor_ && *builtFor_ == p) return levels_.data();
  levels_.resize(kPoints);
  builtFor_ = p;
  if constexpr (sizeof(T) == 1) {
    affine_ = linearTone(p);
    if (affine_) {
      for (int v = 0; v < kPoints; ++v) levels_[v] = static_cast<T>(affine_->level(v));
      return levels_.data();
    }
  }
  const uint16_t* points = curve.get(p.gamma100, p.contrast);
  constexpr int64_t kTop = std::numeric_limits<T>::max();
  const int64_t span = static_cast<int64_t>(p.max) - p.min;
  // (v - min) * scale >> 16 is the curve index of v.
  const int64_t scale = span > 0 ? (int64_t{65535} << 16) / span : 0;
  for (int v = 0; v < kPoints; ++v) {
    int64_t balanced = v;
    if (p.gainQ16 != 65536) balanced = p.dark + (((v - int64_t{p.dark}) * p.gainQ16 + 32768) >> 16);
    balanced = std::clamp<int64_t>(balanced, 0, p.fullScale);
    int64_t index;
    if (span <= 0)
      index = balanced > p.min ? 65535 : 0;
    else
      index = std::clamp<int64_t>(((balanced - p.min) * scale + 32768) >> 16, 0, 65535);
    int64_t y = points[index];
    // An 8-bit table rounds the point to nearest: y * 255 + 32767, then divided by 65535.
    levels_[v] = static_cast<T>(kTop == 65535 ? y : (y * kTop + 32767) / 65535);
  }
  return levels_.data();
}

template class ToneTable<uint8_t>;
template class ToneTable<uint16_t>;

}  // namespace qorv::platform
