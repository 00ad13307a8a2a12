// Simulated camera access library: arming, health, default state, recording
// state and the software trigger.

#include "platform/faults.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/tq5_call.h"
#include "platform/tq5_cam.h"

using namespace qorv::platform;
using namespace qorv::platform::sim;

namespace {

constexpr uint16_t kSoftwareTrigger = 1;

// A camera with memory records through it while storage mode is 0: without
// pages in the active segment there is nowhere to put a frame.
bool activeSegmentEmpty(const SimModel& model, const CameraState& state) {
  return model.camRamPages != 0 && state.settings.storageMode == 0 &&
         state.segments[state.activeSegment - 1].pages == 0;
}

}  // namespace

namespace qorv::platform::sim::tq5 {

int32_t tq5_arm(TQ5_CAMERA camera) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return onCamera(camera, [&](const SimModel& model, CameraState& state) {
    if (state.recording) return kErrBusyRecording;
    state.armed = false;
    if (int32_t code = checkCombination(model, state.settings)) return code;
    if (activeSegmentEmpty(model, state)) return kErrSegmentEmpty;
    if (state.settings.pixelFormat != state.armedPixelFormat)
      state.healthStatus |= kHealthDescriptionChanged;
    state.armedPixelFormat = state.settings.pixelFormat;
    state.armed = true;
    return 0;
  });
}

int32_t tq5_get_health(TQ5_CAMERA camera, uint32_t* warnings, uint32_t* errors, uint32_t* status) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (warnings == nullptr || errors == nullptr || status == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel&, CameraState& state) {
    *warnings = 0;
    *errors = 0;
    *status = state.healthStatus;
    return 0;
  });
}

// The signal lines keep their configuration; tq5_set_default_option(1)
// restores them too.
int32_t tq5_reset_settings(TQ5_CAMERA camera) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return changeSetting(camera, [&](const SimModel& model, CameraState& state) {
    auto signals = state.settings.signals;
    state.settings = defaultSettings(model);
    state.settings.signals = signals;
    return 0;
  });
}

// Option 1 restores every default, the signal lines included; 0 changes nothing.
int32_t tq5_set_default_option(TQ5_CAMERA camera, uint16_t option) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return changeSetting(camera, [&](const SimModel& model, CameraState& state) {
    if (option > 1) return kErrModeValue;
    if (option == 1) state.settings = defaultSettings(model);
    return 0;
  });
}

int32_t tq5_get_recording_state(TQ5_CAMERA camera, uint16_t* recording) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (recording == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel&, CameraState& state) {
    *recording = state.recording ? 1 : 0;
    return 0;
  });
}

int32_t tq5_set_recording_state(TQ5_CAMERA camera, uint16_t recording) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return onCamera(camera, [&](const SimModel&, CameraState& state) {
    if (recording > 1) return kErrModeValue;
    if (recording == 0) {
      state.recording = false;  // a running recorder sees its generation end
      return 0;
    }
    return state.recording ? 0 : startRecording(state);
  });
}

// A trigger outside a recording in software trigger mode is not taken: the
// answer is 0 with `triggered` 0.
int32_t tq5_force_trigger(TQ5_CAMERA camera, uint16_t* triggered) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (triggered == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel&, CameraState& state) {
    bool taken = state.recording && state.settings.triggerMode == kSoftwareTrigger;
    if (taken) ++state.pendingTriggers;
    *triggered = taken ? 1 : 0;
    return 0;
  });
}

}  // namespace qorv::platform::sim::tq5
