#pragma once
// Test-only control of the simulated camera libraries: fault injection, call
// counters and the simulated trigger line. The service never includes this.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qorv::sim {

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

// Replaces the attached cameras by these models, in bus order (all cameras
// must be closed). The environment's QORV_SIM_CAMERAS is read at tq5_startup.
void attachCameras(const std::vector<std::string>& models);

// Fires the external trigger input of the camera at this bus position.
void fireExternalTrigger(int camera);

}  // namespace qorv::sim
