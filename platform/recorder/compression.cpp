/*
 * Builds a lookup from every raw pixel value to a byte, spacing output levels by accumulated
 * noise; checkCompression validates the parameters the formula relies on.
 */
#include "platform/recorder/compression.h"

#include <algorithm>
#include <cmath>

#include "platform/error_codes.h"

namespace qorv::platform {

int32_t checkCompression(const CompressionParameters& p) {
  const double values[] = {p.dGainK, p.dDarkNoise_e, p.dDSNU_e, p.dPRNU_pct,
                           p.dLightSourceNoise_pct};
  for (double v : values)
    if (!std::isfinite(v) || v < 0) return kErrRecCompression;
  return p.dGainK > 0 ? 0 : kErrRecCompression;
}

std::vector<uint8_t> compressionTable(const CompressionParameters& p, uint16_t bitDepth,
                                      uint16_t darkOffset) {
  const uint32_t levels = 1u << bitDepth;
  // When darkOffset reaches levels - 1, maxSignal falls back to 1, keeping a nonzero divisor.
  const uint32_t maxSignal = levels - 1 > darkOffset ? levels - 1 - darkOffset : 1;
  const double k = p.dGainK;
  const double floor = k * k * (p.dDarkNoise_e * p.dDarkNoise_e + p.dDSNU_e * p.dDSNU_e) + 1.0 / 12;
  const double proportional =
      (p.dPRNU_pct * p.dPRNU_pct + p.dLightSourceNoise_pct * p.dLightSourceNoise_pct) * 1e-4;

  // E(s) for s = 0 .. maxSignal.
  std::vector<double> noiseUnits(maxSignal + 1);
  double sum = 0;
  for (uint32_t s = 0; s <= maxSignal; ++s) {
    // Stored before adding step s, so E(0) is 0 and values at or below the dark offset map to byte
    // 0.
    noiseUnits[s] = sum;
    double mid = s + 0.5;
    sum += 1 / std::sqrt(floor + k * mid + proportional * mid * mid);
  }
  const double scale = 255 / noiseUnits[maxSignal];

  std::vector<uint8_t> table(levels);
  for (uint32_t x = 0; x < levels; ++x) {
    // Example: bitDepth 12, darkOffset 100 gives maxSignal 3995; x = 50 becomes byte 0, x = 4095
    // becomes 255.
    uint32_t s = x > darkOffset ? std::min(x - darkOffset, maxSignal) : 0;
    table[x] = static_cast<uint8_t>(std::lround(noiseUnits[s] * scale));
  }
  return table;
}

}  // namespace qorv::platform
