/*
 * Wraps one Aravis camera for the bus. open creates it, reads its capabilities, stops any
 * acquisition left running and writes default settings. Setters check values against caps_, write
 * device features and clear armed_. arm reads the settings back from the device into
 * armedSettings_, which beginRecording requires and snapshot reports. mutex_ guards the state.
 * lost_ is set by the control-lost signal or by a device-gone error in failed, and after that most
 * calls answer kErrDeviceLost; each recording gets a new generation.
 */
#include "platform/genicam/genicam_camera.h"

#include <algorithm>
#include <cmath>

#include "platform/error_codes.h"
#include "platform/genicam/genicam_errors.h"
#include "platform/log_sink.h"
#include "platform/tq5_cam.h"

namespace qorv::genicam {

namespace {

// resetSettings clamps this into the camera's range: with a range of 20 to 5000 µs, the default
// becomes 5000.
constexpr double kDefaultExposureUs = 10000;
// refreshTemperature reads the sensor at most once in this period.
constexpr auto kTemperaturePeriod = std::chrono::seconds(1);
// Values as triggerMode reports them and setTriggerMode takes them. 3 passes setTriggerMode's
// range check but is answered with kErrNotSupported.
enum : uint16_t { kTriggerAuto = 0, kTriggerSoftware = 1, kTriggerExternal = 2 };
// Signal polarities: levels for outputs, edges for inputs; LineInverter turns
// either into the other of its pair.
enum : uint16_t { kHigh = 0x1, kLow = 0x2, kRising = 0x4, kFalling = 0x8 };
// wSelected of a line that carries a signal the library does not list (a
// LineSource past the fourth): written back, it leaves the line's signal as is.
constexpr uint16_t kUnlistedSignal = 0xFFFF;

// Time-outs, lost connections and transfer errors count as the device being gone; every other
// error is a refusal of the request.
bool meansDeviceGone(const GError* error) {
  return error->domain == ARV_DEVICE_ERROR && (error->code == ARV_DEVICE_ERROR_TIMEOUT ||
                                               error->code == ARV_DEVICE_ERROR_NOT_CONNECTED ||
                                               error->code == ARV_DEVICE_ERROR_TRANSFER_ERROR);
}

// An increment below 1 counts as 1, so every value fits. Example: value 100, increment 16 and base
// 4 give 96 % 16 == 0, so 100 fits and 101 does not.
bool fitsSteps(int64_t value, int64_t increment, int64_t base) {
  return (value - base) % std::max<int64_t>(increment, 1) == 0;
}

}  // namespace

std::shared_ptr<GenicamCamera> GenicamCamera::open(const std::string& id, int position,
                                                   std::string* why) {
  GError* error = nullptr;
  GObjectPtr<ArvCamera> camera(arv_camera_new(id.c_str(), &error));
  Capabilities caps;
  if (camera != nullptr) readCapabilities(camera.get(), &caps, &error);
  // A failure to create the camera or to read its capabilities leaves its message in *why, and a
  // camera that was created is released with its GObjectPtr.
  if (error != nullptr) {
    *why = error->message;
    g_error_free(error);
    return nullptr;
  }
  // A connection lost while recording leaves the device acquiring; such a
  // device goes on sending to that connection and takes no new start.
  arv_camera_stop_acquisition(camera.get(), nullptr);
  std::shared_ptr<GenicamCamera> opened(
      new GenicamCamera(std::move(camera), std::move(caps), position));
  // On failure the new camera is dropped here, and its destructor disconnects the control-lost
  // handler.
  if (opened->resetSettings() != 0) {
    *why = "the device refused its default settings";
    return nullptr;
  }
  return opened;
}

GenicamCamera::GenicamCamera(GObjectPtr<ArvCamera> camera, Capabilities caps, int position)
    : camera_(std::move(camera)), caps_(std::move(caps)), position_(position) {
  ArvDevice* device = arv_camera_get_device(camera_.get());
  // The handler gets this as its data, so the destructor must disconnect it before the object
  // goes.
  controlLostHandler_ =
      g_signal_connect(device, "control-lost", G_CALLBACK(&GenicamCamera::onControlLost), this);
}

GenicamCamera::~GenicamCamera() {
  // The handler is disconnected first, so no control-lost signal reaches a camera being destroyed;
  // then any recording still running is ended.
  g_signal_handler_disconnect(arv_camera_get_device(camera_.get()), controlLostHandler_);
  std::lock_guard lock(mutex_);
  endRecordingLocked();
}

void GenicamCamera::onControlLost(ArvDevice*, gpointer camera) {
  // Only marks the camera lost; from then on, calls that check lost_ answer kErrDeviceLost.
  static_cast<GenicamCamera*>(camera)->lost_ = true;
}

void GenicamCamera::leaveControl() {
  // Not under mutex_, so that the lost camera's calls still answer at once
  // while the device may take its time-out: no call of ours talks to a lost
  // device, and Aravis serialises its control channel itself. Once: a device
  // that only paused reads the request when it resumes.
  if (!lost_ || controlLeft_.exchange(true)) return;
  ArvDevice* device = arv_camera_get_device(camera_.get());
  // Only GigE Vision devices have a control channel to leave; for other devices this does nothing,
  // and the result is ignored.
  if (ARV_IS_GV_DEVICE(device)) arv_gv_device_leave_control(ARV_GV_DEVICE(device), nullptr);
}

// Takes ownership of error. It logs the error with the model and serial text, frees it, marks the
// camera lost when meansDeviceGone says so and returns the code for the caller to pass on.
int32_t GenicamCamera::failed(GError* error) {
  const bool gone = meansDeviceGone(error);
  platform::logLine("GenICam camera " + caps_.modelName + " " + caps_.serialText + ": " +
                    error->message + "\n");
  g_error_free(error);
  if (gone) lost_ = true;
  return gone ? kErrDeviceLost : kErrDeviceRefused;
}

// Triggers are cleared, binning goes to 1x1, and the camera gets its first listed format, the full
// region, no trigger delay and the default exposure. caps_.formats must not be empty.
// metadataMode_ and armed_ are reset only when every write succeeded.
int32_t GenicamCamera::resetSettings() {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  if (recording_) return platform::kErrBusyRecording;
  ArvCamera* c = camera_.get();
  const bool hasTrigger = !caps_.externalTriggerSource.empty() || caps_.hasSoftwareTrigger;
  if (hasTrigger) QORV_DEVICE_CALL(arv_camera_clear_triggers(c, &error_));
  // Binning goes to 1x1 before the region is set, because the full region below uses the sizes at
  // binning 1, which a binned camera would reject.
  if (caps_.hasBinning) QORV_DEVICE_CALL(arv_camera_set_binning(c, 1, 1, &error_));
  QORV_DEVICE_CALL(
      arv_camera_set_pixel_format_from_string(c, caps_.formats.front().name.c_str(), &error_));
  if (int32_t code = writeRegionLocked(0, 0, caps_.width.max, caps_.height.max)) return code;
  if (!caps_.triggerDelayFeature.empty())
    QORV_DEVICE_CALL(arv_camera_set_float(c, caps_.triggerDelayFeature.c_str(), 0, &error_));
  const double exposure = std::clamp(kDefaultExposureUs, caps_.minExposureUs, caps_.maxExposureUs);
  if (int32_t code = writeExposureLocked(exposure)) return code;
  metadataMode_ = 0;
  armed_ = false;
  return 0;
}

// Offsets go to 0 first: a camera checks each value against the others as
// they stand, and a wider region may not fit beside the old offset.
int32_t GenicamCamera::writeRegionLocked(int64_t x, int64_t y, int64_t width, int64_t height) {
  ArvCamera* c = camera_.get();
  // Example on a 2048-wide sensor: going from OffsetX 1000 and Width 200 to OffsetX 0 and Width
  // 1800, writing Width first would check 1000 + 1800 > 2048.
  const std::pair<const char*, int64_t> steps[] = {{"OffsetX", 0},   {"OffsetY", 0},
                                                   {"Width", width}, {"Height", height},
                                                   {"OffsetX", x},   {"OffsetY", y}};
  const bool hasOffsets = arv_camera_is_region_offset_available(c, nullptr);
  for (const auto& [feature, value] : steps) {
    // Names starting with 'O' are the offsets, so a camera without offsets gets only Width and
    // Height.
    if (!hasOffsets && feature[0] == 'O') continue;
    QORV_DEVICE_CALL(arv_camera_set_integer(c, feature, value, &error_));
  }
  return 0;
}

int32_t GenicamCamera::writeExposureLocked(double exposureUs) {
  QORV_DEVICE_CALL(arv_camera_set_exposure_time(camera_.get(), exposureUs, &error_));
  // The cache is updated only after the device took the value; snapshot reports this cache rather
  // than asking the device.
  exposureUs_ = exposureUs;
  return 0;
}

int32_t GenicamCamera::readFormatLocked(const PixelFormat** format) {
  const char* name = nullptr;
  QORV_DEVICE_CALL(name = arv_camera_get_pixel_format_as_string(camera_.get(), &error_));
  *format = formatOfName(caps_, name != nullptr ? name : "");
  // Another program may have chosen a format the bus does not record.
  return *format != nullptr ? 0 : platform::kErrNotSupported;
}

// Records the settings as the device holds them, not as they were last written, so snapshot
// describes what is recorded. armedSettings_ and armed_ change only after every read succeeded.
// With metadata on, the temperature is read here too, so the arming carries a reading.
int32_t GenicamCamera::arm() {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  if (recording_) return platform::kErrBusyRecording;
  ArmedSettings armed;
  if (int32_t code = readFormatLocked(&armed.format)) return code;
  gint x = 0, y = 0, width = 0, height = 0, binX = 1, binY = 1;
  QORV_DEVICE_CALL(arv_camera_get_region(camera_.get(), &x, &y, &width, &height, &error_));
  if (caps_.hasBinning)
    QORV_DEVICE_CALL(arv_camera_get_binning(camera_.get(), &binX, &binY, &error_));
  armed.x = x;
  armed.y = y;
  armed.width = width;
  armed.height = height;
  armed.binX = binX;
  armed.binY = binY;
  if (int32_t code = readTriggerModeLocked(&armed.triggerMode)) return code;
  if (metadataMode_ != 0)
    if (int32_t code = readTemperatureLocked()) return code;
  armedSettings_ = armed;
  armed_ = true;
  return 0;
}

int32_t GenicamCamera::health(uint32_t* status) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  *status =
      armed_ && armedSettings_.format->depth != describedDepth_ ? kHealthDescriptionChanged : 0;
  return 0;
}

