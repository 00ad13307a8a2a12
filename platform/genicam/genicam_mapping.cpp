#include "platform/genicam/genicam_mapping.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

namespace qorv::genicam {

namespace {

bool available(ArvCamera* camera, const char* feature) {
  return arv_camera_is_feature_available(camera, feature, nullptr);
}

// The entries of an enumeration feature; empty when the device has none.
std::vector<std::string> enumerationEntries(ArvCamera* camera, const char* feature) {
  std::vector<std::string> entries;
  if (!available(camera, feature)) return entries;
  guint count = 0;
  const char** names =
      arv_camera_dup_available_enumerations_as_strings(camera, feature, &count, nullptr);
  for (guint i = 0; i < count; ++i) entries.emplace_back(names[i]);
  g_free(names);
  return entries;
}

bool readRange(ArvCamera* camera, const char* feature, Range* range, GError** error) {
  arv_camera_get_integer_bounds(camera, feature, &range->min, &range->max, error);
  if (*error == nullptr)
    range->increment = arv_camera_get_integer_increment(camera, feature, error);
  range->increment = std::max<int64_t>(range->increment, 1);
  return *error == nullptr;
}

void readTrigger(ArvCamera* camera, Capabilities* caps) {
  if (!available(camera, "TriggerMode") || !available(camera, "TriggerSource")) return;
  for (const std::string& source : enumerationEntries(camera, "TriggerSource")) {
    if (source == "Software") caps->hasSoftwareTrigger = available(camera, "TriggerSoftware");
    if (source.starts_with("Line") && caps->externalTriggerSource.empty())
      caps->externalTriggerSource = source;
  }
  for (const char* feature : {"TriggerDelay", "TriggerDelayAbs"}) {
    if (!available(camera, feature)) continue;
    double low = 0, high = 0;
    GError* error = nullptr;
    arv_camera_get_float_bounds(camera, feature, &low, &high, &error);
    if (error != nullptr) {
      g_clear_error(&error);
      continue;
    }
    caps->triggerDelayFeature = feature;
    caps->maxTriggerDelayUs = high;
    return;
  }
}

uint32_t clampToU32(double value) {
  return static_cast<uint32_t>(std::clamp(value, 0.0, 4294967295.0));
}

uint16_t clampToU16(int64_t value) {
  return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, 0xFFFF));
}

}  // namespace

const std::vector<MonoFormat>& knownMonoFormats() {
  static const std::vector<MonoFormat> formats = {
      {"Mono16", 16, 1}, {"Mono14", 14, 2}, {"Mono12", 12, 4}, {"Mono10", 10, 8}, {"Mono8", 8, 16}};
  return formats;
}

bool readCapabilities(ArvCamera* camera, Capabilities* caps, GError** error) {
  const char* model = arv_camera_get_model_name(camera, error);
  if (*error != nullptr) return false;
  caps->modelName = model != nullptr ? model : "";
  const char* serial = arv_camera_get_device_serial_number(camera, error);
  if (*error != nullptr) return false;
  caps->serialText = serial != nullptr ? serial : "";
  caps->interfaceType = arv_camera_is_uv_device(camera) ? kInterfaceUsb3 : kInterfaceGigE;

  gint sensorWidth = 0, sensorHeight = 0;
  arv_camera_get_sensor_size(camera, &sensorWidth, &sensorHeight, error);
  if (*error != nullptr) return false;
  caps->sensorWidth = sensorWidth;
  caps->sensorHeight = sensorHeight;
  if (!readRange(camera, "Width", &caps->width, error)) return false;
  if (!readRange(camera, "Height", &caps->height, error)) return false;
  if (arv_camera_is_region_offset_available(camera, nullptr)) {
    caps->offsetXIncrement = std::max(arv_camera_get_x_offset_increment(camera, error), 1);
    if (*error == nullptr)
      caps->offsetYIncrement = std::max(arv_camera_get_y_offset_increment(camera, error), 1);
    if (*error != nullptr) return false;
  }

  const std::vector<std::string> formats = enumerationEntries(camera, "PixelFormat");
  for (const MonoFormat& format : knownMonoFormats())
    if (std::find(formats.begin(), formats.end(), format.name) != formats.end())
      caps->formats.push_back(format);
  if (caps->formats.empty()) {
    g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_FEATURE_NOT_FOUND,
                "no monochrome pixel format (Mono8 to Mono16)");
    return false;
  }

  arv_camera_get_exposure_time_bounds(camera, &caps->minExposureUs, &caps->maxExposureUs, error);
  if (*error != nullptr) return false;

  caps->hasBinning = arv_camera_is_binning_available(camera, nullptr);
  if (caps->hasBinning) {
    gint low = 1, high = 1;
    arv_camera_get_x_binning_bounds(camera, &low, &high, error);
    caps->binningX = {low, high, std::max(arv_camera_get_x_binning_increment(camera, nullptr), 1)};
    if (*error == nullptr) arv_camera_get_y_binning_bounds(camera, &low, &high, error);
    caps->binningY = {low, high, std::max(arv_camera_get_y_binning_increment(camera, nullptr), 1)};
    if (*error != nullptr) return false;
  }

  readTrigger(camera, caps);
  caps->lines = enumerationEntries(camera, "LineSelector");
  return true;
}

