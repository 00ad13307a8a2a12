// Simulated camera access library: timing, region of interest, binning,
// pixel rate, modes and camera parameters. Every value is checked against the
// model; a bad one is refused with its code, never adjusted.

#include <algorithm>
#include <optional>

#include "platform/faults.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/tq5_call.h"
#include "platform/tq5_cam.h"

using namespace qorv::platform;
using namespace qorv::platform::sim;

namespace {

// Tests one flag of the model's caps1 word. Any set bit of caps1Bit counts, so a mask of several
// flags passes as soon as one of them is set.
bool has(const SimModel& model, uint32_t caps1Bit) { return (model.caps1 & caps1Bit) != 0; }

// Walks the factors the model can bin by, from 1 up to max: every integer when stepping is 1, and
// powers of two for any other stepping. With max 8 and stepping 2 the walk is 1, 2, 4, 8, so 4 is
// accepted and 3 is refused. A factor of 0 never matches, because the walk starts at 1.
bool binningAllowed(uint16_t factor, uint16_t max, uint16_t stepping) {
  for (uint16_t f = 1; f <= max; f = stepping == 1 ? f + 1 : f * 2)
    if (f == factor) return true;
  return false;
}

template <class T, size_t N>
bool inList(T value, const std::array<T, N>& list) {
  // Zero is refused before the search. A zero entry in the model's array therefore never makes 0 a
  // valid choice.
  return value != 0 && std::find(list.begin(), list.end(), value) != list.end();
}

// Modes from 0 to maxAcquireMode are accepted on any model. The sequence mode is accepted beyond
// that range only when the model has the extended acquire mode flag.
bool acquireModeAllowed(const SimModel& model, uint16_t mode) {
  return mode <= model.maxAcquireMode ||
         (has(model, kCaps1ExtAcquireMode) && mode == kAcquireModeSequence);
}

// Reads one 16-bit value of the camera's state into `out`.
template <class Get>
int32_t readValue(TQ5_CAMERA camera, uint16_t* out, uint32_t requiredCap, Get get) {
  // The null check runs before onCamera, so a null output is reported as kErrNullPointer without
  // the camera being consulted.
  if (out == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel& model, CameraState& state) {
    // A requiredCap of 0 skips the capability test, so the value can be read on every model.
    if (requiredCap != 0 && !has(model, requiredCap)) return kErrNotSupported;
    *out = get(state.settings);
    return 0;
  });
}

// Sets a mode word after `allowed(model, value)` accepted it.
template <class Allowed>
int32_t setMode(TQ5_CAMERA camera, uint16_t value, uint32_t requiredCap, uint16_t Settings::*mode,
                Allowed allowed) {
  // The capability is tested before the value. A model without the flag therefore answers
  // kErrNotSupported even for a value that allowed would also refuse. The accepted value is
  // written through the member pointer, such as &Settings::triggerMode.
  return changeSetting(camera, [&](const SimModel& model, CameraState& state) {
    if (requiredCap != 0 && !has(model, requiredCap)) return kErrNotSupported;
    if (!allowed(model, value)) return kErrModeValue;
    state.settings.*mode = value;
    return 0;
  });
}

// Null size or version pointers are skipped, so callers may pass only the ones they want.
void describeMetadata(uint16_t* size, uint16_t* version) {
  if (size != nullptr) *size = sizeof(ImageMetadata);
  if (version != nullptr) *version = 1;
}

// Camera parameters are [current, supported] word pairs: the pixel format
// (supported: a mask of format flags) and the infrared and double-image modes
// (supported: the largest value, 1 = on).
struct Parameter {
  uint32_t value, supported;
};

// An unknown id and a model that lacks the parameter both give an empty result, which every caller
// turns into kErrParameter. The infrared and double-image pairs report 1 as their largest value.
std::optional<Parameter> readParameter(const SimModel& model, const Settings& s, uint16_t id) {
  if (id == kParameterPixelFormat && model.pixelFormatParameter)
    return Parameter{s.pixelFormat, model.pixelFormatMask};
  if (id == kParameterInfrared && model.infrared) return Parameter{s.irSensitivity, 1};
  if (id == kParameterDoubleImage && model.doubleImage) return Parameter{s.doubleImage, 1};
  return std::nullopt;
}