QORV_Description GenicamCamera::description() {
  std::lock_guard lock(mutex_);
  const PixelFormat* format = nullptr;
  // A lost camera, or a format that is not recorded, is described with the first listed format,
  // and that depth is what health compares against.
  if (lost_ || readFormatLocked(&format) != 0) format = &caps_.formats.front();
  describedDepth_ = format->depth;
  return describe(caps_, *format);
}

int32_t GenicamCamera::delayExposure(double* delayUs, double* exposureUs) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  QORV_DEVICE_CALL(*exposureUs = arv_camera_get_exposure_time(camera_.get(), &error_));
  exposureUs_ = *exposureUs;
  *delayUs = 0;
  if (!caps_.triggerDelayFeature.empty())
    QORV_DEVICE_CALL(*delayUs = arv_camera_get_float(camera_.get(),
                                                     caps_.triggerDelayFeature.c_str(), &error_));
  return 0;
}

int32_t GenicamCamera::setDelayExposure(double delayUs, double exposureUs) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  // Times travel in whole microseconds: a bound that is no whole number
  // admits the nearest whole microsecond inside it.
  if (exposureUs < std::floor(caps_.minExposureUs) || exposureUs > caps_.maxExposureUs)
    return platform::kErrExposureRange;
  // A non-zero delay on a camera without a delay feature is refused before the range check.
  if (caps_.triggerDelayFeature.empty() && delayUs != 0) return platform::kErrNotSupported;
  if (delayUs < 0 || delayUs > caps_.maxTriggerDelayUs) return platform::kErrDelayRange;
  // Example: with a minimum of 12.5 µs, 12 passes the floored check and is written as 12.5. The
  // exposure is written before the delay, so a delay the device refuses leaves the new exposure in
  // place.
  if (int32_t code = writeExposureLocked(std::max(exposureUs, caps_.minExposureUs))) return code;
  if (!caps_.triggerDelayFeature.empty())
    QORV_DEVICE_CALL(
        arv_camera_set_float(camera_.get(), caps_.triggerDelayFeature.c_str(), delayUs, &error_));
  return 0;
}