uint32_t serialNumberOf(std::string_view serialText) {
  uint32_t value = 0;
  const char* end = serialText.data() + serialText.size();
  auto [stop, error] = std::from_chars(serialText.data(), end, value);
  if (!serialText.empty() && error == std::errc() && stop == end) return value;
  uint32_t hash = 2166136261u;
  for (char c : serialText) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

uint16_t roiStep(int64_t sizeIncrement, int64_t offsetIncrement) {
  return clampToU16(
      std::lcm(std::max<int64_t>(sizeIncrement, 1), std::max<int64_t>(offsetIncrement, 1)));
}

QORV_Description describe(const Capabilities& caps, const MonoFormat& format) {
  QORV_Description d{};
  d.wSize = sizeof(d);
  d.wSensorTypeDESC = 0;  // monochrome
  d.wMaxHorzResStdDESC = d.wMaxHorzResExtDESC = clampToU16(caps.width.max);
  d.wMaxVertResStdDESC = d.wMaxVertResExtDESC = clampToU16(caps.height.max);
  d.wDynResDESC = format.depth;
  d.wMaxBinHorzDESC = clampToU16(caps.binningX.max);
  d.wMaxBinVertDESC = clampToU16(caps.binningY.max);
  // Stepping 1 lists every factor up to the maximum, else the powers of two.
  d.wBinHorzSteppingDESC = caps.binningX.increment == 1 ? 1 : 0;
  d.wBinVertSteppingDESC = caps.binningY.increment == 1 ? 1 : 0;
  d.wRoiHorStepsDESC = d.wSoftRoiHorStepsDESC =
      roiStep(caps.width.increment, caps.offsetXIncrement);
  d.wRoiVertStepsDESC = d.wSoftRoiVertStepsDESC =
      roiStep(caps.height.increment, caps.offsetYIncrement);
  d.wNumADCsDESC = 1;
  d.wMinSizeHorzDESC = clampToU16(caps.width.min);
  d.wMinSizeVertDESC = clampToU16(caps.height.min);
  // Exposure: minimum and step in ns, maximum in ms. Times travel in whole
  // microseconds, the unit GenICam cameras take them in.
  d.dwMinExposureDESC = clampToU32(std::ceil(caps.minExposureUs * 1000));
  d.dwMaxExposureDESC = clampToU32(std::floor(caps.maxExposureUs / 1000));
  d.dwMinExposureStepDESC = 1000;
  if (!caps.triggerDelayFeature.empty()) {
    d.dwMaxDelayDESC = clampToU32(std::floor(caps.maxTriggerDelayUs / 1000));
    d.dwMinDelayStepDESC = 1000;
  }
  d.dwGeneralCapsDESC1 =
      kCaps1NoExtExpCtrl | kCaps1NoTimestamp | kCaps1NoAcquireMode | kCaps1NoCamRam;
  if (caps.formats.size() > 1) d.dwGeneralCapsDESC3 = kCaps3PixelFormatParameter;
  return d;
}

uint32_t formatMask(const Capabilities& caps) {
  uint32_t mask = 0;
  for (const MonoFormat& format : caps.formats) mask |= format.code;
  return mask;
}

const MonoFormat* formatOfCode(const Capabilities& caps, uint32_t code) {
  for (const MonoFormat& format : caps.formats)
    if (format.code == code) return &format;
  return nullptr;
}

const MonoFormat* formatOfName(const Capabilities& caps, std::string_view name) {
  for (const MonoFormat& format : caps.formats)
    if (format.name == name) return &format;
  return nullptr;
}

}  // namespace qorv::genicam
