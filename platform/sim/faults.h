#pragma once
// Fault injection and call counting shared by the three simulated libraries.

#include <cstdint>
#include <optional>

namespace qorv::sim {

// Counts one call of `call` on the camera at bus position `camera` (or
// kAnyCamera) and returns the code it must answer when a fault is pending:
// from injectFault, or from QORV_SIM_FAULTS ("call=code,call=code", code in
// hex with 0x or decimal), which applies to every call.
std::optional<int32_t> enterCall(const char* call, int camera);

}  // namespace qorv::sim

// First statement of every simulated platform function.
#define QORV_SIM_ENTER(camera_position)                                            \
  do {                                                                             \
    if (auto qorv_fault_ = ::qorv::sim::enterCall(__func__, (camera_position)))    \
      return *qorv_fault_;                                                         \
  } while (0)