int32_t GenicamCamera::setExposureSeconds(double seconds) {
  const double exposureUs = seconds * 1e6;
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  // The negated test also rejects NaN. 0.01 s becomes 10000 µs, and unlike in setDelayExposure the
  // minimum is not floored.
  if (!(exposureUs >= caps_.minExposureUs && exposureUs <= caps_.maxExposureUs))
    return platform::kErrExposureRange;
  return writeExposureLocked(exposureUs);
}

int32_t GenicamCamera::roi(uint16_t* x0, uint16_t* y0, uint16_t* x1, uint16_t* y1) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  gint x = 0, y = 0, width = 0, height = 0;
  QORV_DEVICE_CALL(arv_camera_get_region(camera_.get(), &x, &y, &width, &height, &error_));
  *x0 = static_cast<uint16_t>(x + 1);
  *y0 = static_cast<uint16_t>(y + 1);
  *x1 = static_cast<uint16_t>(x + width);
  *y1 = static_cast<uint16_t>(y + height);
  return 0;
}

int32_t GenicamCamera::setRoi(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  if (recording_) return platform::kErrBusyRecording;
  // Corners are one-based and inclusive, and the bounds are in binned pixels: width.max 2048 at
  // binning 2 allows x1 up to 1024. The checks run order, bounds, steps and then size, so a region
  // that is both off-step and too small gets kErrRoiStep.
  if (x0 < 1 || y0 < 1 || x0 > x1 || y0 > y1) return platform::kErrRoiOrder;
  // Sizes are in binned pixels: the bounds at binning 1 divided by the factors.
  gint binX = 1, binY = 1;
  if (caps_.hasBinning)
    QORV_DEVICE_CALL(arv_camera_get_binning(camera_.get(), &binX, &binY, &error_));
  const int64_t maxWidth = caps_.width.max / binX, maxHeight = caps_.height.max / binY;
  const int64_t width = x1 - x0 + 1, height = y1 - y0 + 1;
  if (x1 > maxWidth || y1 > maxHeight) return platform::kErrRoiOutside;
  // An offset must be a whole multiple of its increment, and a size must be the minimum plus whole
  // increments: minimum 8 and increment 4 admit widths 8, 12 and 16.
  if (!fitsSteps(x0 - 1, caps_.offsetXIncrement, 0) ||
      !fitsSteps(y0 - 1, caps_.offsetYIncrement, 0) ||
      !fitsSteps(width, caps_.width.increment, caps_.width.min) ||
      !fitsSteps(height, caps_.height.increment, caps_.height.min))
    return platform::kErrRoiStep;
  if (width < caps_.width.min || height < caps_.height.min) return platform::kErrRoiTooSmall;
  if (int32_t code = writeRegionLocked(x0 - 1, y0 - 1, width, height)) return code;
  armed_ = false;
  return 0;
}

