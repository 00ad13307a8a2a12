// Conversion settings per output format: convert controls, look-up tables,
// white balance and the colour mode of a crop.
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "camera/camera.h"
#include "camera/camera_exception.h"
#include "camera/conversion_rules.h"

namespace qorv {

namespace {

// Throws a CameraException with the given message; the code defaults to kErrInvalidArgument, so
// callers pass another code only for a different kind of failure.
[[noreturn]] void refuse(const char* message, uint32_t code = kErrInvalidArgument) {
  throw CameraException(message, code);
}

// Clamps into the int32_t range before the cast, because casting an out-of-range double to int32_t
// is undefined behaviour; for example 3e9 becomes 2147483647 and -3e9 becomes -2147483648.
int32_t saturatedInt32(double value) {
  return static_cast<int32_t>(std::clamp<double>(value, std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max()));
}

// The colour settings shared by the colour and pseudo-colour controls.
template <typename Control>
constexpr bool kHasColorSettings = !std::is_same_v<Control, ConvertControlMono>;

// wSize must hold the struct size before the query, and a failing status from conv_get_settings is
// turned into an exception by throwIfFailed.
ConverterSettings readSettings(CONV_HANDLE converter) {
  ConverterSettings settings{};
  settings.wSize = sizeof(settings);
  throwIfFailed(conv_get_settings(converter, &settings));
  return settings;
}

}  // namespace

// Several formats can map to one shared converter, so the returned handle may also serve other
// formats; a format without a converter throws with kErrInvalidArgument.
CONV_HANDLE Camera::converterOf(DataFormat format) const {
  const auto found = converters_.find(format);
  if (found == converters_.end()) refuse("Data format is not supported by the camera!");
  return found->second->get();
}

// Read-modify-write: it starts from the converter's current settings, so fields the control does
// not cover keep their values, then writes them all back. It takes no lock itself; every caller
// shown holds convertMutex_.
void Camera::applyConvertControl(DataFormat format) {
  const CONV_HANDLE converter = converterOf(format);
  ConverterSettings settings = readSettings(converter);
  std::visit(
      [&settings](const auto& control) {
        // Gamma is stored in hundredths, so 2.2 becomes 220 and 1.0 becomes 100.
        settings.iGamma = saturatedInt32(control.gamma * 100);
        settings.iContrast = control.contrast;
        // Only the colour and pseudo-colour controls have these fields; for the mono control this
        // branch is not compiled at all.
        if constexpr (kHasColorSettings<std::decay_t<decltype(control)>>) {
          settings.iColorTemp = control.color_temperature;
          settings.iColorTint = control.color_tint;
          settings.iColorSaturation = control.color_saturation;
          settings.iColorVibrance = control.color_vibrance;
        }
        // With auto_minmax on, the converter keeps its own limits, so the values that
        // seedAutoMinMax took from the first image survive.
        if (!control.auto_minmax) {
          settings.iMin = control.min_limit;
          settings.iMax = control.max_limit;
        }
      },
      convertControls_.at(format));
  throwIfFailed(conv_set_settings(converter, &settings));
}

// Refreshes the stored control from the converter before returning a copy, so the caller sees the
// values in use, including seeded limits. converterOf runs first, so a format without a converter
// throws before the control lookup.
ConvertControl Camera::getConvertControl(DataFormat data_format) {
  std::lock_guard lock(convertMutex_);
  const CONV_HANDLE converter = converterOf(data_format);
  const auto found = convertControls_.find(data_format);
  if (found == convertControls_.end())
    refuse("DataFormat is not valid for this camera type!", kErrUnknownValue);
  const ConverterSettings settings = readSettings(converter);
  std::visit(
      [&settings](auto& control) {
        // Reverses the hundredths scaling: 220 becomes 2.2.
        control.gamma = settings.iGamma / 100.0;
        control.contrast = settings.iContrast;
        // The limits are read back even when auto_minmax is on.
        control.min_limit = settings.iMin;
        control.max_limit = settings.iMax;
        if constexpr (kHasColorSettings<std::decay_t<decltype(control)>>) {
          control.color_temperature = settings.iColorTemp;
          control.color_saturation = settings.iColorSaturation;
          control.color_vibrance = settings.iColorVibrance;
          control.color_tint = settings.iColorTint;
        }
      },
      found->second);
  return found->second;
}

// The variant alternative must match the one stored for the format, so a mono control sent for a
// colour format is refused. The LUT is loaded before the control is stored, so a failed load
// leaves the stored control unchanged.
void Camera::setConvertControl(DataFormat data_format, const ConvertControl& variant_settings) {
  std::lock_guard lock(convertMutex_);
  const auto found = convertControls_.find(data_format);
  if (found == convertControls_.end()) refuse("DataFormat is not valid for this camera type!");
  if (found->second.index() != variant_settings.index())
    refuse("ConvertControl struct does not fit to the DataFormat!");
  // Only a pseudo-colour control with a non-empty path loads a LUT; an empty path leaves the
  // converter's current LUT in place.
  if (const auto* pseudo = std::get_if<ConvertControlPseudoColor>(&variant_settings);
      pseudo != nullptr && !pseudo->lut_file.empty()) {
    if (!std::filesystem::exists(pseudo->lut_file))
      refuse("LUT file does not exist!", kErrLutFileMissing);
    throwIfFailed(conv_load_lut(converterOf(data_format), lutTypeOf(pseudo->lut_file),
                                pseudo->lut_file.string().c_str()));
  }
  // The limits are clamped on the stored copy after the assignment, so applyConvertControl writes
  // the clamped values.
  found->second = variant_settings;
  updateWhiteBalanceBounds(data_format);
  applyConvertControl(data_format);
}

// getConvertControl and setConvertControl each take convertMutex_ on their own, so another thread
// can change the control between the read and the write.
void Camera::loadLut(DataFormat data_format, const std::filesystem::path& lut_file) {
  if (isColored()) refuse("Pseudo color not supported for color cameras!", kErrFeatureMissing);
  ConvertControl control = getConvertControl(data_format);
  auto* pseudo = std::get_if<ConvertControlPseudoColor>(&control);
  if (pseudo == nullptr)
    refuse("ConvertControlPseudoColor is not assigned to specified DataFormat!");
  pseudo->lut_file = lut_file;
  setConvertControl(data_format, control);
}

// Returns true only when a limit had to be clamped; convert uses this to decide whether to reapply
// the settings. It acts only for a colour sensor, an 8-bit colour format and a
// ConvertControlColor, and returns false otherwise.
bool Camera::updateWhiteBalanceBounds(DataFormat format) {
  const QORV_Description desc = description();
  const bool eightBitColor = format == DataFormat::BGR8 || format == DataFormat::BGRA8 ||
                             format == DataFormat::RGB8 || format == DataFormat::RGBA8;
  auto* control = std::get_if<ConvertControlColor>(&convertControls_.at(format));
  // Bit 0 of the sensor type marks a colour sensor, the same test isColorSensor uses.
  if ((desc.wSensorTypeDESC & 0x1) == 0 || !eightBitColor || control == nullptr) return false;

  float red = 0, green = 0, blue = 0;
  throwIfFailed(conv_wb_gains(&red, &green, &blue, static_cast<float>(control->color_temperature),
                              static_cast<float>(control->color_tint), desc.wDynResDESC));
  const float gmax = std::max({red, green, blue});
  const float gmin = std::min({red, green, blue});
  // The white level of the sensor depth: 12 bits give (1 << 12) - 1 = 4095.
  const float white = static_cast<float>((1u << desc.wDynResDESC) - 1);
  // The limits are whatever a client sent: the bounds are computed wide and
  // saturated, so that extreme limits are clamped instead of overflowing.
  const double t = std::trunc(static_cast<float>(control->max_limit) * gmin);
  const double minLimit = control->min_limit, maxLimit = control->max_limit;
  WhiteBalanceBounds& bounds = whiteBalanceBounds_;
  // Example: white 4095 and gmax 2.0 give trunc(2047.5) = 2047 as the highest allowed max_limit.
  bounds.maxLimitUpper = saturatedInt32(std::trunc(white / gmax));
  // Example: min_limit 100, max_limit 2000 and gmin 0.5 give t = 1000, so the lower bound is 100 -
  // 1000 + 2000 = 1100.
  bounds.maxLimitLower = saturatedInt32(minLimit - t + maxLimit);
  // When t falls below min_limit, the bound becomes min_limit + 1, so the current min_limit is
  // never clamped; in the example t = 1000 is at least 100, so the bound is 1000.
  bounds.minLimitUpper = saturatedInt32(t < minLimit ? minLimit + 1 : t);

  bool changed = false;
  // The upper clamp runs before the lower one, so when the two bounds cross, the lower bound
  // decides max_limit.
  if (control->max_limit > bounds.maxLimitUpper) {
    control->max_limit = bounds.maxLimitUpper;
    changed = true;
  }
  if (control->max_limit < bounds.maxLimitLower) {
    control->max_limit = bounds.maxLimitLower;
    changed = true;
  }
  if (control->min_limit > bounds.minLimitUpper) {
    control->min_limit = bounds.minLimitUpper;
    changed = true;
  }
  return changed;
}

void Camera::adaptWhiteBalance(const Image& image) {
  // A crop over the whole image, with corners counted from 1.
  adaptWhiteBalance(image, Roi{1, 1, image.width(), image.height()});
}

// The crop is checked only by its size against the image; its corners are passed to the
// measurement as they are.
void Camera::adaptWhiteBalance(const Image& image, const Roi& crop) {
  std::lock_guard lock(convertMutex_);
  const DataFormat format = image.dataFormat();
  const CONV_HANDLE converter = converterOf(format);
  const auto found = convertControls_.find(format);
  if (found == convertControls_.end()) refuse("ConvertControl not available for this DataFormat!");
  if (!image.isColorFormat())
    refuse("White balance adaptation is supported for colored data formats!", kErrFeatureMissing);
  if (crop.width() > image.width() || crop.height() > image.height()) refuse("Roi is too large");

  const std::span<const uint16_t> raw = image.raw16View();
  int32_t temperature = 0, tint = 0;
  throwIfFailed(conv_measure_white_balance(
      converter, &temperature, &tint, 0, static_cast<int32_t>(image.width()),
      static_cast<int32_t>(image.height()), raw.data(), static_cast<int32_t>(crop.x0),
      static_cast<int32_t>(crop.y0), static_cast<int32_t>(crop.x1), static_cast<int32_t>(crop.y1)));
  // A mono control has no colour fields, so the measured values are not stored for it.
  std::visit(
      [&](auto& control) {
        if constexpr (kHasColorSettings<std::decay_t<decltype(control)>>) {
          control.color_temperature = temperature;
          control.color_tint = tint;
        }
      },
      found->second);
  // The new temperature and tint change the channel gains, so the limits are clamped again before
  // the settings are written.
  updateWhiteBalanceBounds(format);
  applyConvertControl(format);
}

// An empty span skips the seeding, and the converter's settings are written back unchanged.
void Camera::seedAutoMinMax(std::span<const uint16_t> raw, DataFormat format) {
  const CONV_HANDLE converter = converterOf(format);
  ConverterSettings settings = readSettings(converter);
  if (!raw.empty()) {
    const auto [lowest, highest] = std::minmax_element(raw.begin(), raw.end());
    settings.iMin = *lowest;
    settings.iMax = *highest;
    // An even image would leave the converter no range to spread.
    if (settings.iMin == settings.iMax && settings.iMin != 0) --settings.iMin;
  }
  throwIfFailed(conv_set_settings(converter, &settings));
}

// description() takes stateMutex_ itself, so it is called before this lock is taken.
int32_t Camera::calculateColorMode(const Roi& crop) const {
  const uint16_t pattern = description().wColorPatternDESC;
  std::lock_guard lock(stateMutex_);
  return colorModeOf(pattern, recordRegion_, crop);
}

}  // namespace qorv
