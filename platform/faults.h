#pragma once
// Fault injection and call counting shared by the platform's libraries: the
// simulated camera access library, the recorder and the converter. The
// service never injects; tests do (platform/sim/sim_control.h).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qorv::platform {

inline constexpr int kAnyCamera = -1;

// The next `count` calls of the platform function `call` (for example
// "tq5_arm") answer `code` instead of running; `camera` limits the fault to
// the camera at that bus position.
void injectFault(const std::string& call, int32_t code, int count = 1, int camera = kAnyCamera);
void clearFaults();

// How often a platform function has been called since the last reset.
uint64_t callCount(const std::string& call);
// Every platform function called since the last reset, with its count.
std::map<std::string, uint64_t> callCounts();
void resetCallCounts();

// Counts one call of `call` on the camera at bus position `camera` (or
// kAnyCamera) and returns the code it must answer when a fault is pending:
// from injectFault, or from QORV_SIM_FAULTS ("call=code,call=code", code in
// hex with 0x or decimal), which applies to every call.
std::optional<int32_t> enterCall(const char* call, int camera);

}  // namespace qorv::platform

// First statement of each call of the simulated bus, the recorder and the converter.
#define QORV_PLATFORM_ENTER(camera_position)                                         \
  do {                                                                               \
    if (auto qorv_fault_ = ::qorv::platform::enterCall(__func__, (camera_position))) \
      return *qorv_fault_;                                                           \
  } while (0)