int32_t GenicamCamera::binning(uint16_t* horz, uint16_t* vert) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  *horz = *vert = 1;
  if (!caps_.hasBinning) return 0;
  gint x = 1, y = 1;
  QORV_DEVICE_CALL(arv_camera_get_binning(camera_.get(), &x, &y, &error_));
  *horz = static_cast<uint16_t>(x);
  *vert = static_cast<uint16_t>(y);
  return 0;
}

int32_t GenicamCamera::setBinning(uint16_t horz, uint16_t vert) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  if (recording_) return platform::kErrBusyRecording;
  // Averaging is a choice few GenICam cameras offer under one name: refused.
  if ((horz | vert) & ~kBinningFactorMask) return platform::kErrNotSupported;
  auto fits = [](uint16_t factor, const Range& range) {
    return factor >= range.min && factor <= range.max &&
           fitsSteps(factor, range.increment, range.min);
  };
  // Without binning only 1x1 is accepted; nothing is written and armed_ stays as it is.
  if (!caps_.hasBinning) return horz == 1 && vert == 1 ? 0 : platform::kErrNotSupported;
  if (!fits(horz, caps_.binningX) || !fits(vert, caps_.binningY)) return platform::kErrBinning;
  QORV_DEVICE_CALL(arv_camera_set_binning(camera_.get(), horz, vert, &error_));
  armed_ = false;
  return 0;
}

