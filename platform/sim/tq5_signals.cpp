// Simulated camera access library: hardware signal lines. Line 0 exposure
// trigger input, 1 acquire enable input, 2 busy output, 3 exposure output.

#include <cstring>

#include "platform/faults.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/tq5_call.h"
#include "platform/tq5_cam.h"

using namespace qorv::platform;
using namespace qorv::platform::sim;

namespace {

constexpr uint32_t kTimingMax = 4;  // 1 first line, 2 global, 3 last line, 4 all lines

// Counts names up to the first null, at most four. Any name after a null entry is not counted and
// cannot be selected.
int selectableCount(const SignalLine& line) {
  int count = 0;
  while (count < 4 && line.names[count] != nullptr) ++count;
  return count;
}

bool singleBit(uint16_t value) { return value != 0 && (value & (value - 1)) == 0; }

// What a client may change: enabled, polarity, filter, selected signal and,
// for rolling-shutter signals, the timing parameter. The rest is the line's.
int32_t checkSignal(const SignalLine& line, const SignalSetting& s) {
  // Each field has its own rule. Enabled is 0 or 1. Polarity must be a single flag that the line
  // offers. Filter is exactly one of 1, 2 or 4. Selected must index one of the counted names.
  if (s.wEnabled > 1) return kErrSignalSetting;
  if (!singleBit(s.wPolarity) || (s.wPolarity & line.polarities) == 0) return kErrSignalSetting;
  if (s.wFilterSetting != 1 && s.wFilterSetting != 2 && s.wFilterSetting != 4)
    return kErrSignalSetting;
  if (s.wSelected >= selectableCount(line)) return kErrSignalSetting;
  for (int i = 0; i < 4; ++i) {
    // Each of the four parameter words follows the functionality at the same index. A
    // rolling-shutter entry allows 0 to kTimingMax, and any other entry requires 0.
    bool rolling = line.functionality[i] == kSignalFunctionalityRollingShutter;
    if (s.dwParameter[i] > (rolling ? kTimingMax : 0)) return kErrSignalSetting;
  }
  return 0;
}

}  // namespace

namespace qorv::platform::sim::tq5 {

int32_t tq5_get_signal_count(TQ5_CAMERA camera, uint16_t* count) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (count == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel& model, CameraState&) {
    *count = model.signalCount;
    return 0;
  });
}

int32_t tq5_get_signal(TQ5_CAMERA camera, uint16_t index, SignalSetting* setting) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (int32_t code = checkStruct(setting)) return code;
  return onCamera(camera, [&](const SimModel& model, CameraState& state) {
    if (index >= model.signalCount) return kErrSignalIndex;
    *setting = state.settings.signals[index];
    return 0;
  });
}

int32_t tq5_set_signal(TQ5_CAMERA camera, uint16_t index, const SignalSetting* setting) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (int32_t code = checkStruct(setting)) return code;
  return changeSetting(camera, [&](const SimModel& model, CameraState& state) {
    if (index >= model.signalCount) return kErrSignalIndex;
    if (int32_t code = checkSignal(model.signals[index], *setting)) return code;
    // Only the five checked fields are copied into the stored setting. Every other field of the
    // kept SignalSetting keeps its value.
    SignalSetting& kept = state.settings.signals[index];
    kept.wEnabled = setting->wEnabled;
    kept.wPolarity = setting->wPolarity;
    kept.wFilterSetting = setting->wFilterSetting;
    kept.wSelected = setting->wSelected;
    std::memcpy(kept.dwParameter, setting->dwParameter, sizeof kept.dwParameter);
    return 0;
  });
}

int32_t tq5_get_signal_description(TQ5_CAMERA camera, uint16_t index,
                                   SignalDescription* description) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (int32_t code = checkStruct(description)) return code;
  return onCamera(camera, [&](const SimModel& model, CameraState&) {
    if (index >= model.signalCount) return kErrSignalIndex;
    const SignalLine& line = model.signals[index];
    *description = SignalDescription{};
    description->wSize = sizeof(SignalDescription);
    for (int i = 0; i < selectableCount(line); ++i)
      std::strncpy(description->strSignalName[i], line.names[i],
                   sizeof description->strSignalName[i] - 1);
    description->wSignalDefinitions = static_cast<uint16_t>(selectableCount(line));
    description->wSignalTypes = 1;  // TTL
    description->wSignalPolarity = line.polarities;
    // 0x7 is 1 | 2 | 4, the three filter values checkSignal accepts.
    description->wSignalFilter = 0x7;
    return 0;
  });
}

}  // namespace qorv::platform::sim::tq5
