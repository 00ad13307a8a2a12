// Simulated camera access library: named features. A simulated camera has
// one, its analogue gain ("Gain", a factor from 1 to the model's maximum),
// which follows at once, also while recording, as the exposure does.

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/faults.h"
#include "platform/qorv_features.h"
#include "platform/sim/tq5_call.h"

using namespace qorv::platform;
using namespace qorv::platform::sim;

namespace {

// Requested names are compared with this by content, so the match is exact and case-sensitive.
constexpr std::string_view kGainName = "Gain";

qorv::FeatureInfo gainFeature(const SimModel& model, const Settings& settings) {
  qorv::FeatureInfo gain;
  gain.name = kGainName;
  gain.type = qorv::FeatureType::Float;
  gain.readable = gain.writable = true;
  char text[32];
  // to_chars writes the shortest text that reads back as the same double, for example 2.5 becomes
  // "2.5". `assign` takes the characters up to the returned end pointer.
  gain.value.assign(text, std::to_chars(text, text + sizeof text, settings.gain).ptr);
  gain.min = 1.0;
  gain.max = model.maxGain;
  gain.unit = "x";
  gain.description = "Analogue gain: multiplies the signal and its noise";
  return gain;
}

int32_t writeGain(TQ5_CAMERA camera, double gain) {
  return onCamera(camera, [&](const SimModel& model, CameraState& state) {
    // The test is written negated so that NaN, which fails both comparisons, is refused. There is
    // no recording check, so the gain changes at once while recording.
    if (!(gain >= 1.0 && gain <= model.maxGain)) return kErrFeatureValue;
    state.settings.gain = gain;
    return 0;
  });
}

}  // namespace

namespace qorv::platform::sim::tq5 {

int32_t tq5_get_features(TQ5_CAMERA camera, std::vector<qorv::FeatureInfo>* features) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (features == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel& model, CameraState& state) {
    *features = {gainFeature(model, state.settings)};
    return 0;
  });
}

int32_t tq5_get_feature(TQ5_CAMERA camera, const char* name, qorv::FeatureInfo* feature) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (name == nullptr || feature == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel& model, CameraState& state) {
    if (name != kGainName) return kErrNoFeature;
    *feature = gainFeature(model, state.settings);
    return 0;
  });
}

int32_t tq5_set_feature(TQ5_CAMERA camera, const char* name, const char* value) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (name == nullptr || value == nullptr) return kErrNullPointer;
  // The handle is checked before the name, so an unknown name on a closed handle answers
  // kErrInvalidHandle.
  if (findCamera(camera) == nullptr) return kErrInvalidHandle;
  if (name != kGainName) return kErrNoFeature;
  double gain = 0;
  const char* end = value + std::strlen(value);
  const auto [stop, failure] = std::from_chars(value, end, gain);
  // The whole string must parse as a number: "2.5" passes, while "2.5x", "" or " 2" answer
  // kErrFeatureValue. The range and the handle are checked again under the lock in writeGain.
  if (failure != std::errc() || stop != end) return kErrFeatureValue;
  return writeGain(camera, gain);
}

int32_t tq5_get_gain(TQ5_CAMERA camera, double* gain) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (gain == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel&, CameraState& state) {
    *gain = state.settings.gain;
    return 0;
  });
}

int32_t tq5_set_gain(TQ5_CAMERA camera, double gain) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  // Takes the same range check as tq5_set_feature, without parsing text.
  return writeGain(camera, gain);
}

}  // namespace qorv::platform::sim::tq5