int32_t GenicamCamera::triggerMode(uint16_t* mode) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  return readTriggerModeLocked(mode);
}

// On a camera with a TriggerSelector, reading the mode first writes FrameStart to it. A
// TriggerMode other than "On" means auto. When it is on, a "Software" source means software and
// any other source means external.
int32_t GenicamCamera::readTriggerModeLocked(uint16_t* mode) {
  *mode = kTriggerAuto;
  if (caps_.externalTriggerSource.empty() && !caps_.hasSoftwareTrigger) return 0;
  ArvCamera* c = camera_.get();
  if (arv_camera_is_feature_available(c, "TriggerSelector", nullptr))
    QORV_DEVICE_CALL(arv_camera_set_string(c, "TriggerSelector", "FrameStart", &error_));
  const char* on = nullptr;
  QORV_DEVICE_CALL(on = arv_camera_get_string(c, "TriggerMode", &error_));
  if (on == nullptr || std::string(on) != "On") return 0;
  const char* source = nullptr;
  QORV_DEVICE_CALL(source = arv_camera_get_trigger_source(c, &error_));
  *mode =
      source != nullptr && std::string(source) == "Software" ? kTriggerSoftware : kTriggerExternal;
  return 0;
}

int32_t GenicamCamera::setTriggerMode(uint16_t mode) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  if (recording_) return platform::kErrBusyRecording;
  if (mode > 3) return platform::kErrModeValue;
  ArvCamera* c = camera_.get();
  if (mode == kTriggerAuto) {
    if (!caps_.externalTriggerSource.empty() || caps_.hasSoftwareTrigger)
      QORV_DEVICE_CALL(arv_camera_clear_triggers(c, &error_));
  } else if (mode == kTriggerSoftware && caps_.hasSoftwareTrigger) {
    QORV_DEVICE_CALL(arv_camera_set_trigger(c, "Software", &error_));
  } else if (mode == kTriggerExternal && !caps_.externalTriggerSource.empty()) {
    QORV_DEVICE_CALL(arv_camera_set_trigger(c, caps_.externalTriggerSource.c_str(), &error_));
  } else {
    // This branch is also reached for a mode the camera cannot do, such as software triggering
    // without hasSoftwareTrigger.
    return platform::kErrNotSupported;
  }
  armed_ = false;
  return 0;
}

int32_t GenicamCamera::pixelFormat(uint32_t* code) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  const PixelFormat* format = nullptr;
  if (int32_t failure = readFormatLocked(&format)) return failure;
  *code = format->code;
  return 0;
}

int32_t GenicamCamera::setPixelFormat(uint32_t code) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  if (recording_) return platform::kErrBusyRecording;
  const PixelFormat* format = formatOfCode(caps_, code);
  if (format == nullptr) return platform::kErrParameter;
  QORV_DEVICE_CALL(
      arv_camera_set_pixel_format_from_string(camera_.get(), format->name.c_str(), &error_));
  armed_ = false;
  return 0;
}

