#pragma once
// Test-only control of the simulated camera libraries: fault injection, call
// counters and the simulated trigger line. The service never includes this.

#include <string>
#include <vector>

#include "platform/faults.h"

namespace qorv::platform::sim {

// Replaces the attached cameras by these models, in bus order (all cameras
// must be closed). The environment's QORV_SIM_CAMERAS is read at tq5_startup.
void attachCameras(const std::vector<std::string>& models);

// Fires the external trigger input of the camera at this bus position.
void fireExternalTrigger(int camera);

}  // namespace qorv::platform::sim
