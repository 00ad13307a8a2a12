// Configuration, timing and automatic exposure.
#include <algorithm>
#include <cmath>
#include <string>

#include "camera/camera.h"
#include "camera/camera_exception.h"
#include "camera/time_base.h"
#include "platform/error_codes.h"
#include "platform/result.h"

namespace qorv {

namespace {

// Failures of the pixel-rate and conversion-factor calls with all these bits
// set mean the camera has no such setting.
constexpr auto kNotApplicableMask = static_cast<uint32_t>(platform::kErrNotSupported);
// Speed argument passed to rec_set_auto_exposure each time applyAutoExposure sends the enable
// state and limits.
constexpr uint32_t kAutoExposureSpeed = 3;

// Treats the signed result as its unsigned bit pattern and requires every bit of the mask to be
// set, so an error that shares only some of those bits still counts as a real failure.
bool notApplicable(int32_t result) {
  return (static_cast<uint32_t>(result) & kNotApplicableMask) == kNotApplicableMask;
}

// The pixel-rate and conversion-factor setters succeed only with 0 or "not
// applicable".
void throwUnlessAppliedOrNotApplicable(int32_t result) {
  // Any nonzero result that is not "not applicable" is thrown with the camera's own code, so
  // callers see the original error.
  if (result != 0 && !notApplicable(result)) throw CameraException(static_cast<uint32_t>(result));
}

// Marked noreturn so callers can use it as a one-line guard; errors default to kErrInvalidArgument
// unless the caller passes a more specific code such as kErrWhileRecording.
[[noreturn]] void refuse(const std::string& message, uint32_t code = kErrInvalidArgument) {
  throw CameraException(message, code);
}

// NaN fails every comparison and would pass this check, so callers must reject NaN first. The
// explicit negative test matters because the lower limit can itself be below zero when the minimum
// step exceeds the minimum.
void checkTime(double value, double lower, double upper, const std::string& what) {
  if (value < 0 || value < lower)
    refuse("invalid " + what + ": smaller than min limit or negative");
  if (value > upper) refuse("invalid " + what + ": greater than max limit");
}

}  // namespace

// Returns limits in seconds: minimums come from nanosecond fields and maximums from millisecond
// fields. IR limits replace the standard ones only when the description reports IR support and the
// camera reports IR sensitivity 1.
Camera::TimeLimits Camera::timeLimits(const QORV_Description& desc) const {
  uint32_t minExposure = desc.dwMinExposureDESC, maxExposure = desc.dwMaxExposureDESC;
  uint32_t minDelay = desc.dwMinDelayDESC, maxDelay = desc.dwMaxDelayDESC;
  if (desc.wIRDESC == 1) {
    uint16_t ir = 0;
    tq5_get_ir_sensitivity(handle(), &ir);  // a failure leaves the standard limits
    if (ir == 1) {
      minExposure = desc.dwMinExposureIRDESC;
      maxExposure = desc.dwMaxExposureIRDESC;
      minDelay = desc.dwMinDelayIRDESC;
      maxDelay = desc.dwMaxDelayIRDESC;
    }
  }
  // Divided rather than scaled by 1e-9: the quotient is the double nearest the
  // exact limit, so a limit read from the description is itself accepted.
  const double step = desc.dwMinExposureStepDESC;
  // minExposure - step mixes uint32 and double, so it is computed in double and can go negative
  // instead of wrapping. For example, min 1000 ns and step 100 give a lower bound of 9e-7 s, one
  // step below the listed minimum.
  return {(minExposure - step) / 1e9, maxExposure / 1e3, minDelay / 1e9, maxDelay / 1e3};
}

// Arms the camera, then reads its health. When the status reports that the description has
// changed, it re-reads the description outside the lock and only then swaps it into the cached
// copy under stateMutex_.
void Camera::armCamera() {
  throwIfFailed(tq5_arm(handle()));
  uint32_t warnings = 0, errors = 0, status = 0;
  throwIfFailed(tq5_get_health(handle(), &warnings, &errors, &status));
  if ((status & kHealthDescriptionChanged) == 0) return;
  const QORV_Description desc = readRawDescription();
  std::lock_guard lock(stateMutex_);
  rawDescription_ = desc;
}

// Builds a snapshot from live camera reads. Settings the camera lacks, according to caps bits or
// "not applicable" errors, are left at their Configuration default or set to 0. Only the auto
// exposure settings come from cached state.
Configuration Camera::getConfiguration() const {
  const QORV_Description desc = description();
  const uint32_t caps1 = desc.dwGeneralCapsDESC1;
  Configuration config;

  uint32_t delay = 0, exposure = 0;
  uint16_t delayBase = 0, exposureBase = 0;
  throwIfFailed(tq5_get_delay_exposure(handle(), &delay, &exposure, &delayBase, &exposureBase));
  config.exposure_time_s = decodeTime(exposure, exposureBase);
  config.delay_time_s = decodeTime(delay, delayBase);

  uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  throwIfFailed(tq5_get_roi(handle(), &x0, &y0, &x1, &y1));
  config.roi = Roi{x0, y0, x1, y1};

  // Without timestamp support, timestamp_mode keeps whatever default Configuration gives it.
  if ((caps1 & kCaps1NoTimestamp) == 0)
    throwIfFailed(tq5_get_timestamp_mode(handle(), &config.timestamp_mode));

  // Pixel rate reports 0 when the camera has no such setting; any other failure throws.
  if (int32_t result = tq5_get_pixel_rate(handle(), &config.pixelrate); failed(result)) {
    if (!notApplicable(result)) throw CameraException(static_cast<uint32_t>(result));
    config.pixelrate = 0;
  }
  uint16_t factor = 0;
  if (int32_t result = tq5_get_conversion_factor(handle(), &factor); failed(result)) {
    if (!notApplicable(result)) throw CameraException(static_cast<uint32_t>(result));
    factor = 0;
  }
  // The camera reports the factor in hundredths, so 150 becomes 1.5 and an absent factor becomes
  // 0.0.
  config.conversion_factor = factor / 100.0;

  throwIfFailed(tq5_get_trigger_mode(handle(), &config.trigger_mode));

  if ((caps1 & kCaps1NoAcquireMode) == 0) {
    // number stays kKeep32 unless the extended call fills it, so a sequence mode read through the
    // plain call reports kKeep32 as its sequence number.
    uint32_t number = kKeep32;
    if (caps1 & kCaps1ExtAcquireMode)
      throwIfFailed(tq5_get_acquire_mode_ex(handle(), &config.acquire_mode, &number, nullptr));
    else
      throwIfFailed(tq5_get_acquire_mode(handle(), &config.acquire_mode));
    if (config.acquire_mode == kAcquireModeSequence) config.acquire_sequence_number = number;
  }

  config.metadata_mode = 0;
  if (caps1 & kCaps1Metadata) {
    uint16_t size = 0, version = 0;
    throwIfFailed(tq5_get_metadata_mode(handle(), &config.metadata_mode, &size, &version));
  }

  if (caps1 & kCaps1NoiseFilter)
    throwIfFailed(tq5_get_noise_filter_mode(handle(), &config.noise_filter_mode));

  uint16_t horz = 0xF000, vert = 0xF000;
  throwIfFailed(tq5_get_binning(handle(), &horz, &vert));
  // Factor and mode share each 16-bit word. The mode is taken from the horizontal word only.
  config.binning.horz = horz & kBinningFactorMask;
  config.binning.vert = vert & kBinningFactorMask;
  config.binning.mode =
      (horz & kBinningModeMask) == kBinningAverage ? BinningMode::average : BinningMode::sum;

  // With the pixel-format parameter, the current format is its first element; otherwise the format
  // follows from the dynamic resolution in the description.
  config.pixel_format = (desc.dwGeneralCapsDESC3 & kCaps3PixelFormatParameter)
                            ? readPixelFormatParameter()[0]
                            : pixelFormatOfDepth(desc.wDynResDESC);

  std::lock_guard lock(stateMutex_);
  config.auto_exposure = autoExposure_;
  return config;
}

// Each call performs the full set of device reads in getConfiguration to extract one value.
double Camera::getExposureTime() const { return getConfiguration().exposure_time_s; }

double Camera::getDelayTime() const { return getConfiguration().delay_time_s; }

// Refused while recording. NaN, kKeep16, kKeep32 or a keep ROI leaves that setting unchanged.
// Settings are applied in the order shown, and a throw leaves the earlier ones applied and the
// camera unarmed.
void Camera::setConfiguration(const Configuration& config) {
  if (isRecording())
    refuse("Can not set configuration if recoding is running!", kErrWhileRecording);
  const QORV_Description desc = description();
  const uint32_t caps1 = desc.dwGeneralCapsDESC1;
  const TimeLimits limits = timeLimits(desc);

  if (!std::isnan(config.exposure_time_s) || !std::isnan(config.delay_time_s)) {
    TimeCount delay, exposure;
    // When only one of the two times is given, the other is read back as raw count and base, so
    // the combined set call leaves it as it was.
    if (std::isnan(config.exposure_time_s) || std::isnan(config.delay_time_s))
      throwIfFailed(tq5_get_delay_exposure(handle(), &delay.count, &exposure.count, &delay.base,
                                           &exposure.base));
    if (!std::isnan(config.exposure_time_s)) {
      checkTime(config.exposure_time_s, limits.minExposure, limits.maxExposure, "exposure time");
      exposure = encodeTime(config.exposure_time_s);
    }
    if (!std::isnan(config.delay_time_s)) {
      checkTime(config.delay_time_s, limits.minDelay, limits.maxDelay, "delay time");
      delay = encodeTime(config.delay_time_s);
    }
    throwIfFailed(
        tq5_set_delay_exposure(handle(), delay.count, exposure.count, delay.base, exposure.base));
  }

  if (!config.roi.isKeep()) {
    const Roi& roi = config.roi;
    // The camera takes 16-bit corners; a larger one would silently become another.
    if (std::max({roi.x0, roi.y0, roi.x1, roi.y1}) > 0xFFFF) refuse("roi is out of range");
    throwIfFailed(tq5_set_roi(handle(), static_cast<uint16_t>(roi.x0),
                              static_cast<uint16_t>(roi.y0), static_cast<uint16_t>(roi.x1),
                              static_cast<uint16_t>(roi.y1)));
  }

  if ((caps1 & kCaps1NoTimestamp) == 0 && config.timestamp_mode != kKeep16)
    throwIfFailed(tq5_set_timestamp_mode(handle(), config.timestamp_mode));

  // Skipped when the description's first pixel-rate entry is 0.
  if (config.pixelrate != kKeep32 && desc.dwPixelRateDESC[0] != 0)
    throwUnlessAppliedOrNotApplicable(tq5_set_pixel_rate(handle(), config.pixelrate));

  if (!std::isnan(config.conversion_factor) && desc.wConvFactDESC[0] != 0) {
    // The camera takes the factor x100 in 16 bits.
    const double hundredths = std::round(config.conversion_factor * 100);
    // Negative factors fail the >= test. Example: 1.234 rounds to 123, while 655.36 rounds to
    // 65536 and is refused.
    if (!(config.conversion_factor >= 0) || hundredths > 65535)
      refuse("conversion_factor is out of range");
    throwUnlessAppliedOrNotApplicable(
        tq5_set_conversion_factor(handle(), static_cast<uint16_t>(hundredths)));
  }

  if (config.trigger_mode != kKeep16)
    throwIfFailed(tq5_set_trigger_mode(handle(), config.trigger_mode));

  if (config.acquire_mode != kKeep16 && (caps1 & kCaps1NoAcquireMode) == 0) {
    if (caps1 & kCaps1ExtAcquireMode) {
      uint32_t number = 0;
      if (config.acquire_mode == kAcquireModeSequence) {
        number = config.acquire_sequence_number;
        // Only the extended path with sequence mode needs a sequence number; the plain call
        // ignores acquire_sequence_number.
        if (number == kKeep32)
          refuse("unspecified value for acquire_sequence_number.", kErrUnknownValue);
      }
      throwIfFailed(tq5_set_acquire_mode_ex(handle(), config.acquire_mode, number, nullptr));
    } else {
      throwIfFailed(tq5_set_acquire_mode(handle(), config.acquire_mode));
    }
  }

  if (config.metadata_mode != kKeep16 && (caps1 & kCaps1Metadata)) {
    uint16_t size = 0, version = 0;
    throwIfFailed(tq5_set_metadata_mode(handle(), config.metadata_mode, &size, &version));
  }

  if (config.noise_filter_mode != kKeep16 && (caps1 & kCaps1NoiseFilter))
    throwIfFailed(tq5_set_noise_filter_mode(handle(), config.noise_filter_mode));

  if (config.binning.horz != kKeep16 || config.binning.vert != kKeep16) {
    uint16_t horz = config.binning.horz, vert = config.binning.vert;
    // When one axis is kKeep16, the current factor for that axis is read from the camera so the
    // set call can carry both factors.
    if (horz == kKeep16 || vert == kKeep16) {
      uint16_t currentHorz = 0, currentVert = 0;
      throwIfFailed(tq5_get_binning(handle(), &currentHorz, &currentVert));
      // Keep the camera's factor; the mode comes from the request.
      if (horz == kKeep16) horz = currentHorz & kBinningFactorMask;
      if (vert == kKeep16) vert = currentVert & kBinningFactorMask;
    }
    // Sum mode sets no mode bit, so any average bit from the camera is dropped unless average is
    // requested.
    if (config.binning.mode == BinningMode::average) {
      horz |= kBinningAverage;
      vert |= kBinningAverage;
    }
    throwIfFailed(tq5_set_binning(handle(), horz, vert));
  }

  {
    std::lock_guard lock(stateMutex_);
    // The call below only sends the region to the recorder, if one exists, because recording was
    // already refused above and force is false.
    autoExposure_ = config.auto_exposure;
  }
  applyAutoExposure(false);

  if (config.pixel_format != kKeep32) {
    const std::string refusal =
        "unsupported pixelformat flag: " + std::to_string(config.pixel_format);
    // Without the parameter, no device call is made: only the format implied by the dynamic
    // resolution is accepted.
    if ((desc.dwGeneralCapsDESC3 & kCaps3PixelFormatParameter) == 0) {
      if (config.pixel_format != pixelFormatOfDepth(desc.wDynResDESC)) refuse(refusal);
    } else {
      std::array<uint32_t, 4> parameter = readPixelFormatParameter();
      // The request must share at least one bit with the parameter's second element. The other
      // elements are written back unchanged with only the first replaced.
      if ((config.pixel_format & parameter[1]) == 0) refuse(refusal);
      parameter[0] = config.pixel_format;
      throwIfFailed(
          tq5_set_parameter(handle(), kParameterPixelFormat, parameter.data(), parameter.size()));
    }
  }

  // Arming last makes the new settings take effect and refreshes the cached description if the
  // camera reports it changed.
  armCamera();
}

// The current delay is read back from the camera so only the exposure changes.
void Camera::setExposureTime(double s) { setDelayExposure(getConfiguration().delay_time_s, s); }

void Camera::setDelayTime(double s) { setDelayExposure(s, getConfiguration().exposure_time_s); }

// NaN is rejected before each checkTime because checkTime lets NaN through. Exposure is validated
// before delay, so an invalid exposure is reported first.
void Camera::setDelayExposure(double delay, double exposure) {
  const TimeLimits limits = timeLimits(description());
  if (std::isnan(exposure)) refuse("invalid exposure time: NaN");
  checkTime(exposure, limits.minExposure, limits.maxExposure, "exposure time");
  if (std::isnan(delay)) refuse("invalid delay time: NaN");
  checkTime(delay, limits.minDelay, limits.maxDelay, "delay time");
  const TimeCount delayCount = encodeTime(delay), exposureCount = encodeTime(exposure);
  throwIfFailed(tq5_set_delay_exposure(handle(), delayCount.count, exposureCount.count,
                                       delayCount.base, exposureCount.base));
  // During a record the camera is not armed again, so that exposure and delay
  // can follow a running acquisition.
  if (!isRecording()) armCamera();
}

// Validates against the standard description limits directly, not the IR-aware timeLimits. The
// minimum must be strictly below the maximum.
void Camera::configureAutoExposure(AutoExposureRegion region_type, double min_exposure_s,
                                   double max_exposure_s) {
  if (isRecording())
    refuse("Can not set auto exp configuration if recoding is running!", kErrWhileRecording);
  const QORV_Description desc = description();
  const std::string what = "invalid exposure time limits for auto exposure: ";
  if (std::isnan(min_exposure_s) || std::isnan(max_exposure_s)) refuse(what + "NaN");
  if (min_exposure_s >= max_exposure_s) refuse(what + "min >= max");
  const double lower =
      (static_cast<double>(desc.dwMinExposureDESC) - desc.dwMinExposureStepDESC) / 1e9;
  if (min_exposure_s < 0 || min_exposure_s < lower)
    refuse(what + "smaller than min limit or negative");
  if (max_exposure_s > desc.dwMaxExposureDESC / 1e3) refuse(what + "greater than max limit");
  {
    std::lock_guard lock(stateMutex_);
    autoExposure_ = AutoExposureSettings{region_type, min_exposure_s, max_exposure_s};
  }
  applyAutoExposure(false);
}

// Only flips the cached flag. The on/off state reaches the recorder only while recording or when
// applyAutoExposure is forced.
void Camera::autoExposureOn() {
  {
    std::lock_guard lock(stateMutex_);
    autoExposureOn_ = true;
  }
  applyAutoExposure(false);
}

void Camera::autoExposureOff() {
  {
    std::lock_guard lock(stateMutex_);
    autoExposureOn_ = false;
  }
  applyAutoExposure(false);
}

// Does nothing without a recorder. Settings are copied under the lock so device calls run
// unlocked. The region is always sent; the enable flag and limits follow only when forced or
// recording.
void Camera::applyAutoExposure(bool force) {
  const std::shared_ptr<Recorder> current = recorder();
  if (!current) return;
  AutoExposureSettings settings;
  bool on = false;
  {
    std::lock_guard lock(stateMutex_);
    settings = autoExposure_;
    on = autoExposureOn_;
  }
  throwIfFailed(rec_set_auto_exposure_region(
      current->get(), handle(), static_cast<uint16_t>(settings.region), 0, nullptr, 0));
  if (!force && !isRecording()) return;
  const TimeCount maximum = encodeTime(settings.max_exposure_s);
  // The minimum is expressed in the base chosen for the maximum, so both limits share one base.
  // For example, if countsPerSecond gives 1e6 for that base, 0.002 s becomes 2000 counts.
  const uint32_t minimum = toCount(settings.min_exposure_s * countsPerSecond(maximum.base));
  throwIfFailed(rec_set_auto_exposure(current->get(), handle(), on ? 1 : 0, kAutoExposureSpeed,
                                      minimum, maximum.count, maximum.base));
}

void Camera::defaultConfiguration() {
  // Switches to the segment holding memory before the recording state is queried and the settings
  // are reset.
  if (hasRam()) switchToCamRam(segmentWithMemory());
  uint16_t state = 0;
  throwIfFailed(tq5_get_recording_state(handle(), &state));
  // A running record is stopped before the reset.
  if (state == 1) throwIfFailed(tq5_set_recording_state(handle(), 0));
  throwIfFailed(tq5_reset_settings(handle()));
  throwIfFailed(tq5_set_default_option(handle(), 1));
  const QORV_Description desc = description();
  if (desc.dwGeneralCapsDESC1 & kCaps1Metadata) {
    uint16_t size = 0, version = 0;
    throwIfFailed(tq5_set_metadata_mode(handle(), 1, &size, &version));
  }
  {
    const double minExposure = desc.dwMinExposureDESC, step = desc.dwMinExposureStepDESC;
    std::lock_guard lock(stateMutex_);
    // A stored minimum below one step under the camera minimum is raised to one step above it. For
    // example, with min 1000 ns and step 100, anything below 900 ns becomes 1100 ns.
    if ((minExposure - step) / 1e9 > autoExposure_.min_exposure_s)
      autoExposure_.min_exposure_s = (minExposure + step) / 1e9;
    // The maximum is clamped to the description's maximum, read in milliseconds.
    if (autoExposure_.max_exposure_s > desc.dwMaxExposureDESC / 1e3)
      autoExposure_.max_exposure_s = desc.dwMaxExposureDESC / 1e3;
  }
  armCamera();
}

}  // namespace qorv