bool GenicamCamera::isRecording() const {
  std::lock_guard lock(mutex_);
  return recording_;
}

// True only while the recording that generation started is still running; a recorder holding an
// older generation sees false.
bool GenicamCamera::isRecording(uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return recording_ && generation_ == generation;
}

int32_t GenicamCamera::stopRecording() {
  // Declared before the lock guard, so it is destroyed after the guard and the stream is released
  // outside mutex_. The call answers 0 even for a lost camera or one that is not recording.
  GObjectPtr<ArvStream> ended;  // released after the lock
  std::lock_guard lock(mutex_);
  ended = endRecordingLocked();
  return 0;
}

int32_t GenicamCamera::forceTrigger(uint16_t* triggered) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  *triggered = 0;
  // Outside a recording armed for software triggering, nothing is sent and *triggered stays 0,
  // which is not an error.
  if (!recording_ || armedSettings_.triggerMode != kTriggerSoftware) return 0;
  QORV_DEVICE_CALL(arv_camera_software_trigger(camera_.get(), &error_));
  *triggered = 1;
  return 0;
}

int32_t GenicamCamera::metadataMode(uint16_t* mode) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  if (!caps_.hasTemperature) return platform::kErrNotSupported;
  *mode = metadataMode_;
  return 0;
}

int32_t GenicamCamera::setMetadataMode(uint16_t mode) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  if (recording_) return platform::kErrBusyRecording;
  if (!caps_.hasTemperature) return platform::kErrNotSupported;
  // Only 0 and 1 exist; with 1, arm and refreshTemperature read the sensor temperature.
  if (mode > 1) return platform::kErrModeValue;
  metadataMode_ = mode;
  armed_ = false;
  return 0;
}

int32_t GenicamCamera::readTemperatureLocked() {
  ArvCamera* c = camera_.get();
  if (!caps_.temperatureSelector.empty())
    QORV_DEVICE_CALL(arv_camera_set_string(c, "DeviceTemperatureSelector",
                                           caps_.temperatureSelector.c_str(), &error_));
  double celsius = 0;
  QORV_DEVICE_CALL(celsius = arv_camera_get_float(c, "DeviceTemperature", &error_));
  // The reading is rounded and clamped into int16_t: 36.6 °C becomes 37.
  temperature_ = static_cast<int16_t>(std::clamp(std::lround(celsius), -32768L, 32767L));
  temperatureReadAt_ = std::chrono::steady_clock::now();
  return 0;
}

void GenicamCamera::refreshTemperature() {
  std::lock_guard lock(mutex_);
  if (lost_ || metadataMode_ == 0 ||
      std::chrono::steady_clock::now() - temperatureReadAt_ < kTemperaturePeriod)
    return;
  readTemperatureLocked();  // a failure keeps the last reading; a lost device ends the stream
}

// Later Line features act on the selected line, so each signal call selects its line first.
int32_t GenicamCamera::selectLineLocked(const SignalLine& line) {
  QORV_DEVICE_CALL(
      arv_camera_set_string(camera_.get(), "LineSelector", line.name.c_str(), &error_));
  return 0;
}