int32_t writeParameter(const SimModel& model, Settings& s, uint16_t id, uint32_t wanted) {
  // Reading first means an id the model lacks is refused before the wanted value is examined.
  std::optional<Parameter> current = readParameter(model, s, id);
  if (!current) return kErrParameter;
  if (id == kParameterPixelFormat) {
    // The pixel format needs exactly one flag, and that flag must be in the supported mask. With a
    // mask of 0x5, wanted 0x4 is accepted. Wanted 0x6 fails the one-flag test, because 0x6 & 0x5
    // is 0x4 rather than 0. Wanted 0x2 fails the mask test.
    bool oneFlag = wanted != 0 && (wanted & (wanted - 1)) == 0;
    if (!oneFlag || (wanted & current->supported) == 0) return kErrParameter;
    s.pixelFormat = wanted;
    return 0;
  }
  // Infrared and double image take any value from 0 up to the supported maximum of 1, so the cast
  // to 16 bits below keeps the whole value.
  if (wanted > current->supported) return kErrParameter;
  (id == kParameterInfrared ? s.irSensitivity : s.doubleImage) = static_cast<uint16_t>(wanted);
  return 0;
}

}  // namespace

namespace qorv::platform::sim::tq5 {

int32_t tq5_get_delay_exposure(TQ5_CAMERA camera, uint32_t* delay, uint32_t* exposure,
                               uint16_t* delay_base, uint16_t* exposure_base) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  // All four pointers are checked before any is written. A call refused here leaves every output
  // untouched.
  if (!delay || !exposure || !delay_base || !exposure_base) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel&, CameraState& state) {
    *delay = state.settings.delayCount;
    *exposure = state.settings.exposureCount;
    *delay_base = state.settings.delayBase;
    *exposure_base = state.settings.exposureBase;
    return 0;
  });
}

// Exposure and delay apply at once, also while recording, without a new arm.
int32_t tq5_set_delay_exposure(TQ5_CAMERA camera, uint32_t delay, uint32_t exposure,
                               uint16_t delay_base, uint16_t exposure_base) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  // Goes through onCamera rather than changeSetting, the path the other setters in this file take.
  return onCamera(camera, [&](const SimModel& model, CameraState& state) {
    Settings& s = state.settings;
    // Exposure is checked before delay, and nothing is stored until both pass. A refused delay
    // therefore also leaves the old exposure and both old bases in place.
    if (int32_t code = checkExposure(model, s, exposure, exposure_base)) return code;
    if (int32_t code = checkDelay(model, s, delay, delay_base)) return code;
    s.delayCount = delay;
    s.delayBase = delay_base;
    s.exposureCount = exposure;
    s.exposureBase = exposure_base;
    return 0;
  });
}

int32_t tq5_get_roi(TQ5_CAMERA camera, uint16_t* x0, uint16_t* y0, uint16_t* x1, uint16_t* y1) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (!x0 || !y0 || !x1 || !y1) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel&, CameraState& state) {
    *x0 = state.settings.roiX0;
    *y0 = state.settings.roiY0;
    *x1 = state.settings.roiX1;
    *y1 = state.settings.roiY1;
    return 0;
  });
}

// Corners in binned pixels. Steps, symmetry and the fit with the binning are
// checked by tq5_arm, when the binning that goes with the region is known.
int32_t tq5_set_roi(TQ5_CAMERA camera, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return changeSetting(camera, [&](const SimModel& model, CameraState& state) {
    // Corners count from 1 and are inclusive. Order is checked first, then the model's standard
    // size, then the minimum size. With widthStd 1920 and minWidth 64: x0 1 with x1 64 gives a
    // width of 64 and passes, x1 63 is too small, and x1 1921 is outside.
    if (x0 < 1 || y0 < 1 || x1 < x0 || y1 < y0) return kErrRoiOrder;
    if (x1 > model.widthStd || y1 > model.heightStd) return kErrRoiOutside;
    if (x1 - x0 + 1 < model.minWidth || y1 - y0 + 1 < model.minHeight) return kErrRoiTooSmall;
    Settings& s = state.settings;
    s.roiX0 = x0;
    s.roiY0 = y0;
    s.roiX1 = x1;
    s.roiY1 = y1;
    return 0;
  });
}

int32_t tq5_get_binning(TQ5_CAMERA camera, uint16_t* horz, uint16_t* vert) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (!horz || !vert) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel&, CameraState& state) {
    // The average flag is stored once but returned ORed into both words. That is the form
    // tq5_set_binning expects, so a pair read here can be written back unchanged.
    uint16_t mode = state.settings.binAverage ? kBinningAverage : 0;
    *horz = state.settings.binHorz | mode;
    *vert = state.settings.binVert | mode;
    return 0;
  });
}

