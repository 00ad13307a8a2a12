// The camera access library over GenICam cameras (Aravis). A call the
// device cannot serve answers kErrNotSupported, never an invented value;
// the GenICam bus has no camera memory.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/error_codes.h"
#include "platform/genicam/genicam_bus.h"
#include "platform/genicam/genicam_errors.h"
#include "platform/time_base.h"
#include "platform/tq5_buses.h"

namespace qorv::genicam {

// Texts for this bus's own error codes. The unsigned code is read back as a signed value before
// matching, so a negative code passed through as uint32_t still finds its case. Any other code
// gives nullopt, so tq5_get_error_text falls back to the list every library shares.
std::optional<std::string> genicamErrorText(uint32_t code) {
  switch (static_cast<int32_t>(code)) {
    case kErrDeviceLost:
      return "GenICam camera lost: the device stopped answering";
    case kErrDeviceRefused:
      return "GenICam camera refused the request";
    case kErrUnknownBus:
      return "QORV_CAMERA_BUS names no camera bus (sim or genicam)";
    case kErrStream:
      return "GenICam camera: no stream for the recording";
    default:
      return std::nullopt;
  }
}

}  // namespace qorv::genicam

namespace qorv::genicam::tq5 {

namespace {

using platform::kErrNotSupported;
using platform::kErrNullPointer;

// Each call on an open camera goes through here: an unknown handle answers kErrInvalidHandle
// without calling f. Holding the shared_ptr for the call keeps the camera object alive until f
// returns, even if the handle is closed meanwhile.
template <class F>
int32_t onCamera(TQ5_CAMERA handle, F&& f) {
  std::shared_ptr<GenicamCamera> camera = GenicamBus::instance().find(handle);
  if (camera == nullptr) return platform::kErrInvalidHandle;
  return f(*camera);
}

// Every other call on an open camera that the bus does not serve.
int32_t notSupported(TQ5_CAMERA handle) {
  // An unknown handle still answers kErrInvalidHandle rather than kErrNotSupported, so a caller
  // can tell a bad handle from a call the bus lacks.
  return onCamera(handle, [](GenicamCamera&) { return kErrNotSupported; });
}

// The first 16-bit word of every structure passed in is its size, and the caller must set it to
// this library's sizeof(T). For example, a 40-byte structure whose first word says 36 gets
// kErrStructSize. A null pointer gets kErrNullPointer, and a match gives 0.
template <class T>
int32_t checkStruct(const T* structure) {
  if (structure == nullptr) return kErrNullPointer;
  if (*reinterpret_cast<const uint16_t*>(structure) != sizeof(T)) return platform::kErrStructSize;
  return 0;
}

// Copies the whole text with its terminator or nothing at all, with no truncation: "ab" needs a
// length of at least 3.
int32_t copyText(const std::string& text, char* buffer, size_t length) {
  if (buffer == nullptr) return kErrNullPointer;
  if (length < text.size() + 1) return platform::kErrBufferTooSmall;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

// Microseconds as a count and time base: ns below 4 ms, us below 4 s, else ms.
void encodeMicroseconds(double us, uint32_t* count, uint16_t* base) {
  // Each base keeps the count below about four million. For example, 2500.4 us gives base 0 and
  // 2500400 ns, 150000 us gives base 1 and 150000, and 5e6 us gives base 2 and 5000 ms.
  if (us < 4000) {
    *base = 0;
    *count = static_cast<uint32_t>(std::llround(us * 1000));
  } else if (us < 4e6) {
    *base = 1;
    *count = static_cast<uint32_t>(std::llround(us));
  } else {
    *base = 2;
    *count = static_cast<uint32_t>(std::llround(us / 1000));
  }
}

// Either output may be null and is then skipped.
void describeMetadata(uint16_t* size, uint16_t* version) {
  if (size != nullptr) *size = sizeof(ImageMetadata);
  if (version != nullptr) *version = 1;
}

// Divides in double, so a nanosecond count keeps its fraction: 1500 ns comes back as 1.5 us, not
// 1.
double toMicroseconds(uint32_t count, uint16_t base) {
  return static_cast<double>(platform::toNanoseconds(count, base)) / 1000;
}

}  // namespace

// Startup and cleanup only forward to the bus singleton.
int32_t tq5_startup(void) { return GenicamBus::instance().startup(); }

int32_t tq5_cleanup(void) { return GenicamBus::instance().cleanup(); }

// Both pointers are checked before the request's size word, so a null request never gets
// dereferenced.
int32_t tq5_open_camera(TQ5_CAMERA* camera, OpenRequest* request) {
  if (camera == nullptr || request == nullptr) return kErrNullPointer;
  if (int32_t code = checkStruct(request)) return code;
  return GenicamBus::instance().open(*request, camera);
}

// Closing needs no onCamera lookup: the bus itself answers an unknown handle.
int32_t tq5_close_camera(TQ5_CAMERA camera) { return GenicamBus::instance().close(camera); }

// The structure is checked before the handle, so a bad structure fails even for an unknown camera.
int32_t tq5_get_camera_type(TQ5_CAMERA camera, CameraTypeInfo* type) {
  if (int32_t code = checkStruct(type)) return code;
  return onCamera(camera, [&](GenicamCamera& c) {
    const Capabilities& caps = c.capabilities();
    *type = CameraTypeInfo{};
    // Clearing the output zeroed its size word, so the size is written again.
    type->wSize = sizeof(CameraTypeInfo);
    // USB3 gets the USB3 Vision type; every other interface type gets GigE Vision.
    type->wCamType =
        caps.interfaceType == kInterfaceUsb3 ? kCameraTypeUsb3Vision : kCameraTypeGigEVision;
    type->wInterfaceType = caps.interfaceType;
    type->dwSerialNumber = serialNumberOf(caps.serialText);
    return 0;
  });
}

// Hands back the model name, which fails on a null or short buffer rather than truncating.
int32_t tq5_get_camera_name(TQ5_CAMERA camera, char* name, uint16_t length) {
  return onCamera(
      camera, [&](GenicamCamera& c) { return copyText(c.capabilities().modelName, name, length); });
}

// Copies the description the camera holds, whole.
int32_t tq5_get_description(TQ5_CAMERA camera, QORV_Description* description) {
  if (int32_t code = checkStruct(description)) return code;
  return onCamera(camera, [&](GenicamCamera& c) {
    *description = c.description();
    return 0;
  });
}

// The structure is still validated, so a bad one reports its own error before any
// kErrNotSupported. The length argument is ignored.
int32_t tq5_get_description_ext(TQ5_CAMERA camera, void* description, uint16_t) {
  if (int32_t code = checkStruct(static_cast<ExtendedDescription*>(description))) return code;
  return notSupported(camera);
}

int32_t tq5_get_error_text(uint32_t code, char* text, uint32_t length) {
  if (text == nullptr) return kErrNullPointer;
  // A zero length leaves no room even for the terminator.
  if (length == 0) return platform::kErrBufferTooSmall;
  // The bus's own codes first, then the one list every library shares.
  std::optional<std::string> own = genicamErrorText(code);
  const std::string message = own ? *std::move(own) : platform::errorText(code);
  // Unlike copyText, this truncates: a 50-character message with a length of 20 gives 19
  // characters and a terminator.
  size_t size = std::min<size_t>(message.size(), length - 1);
  std::memcpy(text, message.data(), size);
  text[size] = '\0';
  return 0;
}

int32_t tq5_arm(TQ5_CAMERA camera) {
  return onCamera(camera, [](GenicamCamera& c) { return c.arm(); });
}

int32_t tq5_get_health(TQ5_CAMERA camera, uint32_t* warnings, uint32_t* errors, uint32_t* status) {
  // Warnings and errors are zeroed before the handle is looked up, so they read 0 even for an
  // unknown handle. Only status comes from the camera.
  if (warnings == nullptr || errors == nullptr || status == nullptr) return kErrNullPointer;
  *warnings = *errors = 0;
  return onCamera(camera, [&](GenicamCamera& c) { return c.health(status); });
}

int32_t tq5_reset_settings(TQ5_CAMERA camera) {
  return onCamera(camera, [](GenicamCamera& c) { return c.resetSettings(); });
}

// Option 1 is the only value accepted, and it resets the settings like tq5_reset_settings. Any
// other value gets kErrModeValue.
int32_t tq5_set_default_option(TQ5_CAMERA camera, uint16_t option) {
  return onCamera(camera, [&](GenicamCamera& c) {
    return option == 1 ? c.resetSettings() : platform::kErrModeValue;
  });
}

int32_t tq5_get_recording_state(TQ5_CAMERA camera, uint16_t* state) {
  // State reads 1 while the camera records and 0 otherwise.
  if (state == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera& c) {
    *state = c.isRecording() ? 1 : 0;
    return 0;
  });
}

// Recording starts through the recorder (rec_start); here it can only end.
int32_t tq5_set_recording_state(TQ5_CAMERA camera, uint16_t state) {
  return onCamera(camera, [&](GenicamCamera& c) {
    // A state above 1 is a mode error, 1 answers kErrNotSupported and 0 stops the recording.
    if (state > 1) return platform::kErrModeValue;
    return state == 0 ? c.stopRecording() : kErrNotSupported;
  });
}

int32_t tq5_get_delay_exposure(TQ5_CAMERA camera, uint32_t* delay, uint32_t* exposure,
                               uint16_t* delay_base, uint16_t* exposure_base) {
  if (!delay || !exposure || !delay_base || !exposure_base) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera& c) {
    double delayUs = 0, exposureUs = 0;
    // The camera answers in microseconds, and each value is encoded to its own base. For example,
    // a 10 us delay gives base 0 and 10000, while a 10000 us exposure gives base 1 and 10000.
    if (int32_t code = c.delayExposure(&delayUs, &exposureUs)) return code;
    encodeMicroseconds(delayUs, delay, delay_base);
    encodeMicroseconds(exposureUs, exposure, exposure_base);
    return 0;
  });
}