int32_t GenicamCamera::signal(uint16_t index, SignalSetting* setting) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  if (index >= caps_.lines.size()) return platform::kErrSignalIndex;
  const SignalLine& line = caps_.lines[index];
  *setting = SignalSetting{};
  setting->wSize = sizeof(SignalSetting);
  setting->wEnabled = 1;
  setting->wFilterSetting = 1;
  setting->wPolarity = kHigh;
  // A line without signals reports only these defaults: enabled, filter 1 and high polarity.
  if (line.signals.empty()) return 0;
  if (int32_t code = selectLineLocked(line)) return code;
  ArvCamera* c = camera_.get();
  if (line.hasInverter) {
    gboolean inverted = FALSE;
    QORV_DEVICE_CALL(inverted = arv_camera_get_boolean(c, "LineInverter", &error_));
    setting->wPolarity = inverted ? kLow : kHigh;
  }
  // Without LineMode the line is taken for an output. An output's signal is its LineSource when
  // the camera has one; otherwise current stays the mode's name and is looked up among the line's
  // signals.
  const char* current = kOutputSignal;
  if (line.hasLineMode) QORV_DEVICE_CALL(current = arv_camera_get_string(c, "LineMode", &error_));
  if (current != nullptr && std::string(current) != kInputSignal &&
      arv_camera_is_feature_available(c, "LineSource", nullptr))
    QORV_DEVICE_CALL(current = arv_camera_get_string(c, "LineSource", &error_));
  auto found = std::find(line.signals.begin(), line.signals.end(), current ? current : "");
  setting->wSelected = found != line.signals.end()
                           ? static_cast<uint16_t>(found - line.signals.begin())
                           : kUnlistedSignal;
  return 0;
}

int32_t GenicamCamera::setSignal(uint16_t index, const SignalSetting& s) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  if (recording_) return platform::kErrBusyRecording;
  if (index >= caps_.lines.size()) return platform::kErrSignalIndex;
  const SignalLine& line = caps_.lines[index];
  const uint16_t polarity = s.wPolarity;
  // Polarity must be exactly one of the four bits. polarity & (polarity - 1) clears the lowest set
  // bit, so kLow|kRising (0x6) fails and kRising alone passes. wSelected must index a signal or be
  // kUnlistedSignal.
  if (polarity == 0 || (polarity & (polarity - 1)) != 0 || polarity > kFalling || s.wEnabled > 1 ||
      (s.wSelected >= line.signals.size() && s.wSelected != kUnlistedSignal))
    return platform::kErrSignalSetting;
  // Low and falling both need LineInverter on; high and rising need it off.
  const bool inverted = (polarity & (kLow | kFalling)) != 0;
  // GenICam lines have no common switch, filter or timing parameter.
  const bool timed = std::any_of(std::begin(s.dwParameter), std::end(s.dwParameter),
                                 [](uint32_t parameter) { return parameter != 0; });
  if (line.signals.empty() || s.wEnabled != 1 || s.wFilterSetting != 1 || timed ||
      (inverted && !line.hasInverter))
    return platform::kErrNotSupported;
  if (int32_t code = selectLineLocked(line)) return code;
  ArvCamera* c = camera_.get();
  // kUnlistedSignal skips mode and source, so only the inverter changes. LineSource is written
  // only for an output signal other than the plain output.
  if (s.wSelected != kUnlistedSignal) {
    const std::string& chosen = line.signals[s.wSelected];
    const bool input = chosen == kInputSignal;
    if (line.hasLineMode)
      QORV_DEVICE_CALL(
          arv_camera_set_string(c, "LineMode", input ? kInputSignal : kOutputSignal, &error_));
    if (!input && chosen != kOutputSignal)
      QORV_DEVICE_CALL(arv_camera_set_string(c, "LineSource", chosen.c_str(), &error_));
  }
  if (line.hasInverter)
    QORV_DEVICE_CALL(arv_camera_set_boolean(c, "LineInverter", inverted, &error_));
  armed_ = false;
  return 0;
}

