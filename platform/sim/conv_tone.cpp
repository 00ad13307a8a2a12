/*
 * Builds two cached tables. ToneCurve shapes 65536 normalised points by gamma and contrast.
 * ToneTable sends every 16-bit raw value through white balance and the display range into that
 * curve, then scales the result to T's range. Each one rebuilds only when its parameters differ
 * from its last build; the table takes its curve from the caller.
 */
#include "platform/sim/conv_tone.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qorv::sim {

namespace {
constexpr int kPoints = 65536;
}

const uint16_t* ToneCurve::get(int32_t gamma100, int32_t contrast) {
  if (builtFor_ && builtFor_->first == gamma100 && builtFor_->second == contrast)
    return points_.data();
  points_.resize(kPoints);
  // gamma100 is gamma times 100: 220 gives exponent 100 / 220, about 0.45.
  const double exponent = 100.0 / gamma100;
  // contrast 100 gives slope 4, -100 gives 0.25, 0 leaves y as it is.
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
  if (builtFor_ && *builtFor_ == p) return levels_.data();
  const uint16_t* points = curve.get(p.gamma100, p.contrast);
  constexpr int64_t kTop = std::numeric_limits<T>::max();
  levels_.resize(kPoints);
  const int64_t span = static_cast<int64_t>(p.max) - p.min;
  // (v - min) * scale >> 16 is the curve index of v.
  const int64_t scale = span > 0 ? (int64_t{65535} << 16) / span : 0;
  for (int v = 0; v < kPoints; ++v) {
    int64_t balanced = v;
    // Gain in Q16, rounded, pivoting on dark: dark 100, gain 1.5 (98304), v 300 gives 100 + 300 =
    // 400.
    if (p.gainQ16 != 65536) balanced = p.dark + (((v - int64_t{p.dark}) * p.gainQ16 + 32768) >> 16);
    balanced = std::clamp<int64_t>(balanced, 0, p.fullScale);
    int64_t index;
    if (span <= 0)
      index = balanced > p.min ? 65535 : 0;
    else
      index = std::clamp<int64_t>(((balanced - p.min) * scale + 32768) >> 16, 0, 65535);
    int64_t y = points[index];
    // For 8-bit output, rounds y * 255 / 65535; curve value 65535 becomes 255.
    levels_[v] = static_cast<T>(kTop == 65535 ? y : (y * kTop + 32767) / 65535);
  }
  builtFor_ = p;
  return levels_.data();
}

// These match the extern declarations, so users link against these two instantiations.
template class ToneTable<uint8_t>;
template class ToneTable<uint16_t>;

}  // namespace qorv::sim
