#pragma once
// Times travel between the platform's libraries as a count in a time base:
// 0 ns, 1 us, 2 ms (a larger base counts as ms).

#include <algorithm>
#include <cstdint>

namespace qorv::platform {

inline uint64_t toNanoseconds(uint32_t count, uint16_t base) {
  static constexpr uint64_t kScale[] = {1, 1000, 1000000};
  return uint64_t{count} * kScale[std::min<uint16_t>(base, 2)];
}

inline double toSeconds(uint32_t count, uint16_t base) {
  return static_cast<double>(toNanoseconds(count, base)) * 1e-9;
}

}  // namespace qorv::platform