// Reports the armed settings, except exposure, metadata mode and temperature, which come from the
// current state. Corners are one-based as in roi. A Bayer format gets bayerPhase bayerMode + 1 and
// any other format gets 0. Without an armed format, the first listed format is used.
platform::AcquisitionSnapshot GenicamCamera::snapshot() const {
  std::lock_guard lock(mutex_);
  platform::AcquisitionSnapshot s;
  const ArmedSettings& a = armedSettings_;
  s.width = static_cast<uint16_t>(a.width);
  s.height = static_cast<uint16_t>(a.height);
  s.roiX0 = static_cast<uint16_t>(a.x + 1);
  s.roiY0 = static_cast<uint16_t>(a.y + 1);
  s.roiX1 = static_cast<uint16_t>(a.x + a.width);
  s.roiY1 = static_cast<uint16_t>(a.y + a.height);
  s.binHorz = static_cast<uint16_t>(a.binX);
  s.binVert = static_cast<uint16_t>(a.binY);
  s.exposureS = exposureUs_ / 1e6;
  s.triggerMode = a.triggerMode;
  const PixelFormat& format = a.format != nullptr ? *a.format : caps_.formats.front();
  s.bitDepth = format.depth;
  s.rawBytes = s.bitDepth <= 8;
  s.color = format.isBayer();
  s.bayerPhase = format.isBayer() ? static_cast<uint16_t>(format.bayerMode + 1) : 0;
  s.metadataMode = metadataMode_;
  s.sensorTemperature = temperature_;
  s.serial = serialNumberOf(caps_.serialText);
  s.camType = caps_.interfaceType == kInterfaceUsb3 ? kCameraTypeUsb3Vision : kCameraTypeGigEVision;
  s.storageMode = 1;  // no camera memory
  s.recording = recording_;
  s.generation = generation_;
  return s;
}

// Needs an armed, idle camera that is not lost. recording_, stream_ and the new generation are
// stored only after acquisition started, so on failure the camera stays idle and the local stream
// is released.
int32_t GenicamCamera::beginRecording(uint64_t* generation) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  if (recording_) return platform::kErrBusyRecording;
  if (!armed_) return platform::kErrNotArmed;
  ArvCamera* c = camera_.get();
  GError* error = nullptr;
  const guint payload = arv_camera_get_payload(c, &error);
  if (error != nullptr) return failed(error);
  GObjectPtr<ArvStream> stream(arv_camera_create_stream(c, nullptr, nullptr, &error));
  if (error != nullptr) return failed(error);
  if (stream == nullptr || payload == 0) return kErrStream;
  // A GigE Vision camera that answers resend requests fills the gaps of a
  // frame; one that does not leaves it incomplete, and the recorder counts it.
  if (ARV_IS_GV_STREAM(stream.get()))
    g_object_set(stream.get(), "packet-resend", ARV_GV_STREAM_PACKET_RESEND_ALWAYS, nullptr);
  // Enough buffers for a burst of small frames, within 64 MiB for large ones.
  const size_t buffers = std::clamp<size_t>((64u << 20) / payload, 4, 64);
  // The buffer count is 64 MiB over the payload, kept within 4 to 64: 5,000,000 bytes give 13
  // buffers, 100,000 give 64 and 20,000,000 give 4.
  for (size_t i = 0; i < buffers; ++i)
    arv_stream_push_buffer(stream.get(), arv_buffer_new(payload, nullptr));
  arv_camera_set_acquisition_mode(c, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
  if (error == nullptr) arv_camera_start_acquisition(c, &error);
  if (error != nullptr) return failed(error);
  stream_ = std::move(stream);
  recording_ = true;
  *generation = ++generation_;
  return 0;
}

void GenicamCamera::endRecording(uint64_t generation) {
  GObjectPtr<ArvStream> ended;  // released after the lock
  std::lock_guard lock(mutex_);
  // A stale generation is ignored, so a recorder that outlived its recording cannot end a newer
  // one.
  if (recording_ && generation_ == generation) ended = endRecordingLocked();
}

GObjectPtr<ArvStream> GenicamCamera::endRecordingLocked() {
  if (!recording_) return nullptr;
  recording_ = false;
  // A lost device is not told to stop. A stop error goes through failed, which may mark the camera
  // lost. The stream is handed back so the caller chooses where its reference is dropped.
  if (!lost_) {
    GError* error = nullptr;
    arv_camera_stop_acquisition(camera_.get(), &error);
    if (error != nullptr) failed(error);
  }
  // The frame stream holds its own reference until it ends.
  return std::move(stream_);
}

}  // namespace qorv::genicam