int32_t tq5_set_binning(TQ5_CAMERA camera, uint16_t horz, uint16_t vert) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return changeSetting(camera, [&](const SimModel& model, CameraState& state) {
    uint16_t mode = horz & kBinningModeMask;
    // Both words must carry identical mode bits, and the only modes taken are none and
    // kBinningAverage. Averaging also needs a model with averageBinning.
    if (mode != (vert & kBinningModeMask) || (mode != 0 && mode != kBinningAverage))
      return kErrBinning;
    if (mode == kBinningAverage && !model.averageBinning) return kErrBinning;
    // The factors are the words with the mode bits cleared. Each is checked against its own axis
    // maximum and stepping.
    uint16_t h = horz & ~kBinningModeMask, v = vert & ~kBinningModeMask;
    if (!binningAllowed(h, model.maxBinHorz, model.binHorzStepping) ||
        !binningAllowed(v, model.maxBinVert, model.binVertStepping))
      return kErrBinning;
    // The two factors and the mode flag are stored together, and only after every check has
    // passed.
    state.settings.binHorz = h;
    state.settings.binVert = v;
    state.settings.binAverage = mode == kBinningAverage;
    return 0;
  });
}

int32_t tq5_get_pixel_rate(TQ5_CAMERA camera, uint32_t* rate) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (rate == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel&, CameraState& state) {
    *rate = state.settings.pixelRate;
    return 0;
  });
}

int32_t tq5_set_pixel_rate(TQ5_CAMERA camera, uint32_t rate) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return changeSetting(camera, [&](const SimModel& model, CameraState& state) {
    // The rate must be one of the model's listed rates. Since inList refuses zero, a rate of 0
    // never passes.
    if (!inList(rate, model.pixelRates)) return kErrPixelRate;
    state.settings.pixelRate = rate;
    return 0;
  });
}

int32_t tq5_get_conversion_factor(TQ5_CAMERA camera, uint16_t* factor) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return readValue(camera, factor, 0, [](const Settings& s) { return s.conversionFactor; });
}

int32_t tq5_set_conversion_factor(TQ5_CAMERA camera, uint16_t factor) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return changeSetting(camera, [&](const SimModel& model, CameraState& state) {
    // Only a factor listed for the model is taken, and 0 is refused as for pixel rates.
    if (!inList(factor, model.conversionFactors)) return kErrConversionFactor;
    state.settings.conversionFactor = factor;
    return 0;
  });
}

int32_t tq5_get_trigger_mode(TQ5_CAMERA camera, uint16_t* mode) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return readValue(camera, mode, 0, [](const Settings& s) { return s.triggerMode; });
}

int32_t tq5_set_trigger_mode(TQ5_CAMERA camera, uint16_t mode) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  // Any trigger mode from 0 to the model's maxTriggerMode is accepted.
  return setMode(camera, mode, 0, &Settings::triggerMode,
                 [](const SimModel& m, uint16_t v) { return v <= m.maxTriggerMode; });
}

int32_t tq5_get_acquire_mode(TQ5_CAMERA camera, uint16_t* mode) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (mode == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel& model, CameraState& state) {
    // A model with the no-acquire-mode flag refuses both reading and writing the plain acquire
    // mode.
    if (has(model, kCaps1NoAcquireMode)) return kErrNotSupported;
    *mode = state.settings.acquireMode;
    return 0;
  });
}

int32_t tq5_set_acquire_mode(TQ5_CAMERA camera, uint16_t mode) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return changeSetting(camera, [&](const SimModel& model, CameraState& state) {
    if (has(model, kCaps1NoAcquireMode)) return kErrNotSupported;
    if (!acquireModeAllowed(model, mode)) return kErrModeValue;
    state.settings.acquireMode = mode;
    return 0;
  });
}

int32_t tq5_get_acquire_mode_ex(TQ5_CAMERA camera, uint16_t* mode, uint32_t* number,
                                uint32_t* /*reserved*/) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (mode == nullptr || number == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel& model, CameraState& state) {
    // The extended pair depends only on the extended flag. It is separate from the no-acquire-mode
    // flag that guards tq5_get_acquire_mode.
    if (!has(model, kCaps1ExtAcquireMode)) return kErrNotSupported;
    *mode = state.settings.acquireMode;
    *number = state.settings.acquireSequence;
    return 0;
  });
}

// The sequence number counts the images of one acquire sequence in mode 4;
// other modes ignore it.
int32_t tq5_set_acquire_mode_ex(TQ5_CAMERA camera, uint16_t mode, uint32_t number,
                                uint32_t* /*reserved*/) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return changeSetting(camera, [&](const SimModel& model, CameraState& state) {
    if (!has(model, kCaps1ExtAcquireMode)) return kErrNotSupported;
    if (!acquireModeAllowed(model, mode)) return kErrModeValue;
    // A count of 0 is refused only in sequence mode. In any other mode the number is stored as
    // given, 0 included.
    if (mode == kAcquireModeSequence && number == 0) return kErrModeValue;
    state.settings.acquireMode = mode;
    state.settings.acquireSequence = number;
    return 0;
  });
}

