#pragma once
// Shared steps of the simulated camera access library's C functions.

#include <cstdint>
#include <memory>

#include "platform/error_codes.h"
#include "platform/qorv_structs.h"
#include "platform/sim/camera_bus.h"
#include "platform/sim/sim_camera.h"

namespace qorv::platform::sim {

// Bus position of an open camera for QORV_PLATFORM_ENTER, kAnyCamera otherwise.
inline int positionOf(TQ5_CAMERA handle) { return CameraBus::instance().positionOf(handle); }

// Runs `f(model, state)` under the camera's lock; kErrInvalidHandle when the
// handle is not an open camera.
template <class F>
int32_t onCamera(TQ5_CAMERA handle, F&& f) {
  std::shared_ptr<SimCamera> camera = findCamera(handle);
  if (camera == nullptr) return kErrInvalidHandle;
  const SimModel& model = camera->model();
  return camera->withState(handle, [&](CameraState& state) { return f(model, state); });
}

// A setting the camera refuses while recording and that needs a new arm:
// `f(model, state)` answers 0 after applying it, or the code of a bad value.
template <class F>
int32_t changeSetting(TQ5_CAMERA handle, F&& f) {
  return onCamera(handle, [&](const SimModel& model, CameraState& state) {
    if (state.recording) return kErrBusyRecording;
    int32_t code = f(model, state);
    if (code == 0) state.armed = false;
    return code;
  });
}

// A structure whose leading size field must equal its size.
template <class T>
int32_t checkStruct(const T* structure) {
  if (structure == nullptr) return kErrNullPointer;
  if (*reinterpret_cast<const uint16_t*>(structure) != sizeof(T)) return kErrStructSize;
  return 0;
}

}  // namespace qorv::platform::sim
