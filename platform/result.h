#pragma once
#include <cstdint>

namespace qorv {

// The camera libraries' result rule: a code is a success when it is not
// negative, or when it is negative with bit 30 set (a warning).
constexpr bool succeeded(int32_t code) {
  return code >= 0 || (static_cast<uint32_t>(code) & 0x40000000u) != 0;
}
constexpr bool failed(int32_t code) { return !succeeded(code); }

}  // namespace qorv