int32_t tq5_set_delay_exposure(TQ5_CAMERA camera, uint32_t delay, uint32_t exposure,
                               uint16_t delay_base, uint16_t exposure_base) {
  // Bases above 2 are refused before the handle is looked up. The camera receives both values in
  // microseconds.
  if (delay_base > 2 || exposure_base > 2) return platform::kErrTimeBase;
  return onCamera(camera, [&](GenicamCamera& c) {
    return c.setDelayExposure(toMicroseconds(delay, delay_base),
                              toMicroseconds(exposure, exposure_base));
  });
}

int32_t tq5_get_roi(TQ5_CAMERA camera, uint16_t* x0, uint16_t* y0, uint16_t* x1, uint16_t* y1) {
  if (!x0 || !y0 || !x1 || !y1) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera& c) { return c.roi(x0, y0, x1, y1); });
}

// Checking the corners against the sensor and its steps is left to the camera.
int32_t tq5_set_roi(TQ5_CAMERA camera, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  return onCamera(camera, [&](GenicamCamera& c) { return c.setRoi(x0, y0, x1, y1); });
}

int32_t tq5_get_binning(TQ5_CAMERA camera, uint16_t* horz, uint16_t* vert) {
  if (horz == nullptr || vert == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera& c) { return c.binning(horz, vert); });
}

