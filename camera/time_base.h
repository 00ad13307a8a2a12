#pragma once
// Times cross the camera access library as a 32-bit count in a time base:
// 0 nanoseconds, 1 microseconds, 2 milliseconds.

#include <cmath>
#include <cstdint>

namespace qorv {

struct TimeCount {
  uint32_t count = 0;
  uint16_t base = 0;
  friend bool operator==(const TimeCount&, const TimeCount&) = default;
};

// A count truncated toward zero, held within 32 bits (a value the camera would
// refuse anyway must not wrap into one it accepts).
inline uint32_t toCount(double counts) {
  if (!(counts > 0)) return 0;
  return counts >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(counts);
}

// The base follows the size of the value, so that short times keep their
// resolution and long ones fit 32 bits.
inline TimeCount encodeTime(double seconds) {
  if (seconds < 0.004) return {toCount(seconds * 1e9), 0};
  if (seconds < 4.0) return {toCount(seconds * 1e6), 1};
  return {toCount(seconds * 1e3), 2};
}

// Counts per second of a time base: 1e9, 1e6, 1e3.
inline double countsPerSecond(uint16_t base) { return std::pow(10.0, 9 - 3 * int{base}); }

inline double decodeTime(uint32_t count, uint16_t base) { return count / countsPerSecond(base); }

}  // namespace qorv