// A camera without timestamp mode never stamps its images: its mode reads as
// 0 (off), and 0 is the only value it takes. The camera core reads the mode at
// every record start, whatever the camera.
int32_t tq5_get_timestamp_mode(TQ5_CAMERA camera, uint16_t* mode) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return readValue(camera, mode, 0, [](const Settings& s) { return s.timestampMode; });
}

int32_t tq5_set_timestamp_mode(TQ5_CAMERA camera, uint16_t mode) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return changeSetting(camera, [&](const SimModel& model, CameraState& state) {
    // On a model without timestamps, mode 0 passes this test and goes on to the range check, which
    // 0 always passes.
    if (has(model, kCaps1NoTimestamp) && mode != 0) return kErrNotSupported;
    if (mode > model.maxTimestampMode) return kErrModeValue;
    state.settings.timestampMode = mode;
    return 0;
  });
}

int32_t tq5_get_metadata_mode(TQ5_CAMERA camera, uint16_t* mode, uint16_t* size,
                              uint16_t* version) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  int32_t code =
      readValue(camera, mode, kCaps1Metadata, [](const Settings& s) { return s.metadataMode; });
  // size and version are filled only after the mode was read, so a refused call leaves them
  // untouched.
  if (code == 0) describeMetadata(size, version);
  return code;
}

int32_t tq5_set_metadata_mode(TQ5_CAMERA camera, uint16_t mode, uint16_t* size, uint16_t* version) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  int32_t code = setMode(camera, mode, kCaps1Metadata, &Settings::metadataMode,
                         [](const SimModel&, uint16_t v) { return v <= 1; });
  if (code == 0) describeMetadata(size, version);
  return code;
}

int32_t tq5_get_noise_filter_mode(TQ5_CAMERA camera, uint16_t* mode) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return readValue(camera, mode, kCaps1NoiseFilter,
                   [](const Settings& s) { return s.noiseFilterMode; });
}

// 0 off, 1 on, 0x101 on with hot-pixel correction.
int32_t tq5_set_noise_filter_mode(TQ5_CAMERA camera, uint16_t mode) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  // The noise filter flag is tested before the value, as in every setMode call.
  return setMode(camera, mode, kCaps1NoiseFilter, &Settings::noiseFilterMode,
                 [](const SimModel&, uint16_t v) { return v == 0 || v == 1 || v == 0x101; });
}

int32_t tq5_get_parameter(TQ5_CAMERA camera, uint16_t id, uint32_t* buffer, uint16_t length) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (buffer == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel& model, CameraState& state) {
    std::optional<Parameter> parameter = readParameter(model, state.settings, id);
    if (!parameter) return kErrParameter;
    // The id is checked before the length, so an unknown id reports kErrParameter even with a
    // short buffer. The whole buffer is zeroed first. With length 4 it ends up as value,
    // supported, 0, 0.
    if (length < 2) return kErrBufferTooSmall;
    std::fill(buffer, buffer + length, 0u);
    buffer[0] = parameter->value;
    buffer[1] = parameter->supported;
    return 0;
  });
}

// Only the current value (word 0) is written.
int32_t tq5_set_parameter(TQ5_CAMERA camera, uint16_t id, const uint32_t* buffer, uint16_t length) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (buffer == nullptr) return kErrNullPointer;
  return changeSetting(camera, [&](const SimModel& model, CameraState& state) {
    // An empty buffer is kErrParameter here, not kErrBufferTooSmall as in tq5_get_parameter. Words
    // after the first are never read.
    if (length < 1) return kErrParameter;
    return writeParameter(model, state.settings, id, buffer[0]);
  });
}

// The simulated sensors always run in their standard format.
int32_t tq5_get_sensor_format(TQ5_CAMERA camera, uint16_t* format) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  // Still goes through readValue, so a null pointer is reported just as it is for any other read.
  return readValue(camera, format, 0, [](const Settings&) -> uint16_t { return 0; });
}

int32_t tq5_get_ir_sensitivity(TQ5_CAMERA camera, uint16_t* ir) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (ir == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel& model, CameraState& state) {
    // Infrared and double image are gated by the model's bool fields, not caps1 flags. These are
    // the same fields that gate their ids in readParameter.
    if (!model.infrared) return kErrNotSupported;
    *ir = state.settings.irSensitivity;
    return 0;
  });
}

int32_t tq5_get_double_image_mode(TQ5_CAMERA camera, uint16_t* mode) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (mode == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel& model, CameraState& state) {
    if (!model.doubleImage) return kErrNotSupported;
    *mode = state.settings.doubleImage;
    return 0;
  });
}

}  // namespace qorv::platform::sim::tq5