int32_t tq5_set_binning(TQ5_CAMERA camera, uint16_t horz, uint16_t vert) {
  return onCamera(camera, [&](GenicamCamera& c) { return c.setBinning(horz, vert); });
}

int32_t tq5_get_trigger_mode(TQ5_CAMERA camera, uint16_t* mode) {
  if (mode == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera& c) { return c.triggerMode(mode); });
}

int32_t tq5_set_trigger_mode(TQ5_CAMERA camera, uint16_t mode) {
  return onCamera(camera, [&](GenicamCamera& c) { return c.setTriggerMode(mode); });
}

// The camera reports through triggered whether a trigger was taken.
int32_t tq5_force_trigger(TQ5_CAMERA camera, uint16_t* triggered) {
  if (triggered == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera& c) { return c.forceTrigger(triggered); });
}

// Parameter 1, the pixel format: word 0 the current format, word 1 the mask
// of the supported ones.
int32_t tq5_get_parameter(TQ5_CAMERA camera, uint16_t id, uint32_t* buffer, uint16_t length) {
  if (buffer == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera& c) {
    // Parameter 1 is the only one; any other id is unsupported.
    if (id != 1) return kErrNotSupported;
    if (length < 2) return platform::kErrBufferTooSmall;
    // The whole buffer is zeroed first, so words past 1 read 0: with a length of 4, words 2 and 3
    // are 0.
    std::fill(buffer, buffer + length, 0u);
    // The mask is written before the current format is read, so word 1 holds it even when
    // pixelFormat fails.
    buffer[1] = formatMask(c.capabilities());
    return c.pixelFormat(&buffer[0]);
  });
}

int32_t tq5_set_parameter(TQ5_CAMERA camera, uint16_t id, const uint32_t* buffer, uint16_t length) {
  if (buffer == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera& c) {
    if (id != 1) return kErrNotSupported;
    // Only word 0 is read, and it takes a format code from the mask tq5_get_parameter reports.
    if (length < 1) return platform::kErrBufferTooSmall;
    return c.setPixelFormat(buffer[0]);
  });
}

