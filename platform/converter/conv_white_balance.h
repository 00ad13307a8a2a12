#pragma once
// White-balance model of the conversion library.
//
// An illuminant is a colour temperature on the Planckian locus plus a tint
// that moves it across the locus in CIE 1960 uv (positive tint: towards
// green, whose correction adds magenta). The sensor's red, green and blue
// channels are taken to respond like the Bradford long, medium and short
// cones, calibrated so that 6500 K with tint 0 gives equal responses. The
// gains that neutralise an illuminant are von Kries ratios: the reference
// response over the illuminant's response.

namespace qorv::platform {

inline constexpr int kMinTemperature = 1000;
inline constexpr int kMaxTemperature = 15000;
inline constexpr int kNeutralTemperature = 6500;
inline constexpr int kMaxTint = 100;  // tint runs from -kMaxTint to kMaxTint

struct WbGains {
  double red;
  double green;
  double blue;
};

struct WbSetting {
  double temperature;
  double tint;
};

// Gains for an illuminant (temperature and tint within range), scaled so the
// smallest is 1 and capped at the full scale of bitDepth (a larger gain would
// clip every non-zero value).
WbGains whiteBalanceGains(double temperature, double tint, int bitDepth);

// The illuminant under which a grey surface gives these mean channel
// responses (above the dark level, all positive); clamped to the ranges.
WbSetting whiteBalanceFromMeans(double red, double green, double blue);

}  // namespace qorv::platform
