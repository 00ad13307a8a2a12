// Hardware signal lines: two inputs (exposure trigger, acquire enable) and two
// status outputs (busy, exposure).
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "camera/camera.h"
#include "camera/camera_exception.h"

namespace qorv {

namespace {

// Names the camera gives the selectable signals of an output line, by signal
// type value (the values of BusySignalType and ExposSignalType).
constexpr std::string_view kSignalTypeNames[] = {"Status Busy", "Status Expos", "Status Line",
                                                 "Status Armed"};
// Signal timing is accepted only for this signal type.
constexpr int32_t kStatusExpos = static_cast<int32_t>(ExposSignalType::status_expos);
constexpr int kSelectableSignals = 4;

[[noreturn]] void refuseSignal(const std::string& message) {
  throw CameraException(message, kErrSignalNotSupported);
}

// strnlen keeps the read inside the fixed-size name field even when the name fills it without a
// terminating NUL.
std::string_view selectableName(const SignalDescription& description, int i) {
  const char* name = description.strSignalName[i];
  return {name, strnlen(name, sizeof description.strSignalName[i])};
}

// Points the output at the first selectable signal whose name contains the
// signal type's name, with the timing for a rolling-shutter exposure signal.
// False when the line offers no such signal; the setting is then unchanged.
bool selectOutputSignal(const SignalDescription& description, int32_t signal_type,
                        SignalTiming signal_timing, SignalSetting& setting) {
  // A type outside the name table selects nothing and leaves the setting unchanged.
  if (signal_type < 0 || signal_type >= static_cast<int32_t>(std::size(kSignalTypeNames)))
    return false;
  const std::string_view wanted = kSignalTypeNames[signal_type];
  for (int i = 0; i < kSelectableSignals; ++i) {
    // A substring match: the first of the four names that contains the type's name wins.
    if (selectableName(description, i).find(wanted) == std::string_view::npos) continue;
    setting.wSelected = static_cast<uint16_t>(i);
    if (signal_timing != SignalTiming::undefined) {
      // Timing is checked only once a matching name is found. When nothing matches, a timing that
      // was given is ignored without error.
      if (signal_type != kStatusExpos)
        refuseSignal("Signal Timing only supported for signal type status_expos!");
      if (setting.dwSignalFunctionality[i] != kSignalFunctionalityRollingShutter)
        refuseSignal("Signal Timing only supported for rolling shutter!");
      // The timing goes into the parameter slot of the signal just selected.
      setting.dwParameter[i] = static_cast<uint32_t>(signal_timing);
    }
    return true;
  }
  return false;
}

}  // namespace

void Camera::configureHWIO_1_exposureTrigger(bool on, EdgePolarity polarity) {
  // Input lines pass no signal type, so no signal is selected and the returned false is dropped.
  configureSignal(0, "exposureTrigger", on, static_cast<uint16_t>(polarity), std::nullopt,
                  SignalTiming::undefined);
}

void Camera::configureHWIO_2_acquireEnable(bool on, LevelPolarity polarity) {
  configureSignal(1, "acquireEnable", on, static_cast<uint16_t>(polarity), std::nullopt,
                  SignalTiming::undefined);
}

bool Camera::configureHWIO_3_statusBusy(bool on, LevelPolarity polarity,
                                        BusySignalType signal_type) {
  return configureSignal(2, "statusBusy", on, static_cast<uint16_t>(polarity),
                         static_cast<int32_t>(signal_type), SignalTiming::undefined);
}

bool Camera::configureHWIO_4_statusExpos(bool on, LevelPolarity polarity,
                                         ExposSignalType signal_type, SignalTiming signal_timing) {
  return configureSignal(3, "statusExpos", on, static_cast<uint16_t>(polarity),
                         static_cast<int32_t>(signal_type), signal_timing);
}

// Refusals come first: while recording, without HWIO support, or when the line index is at or past
// the camera's signal count (index 2 needs a count of 3 or more). The current setting is then
// read, changed and written back, and the camera re-armed. Enable and polarity are applied even
// when no output signal matched.
bool Camera::configureSignal(uint16_t index, const char* line_name, bool on, uint16_t polarity,
                             std::optional<int32_t> signal_type, SignalTiming signal_timing) {
  if (isRecording())
    throw CameraException("Can not change HWIO during record!", kErrWhileRecording);
  if ((description().dwGeneralCapsDESC1 & kCaps1HwioSignals) == 0)
    refuseSignal("HWIO Configuration not supported for this camera!");
  uint16_t count = 0;
  throwIfFailed(tq5_get_signal_count(handle(), &count));
  if (count <= index) refuseSignal(std::string("HWIO signal ") + line_name + " not supported!");

  SignalSetting setting{};
  // wSize is set before the get, and the struct is zero-initialised before that.
  setting.wSize = sizeof(setting);
  throwIfFailed(tq5_get_signal(handle(), index, &setting));
  bool found = false;
  if (signal_type) {
    SignalDescription description{};
    description.wSize = sizeof(description);
    throwIfFailed(tq5_get_signal_description(handle(), index, &description));
    found = selectOutputSignal(description, *signal_type, signal_timing, setting);
  }
  setting.wEnabled = on ? 1 : 0;
  setting.wPolarity = polarity;
  throwIfFailed(tq5_set_signal(handle(), index, &setting));
  // Re-armed after every signal change.
  armCamera();
  return found;
}

}  // namespace qorv