// Modes the bus has none of: they read as off and take only off.
#define QORV_GENICAM_MODE_OFF(getter, setter)                                                  \
  int32_t getter(TQ5_CAMERA camera, uint16_t* mode) {                                          \
    if (mode == nullptr) return kErrNullPointer;                                               \
    return onCamera(camera, [&](GenicamCamera&) { return *mode = 0, 0; });                     \
  }                                                                                            \
  int32_t setter(TQ5_CAMERA camera, uint16_t mode) {                                           \
    return onCamera(camera, [&](GenicamCamera&) { return mode == 0 ? 0 : kErrNotSupported; }); \
  }

// Timestamp mode 1 is the one the camera core carries a timestamp block in:
// here the block holds the time the frame arrived and the device's frame id,
// and nothing is stamped into the pixels. It is the only mode.
int32_t tq5_get_timestamp_mode(TQ5_CAMERA camera, uint16_t* mode) {
  if (mode == nullptr) return kErrNullPointer;
  // Every open camera reads timestamp mode 1.
  return onCamera(camera, [&](GenicamCamera&) { return *mode = 1, 0; });
}

int32_t tq5_set_timestamp_mode(TQ5_CAMERA camera, uint16_t mode) {
  // Mode 1 is the only one taken; 0 and any other value answer kErrNotSupported.
  return onCamera(camera, [&](GenicamCamera&) { return mode == 1 ? 0 : kErrNotSupported; });
}

// Acquire mode and noise filter read 0 and accept only 0.
QORV_GENICAM_MODE_OFF(tq5_get_acquire_mode, tq5_set_acquire_mode)
QORV_GENICAM_MODE_OFF(tq5_get_noise_filter_mode, tq5_set_noise_filter_mode)

int32_t tq5_get_sensor_format(TQ5_CAMERA camera, uint16_t* format) {
  if (format == nullptr) return kErrNullPointer;
  // Sensor format, IR sensitivity and double image mode each always read 0 on an open camera.
  return onCamera(camera, [&](GenicamCamera&) { return *format = 0, 0; });
}

int32_t tq5_get_ir_sensitivity(TQ5_CAMERA camera, uint16_t* ir) {
  if (ir == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera&) { return *ir = 0, 0; });
}

int32_t tq5_get_double_image_mode(TQ5_CAMERA camera, uint16_t* mode) {
  if (mode == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera&) { return *mode = 0, 0; });
}

// Attribute 0: a plain sensor, as every simulated model's.
int32_t tq5_get_sensor_attribute(TQ5_CAMERA camera, uint16_t* attribute) {
  if (attribute == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera&) { return *attribute = 0, 0; });
}

// GenICam cameras subtract their black level themselves: no offset is left.
int32_t tq5_get_dark_offset(TQ5_CAMERA camera, uint16_t* offset) {
  if (offset == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera&) { return *offset = 0, 0; });
}

int32_t tq5_get_signal_count(TQ5_CAMERA camera, uint16_t* count) {
  if (count == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera& c) {
    *count = static_cast<uint16_t>(std::min<size_t>(c.capabilities().lines.size(), 0xFFFF));
    return 0;
  });
}

// A line's selectable signals: "Input", its LineSource entries or "Output"
// (platform/genicam/genicam_mapping.h); none when it cannot be configured.
int32_t tq5_get_signal_description(TQ5_CAMERA camera, uint16_t index,
                                   SignalDescription* description) {
  if (int32_t code = checkStruct(description)) return code;
  return onCamera(camera, [&](GenicamCamera& c) {
    const std::vector<SignalLine>& lines = c.capabilities().lines;
    // An index past the last line gets kErrSignalIndex.
    if (index >= lines.size()) return platform::kErrSignalIndex;
    const SignalLine& line = lines[index];
    *description = SignalDescription{};
    description->wSize = sizeof(SignalDescription);
    // The loop needs signals to hold no more entries than strSignalName has rows. strncpy copies
    // at most one byte less than a row, so the cleared structure keeps long names terminated.
    for (size_t i = 0; i < line.signals.size(); ++i)
      std::strncpy(description->strSignalName[i], line.signals[i].c_str(),
                   sizeof(description->strSignalName[i]) - 1);
    // A line that cannot be configured reports zero signal definitions.
    description->wSignalDefinitions = static_cast<uint16_t>(line.signals.size());
    // High or rising as the line is; low or falling through LineInverter.
    description->wSignalPolarity = line.hasInverter ? 0xF : 0x5;
    description->wSignalFilter = 0x1;
    return 0;
  });
}

int32_t tq5_get_signal(TQ5_CAMERA camera, uint16_t index, SignalSetting* setting) {
  if (int32_t code = checkStruct(setting)) return code;
  // Getting and setting a signal both validate the structure before the handle; the index is
  // checked by the camera.
  return onCamera(camera, [&](GenicamCamera& c) { return c.signal(index, setting); });
}

int32_t tq5_set_signal(TQ5_CAMERA camera, uint16_t index, const SignalSetting* setting) {
  if (int32_t code = checkStruct(setting)) return code;
  return onCamera(camera, [&](GenicamCamera& c) { return c.setSignal(index, *setting); });
}

// The metadata block carries the device's temperature: offered only where
// the device reports one.
int32_t tq5_get_metadata_mode(TQ5_CAMERA camera, uint16_t* mode, uint16_t* size,
                              uint16_t* version) {
  if (mode == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera& c) {
    // Size and version are written only when the camera accepts, and either may be null.
    int32_t code = c.metadataMode(mode);
    if (code == 0) describeMetadata(size, version);
    return code;
  });
}

int32_t tq5_set_metadata_mode(TQ5_CAMERA camera, uint16_t mode, uint16_t* size, uint16_t* version) {
  return onCamera(camera, [&](GenicamCamera& c) {
    // The mode is passed by value, so only the optional size and version outputs can be null.
    int32_t code = c.setMetadataMode(mode);
    if (code == 0) describeMetadata(size, version);
    return code;
  });
}

int32_t tq5_get_features(TQ5_CAMERA camera, std::vector<qorv::FeatureInfo>* features) {
  if (features == nullptr) return kErrNullPointer;
  // The camera fills the vector the caller passes.
  return onCamera(camera, [&](GenicamCamera& c) { return c.features(features); });
}

int32_t tq5_get_feature(TQ5_CAMERA camera, const char* name, qorv::FeatureInfo* feature) {
  // Name and value must be non-null C strings; the camera interprets them.
  if (name == nullptr || feature == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera& c) { return c.feature(name, feature); });
}

int32_t tq5_set_feature(TQ5_CAMERA camera, const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](GenicamCamera& c) { return c.setFeature(name, value); });
}

int32_t tq5_get_gain(TQ5_CAMERA camera, double* gain) {
  if (gain == nullptr) return kErrNullPointer;
  // Gain reads and writes go through the camera, which uses the gain feature its capabilities
  // name.
  return onCamera(camera, [&](GenicamCamera& c) { return c.gain(gain); });
}

int32_t tq5_set_gain(TQ5_CAMERA camera, double gain) {
  return onCamera(camera, [&](GenicamCamera& c) { return c.setGain(gain); });
}

// Calls for what GenICam cameras have no common feature for.
int32_t tq5_get_pixel_rate(TQ5_CAMERA camera, uint32_t*) { return notSupported(camera); }
// The arguments go unused, but the handle is still checked by notSupported.
int32_t tq5_set_pixel_rate(TQ5_CAMERA camera, uint32_t) { return notSupported(camera); }
int32_t tq5_get_conversion_factor(TQ5_CAMERA camera, uint16_t*) { return notSupported(camera); }
int32_t tq5_set_conversion_factor(TQ5_CAMERA camera, uint16_t) { return notSupported(camera); }
int32_t tq5_get_acquire_mode_ex(TQ5_CAMERA camera, uint16_t*, uint32_t*, uint32_t*) {
  return notSupported(camera);
}
int32_t tq5_set_acquire_mode_ex(TQ5_CAMERA camera, uint16_t, uint32_t, uint32_t*) {
  return notSupported(camera);
}
int32_t tq5_get_color_matrix(TQ5_CAMERA camera, ColorCoefficients*) { return notSupported(camera); }

// No camera memory on this bus.
int32_t tq5_get_camram_info(TQ5_CAMERA camera, CamRamInfo*) { return notSupported(camera); }
// Segments, storage and camera memory modes all answer kErrNotSupported for any open camera.
int32_t tq5_get_segment_sizes(TQ5_CAMERA camera, uint32_t*) { return notSupported(camera); }
int32_t tq5_set_segment_sizes(TQ5_CAMERA camera, const uint32_t*) { return notSupported(camera); }
int32_t tq5_get_active_segment(TQ5_CAMERA camera, uint16_t*) { return notSupported(camera); }
int32_t tq5_set_active_segment(TQ5_CAMERA camera, uint16_t) { return notSupported(camera); }
int32_t tq5_get_segment_image_count(TQ5_CAMERA camera, uint16_t, uint32_t*, uint32_t*) {
  return notSupported(camera);
}
int32_t tq5_set_storage_mode(TQ5_CAMERA camera, uint16_t) { return notSupported(camera); }
int32_t tq5_set_camram_mode(TQ5_CAMERA camera, uint16_t) { return notSupported(camera); }

}  // namespace qorv::genicam::tq5
