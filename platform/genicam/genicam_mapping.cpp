/*
 * Turns what an Aravis camera reports into the bus's Capabilities and then into a
 * QORV_Description. readCapabilities first reads the identity, sensor and region sizes,
 * increments, pixel formats, exposure bounds and binning bounds, and stops at the first error.
 * After that, trigger, signal lines, temperature and gain are probed with errors discarded, so a
 * feature that is missing or refused leaves its defaults. recordedFormats keeps either the Mono
 * formats or a single Bayer pattern, deepest first. describe, formatMask, formatOfCode and
 * formatOfName all work from that list.
 */
#include "platform/genicam/genicam_mapping.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

namespace qorv::genicam {

namespace {

// The error is discarded, so a device that fails to answer counts the feature as unavailable.
bool available(ArvCamera* camera, const char* feature) {
  return arv_camera_is_feature_available(camera, feature, nullptr);
}

// The entries of an enumeration feature; empty when the device has none.
std::vector<std::string> enumerationEntries(ArvCamera* camera, const char* feature) {
  std::vector<std::string> entries;
  if (!available(camera, feature)) return entries;
  guint count = 0;
  // Errors are ignored here; a failed read leaves count at 0, which gives an empty list.
  const char** names =
      arv_camera_dup_available_enumerations_as_strings(camera, feature, &count, nullptr);
  for (guint i = 0; i < count; ++i) entries.emplace_back(names[i]);
  g_free(names);
  return entries;
}

// The increment is read only when the bounds read succeeded, because a set GError cannot be
// reused. It is floored at 1, so later lcm and modulo steps never see 0.
bool readRange(ArvCamera* camera, const char* feature, Range* range, GError** error) {
  arv_camera_get_integer_bounds(camera, feature, &range->min, &range->max, error);
  if (*error == nullptr)
    range->increment = arv_camera_get_integer_increment(camera, feature, error);
  range->increment = std::max<int64_t>(range->increment, 1);
  return *error == nullptr;
}

// A trigger needs both TriggerMode and TriggerSource. Software trigger also needs the
// TriggerSoftware command. The first entry whose name starts with "Line" becomes the external
// source.
void readTrigger(ArvCamera* camera, Capabilities* caps) {
  if (!available(camera, "TriggerMode") || !available(camera, "TriggerSource")) return;
  for (const std::string& source : enumerationEntries(camera, "TriggerSource")) {
    if (source == "Software") caps->hasSoftwareTrigger = available(camera, "TriggerSoftware");
    if (source.starts_with("Line") && caps->externalTriggerSource.empty())
      caps->externalTriggerSource = source;
  }
  // The first of these names whose bounds can be read is used, and a failing one is skipped. If
  // neither works, triggerDelayFeature stays empty and describe reports no delay.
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

// By colour mode: the pattern of the image's first two rows, as GenICam names it.
constexpr const char* kBayerNames[4] = {"RG", "GR", "GB", "BG"};

// Selects `entry` of a selector feature; false when the device refuses.
bool select(ArvCamera* camera, const char* selector, const std::string& entry) {
  GError* error = nullptr;
  arv_camera_set_string(camera, selector, entry.c_str(), &error);
  if (error == nullptr) return true;
  g_error_free(error);
  return false;
}

// Every LineSelector entry is listed. A line that cannot be selected keeps an empty signal list.
// LineMode and LineSource are read after selecting the line, so they describe that line.
void readLines(ArvCamera* camera, Capabilities* caps) {
  for (const std::string& name : enumerationEntries(camera, "LineSelector")) {
    SignalLine line{name, {}, available(camera, "LineMode"), available(camera, "LineInverter")};
    if (select(camera, "LineSelector", name))
      line.signals = lineSignals(enumerationEntries(camera, "LineMode"),
                                 enumerationEntries(camera, "LineSource"));
    caps->lines.push_back(std::move(line));
  }
}

void readTemperature(ArvCamera* camera, Capabilities* caps) {
  if (!available(camera, "DeviceTemperature")) return;
  // The sensor's temperature where the device tells several apart.
  const std::vector<std::string> places = enumerationEntries(camera, "DeviceTemperatureSelector");
  if (!places.empty()) {
    const bool hasSensor = std::find(places.begin(), places.end(), "Sensor") != places.end();
    // With no selector feature, temperatureSelector keeps its default.
    caps->temperatureSelector = hasSensor ? "Sensor" : places.front();
  }
  caps->hasTemperature = true;
}

// The value is clamped before the cast, because casting an out-of-range double to an unsigned type
// is undefined: -3 gives 0 and 5e9 gives 4294967295.
uint32_t clampToU32(double value) {
  return static_cast<uint32_t>(std::clamp(value, 0.0, 4294967295.0));
}

uint16_t clampToU16(int64_t value) {
  return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, 0xFFFF));
}

}  // namespace

// Only one family is returned. If Mono8, Mono12, BayerRG12 and BayerGB16 are offered, mono is
// Mono12 then Mono8, and the GB pattern (16) replaces RG (12). Bayer wins because 16 >= 12, so the
// result is BayerGB16 alone. At equal depth, Bayer is still chosen.
std::vector<PixelFormat> recordedFormats(const std::vector<std::string>& offered) {
  auto isOffered = [&](const std::string& name) {
    return std::find(offered.begin(), offered.end(), name) != offered.end();
  };
  static constexpr std::pair<uint16_t, uint32_t> kDepths[] = {
      {16, kPixelFormat16Bit}, {14, 2}, {12, 4}, {10, 8}, {8, kPixelFormat8Bit}};
  std::vector<PixelFormat> mono;
  for (const auto& [depth, code] : kDepths)
    if (std::string name = "Mono" + std::to_string(depth); isOffered(name))
      mono.push_back({name, depth, code});
  // A sensor has one pattern: the one offered deepest (RGGB first at a tie).
  std::vector<PixelFormat> bayer;
  for (int8_t mode = 0; mode < 4; ++mode) {
    std::vector<PixelFormat> pattern;
    for (const auto& [depth, code] : kDepths) {
      std::string name = std::string("Bayer") + kBayerNames[mode] + std::to_string(depth);
      if (isOffered(name)) pattern.push_back({name, depth, code, mode});
    }
    // The strict > keeps the earlier mode at equal depth, in the order RG, GR, GB, BG.
    if (!pattern.empty() && (bayer.empty() || pattern.front().depth > bayer.front().depth))
      bayer = std::move(pattern);
  }
  if (!bayer.empty() && (mono.empty() || bayer.front().depth >= mono.front().depth)) return bayer;
  return mono;
}

// With modes {kInputSignal, kOutputSignal} and two sources, the result is the input signal
// followed by both sources; the cap of kMaxLineSignals counts the input signal too. Output modes
// with no sources give kOutputSignal. No LineMode at all gives the sources alone.
std::vector<std::string> lineSignals(const std::vector<std::string>& modes,
                                     const std::vector<std::string>& sources) {
  auto offers = [&](const char* mode) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
  };
  std::vector<std::string> signals;
  if (offers(kInputSignal)) signals.push_back(kInputSignal);
  if (modes.empty() || offers(kOutputSignal)) {
    if (sources.empty() && !modes.empty()) signals.push_back(kOutputSignal);
    for (const std::string& source : sources)
      if (signals.size() < kMaxLineSignals) signals.push_back(source);
  }
  return signals;
}

// Each Aravis call runs only when the previous one left `error` null, and on false `error` holds
// the reason. The optional probes near the end never fail the open.
bool readCapabilities(ArvCamera* camera, Capabilities* caps, GError** error) {
  const char* vendor = arv_camera_get_vendor_name(camera, error);
  if (*error != nullptr) return false;
  caps->vendorName = vendor != nullptr ? vendor : "";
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
  // Without offsets, the offset increments keep their defaults.
  if (arv_camera_is_region_offset_available(camera, nullptr)) {
    caps->offsetXIncrement = std::max(arv_camera_get_x_offset_increment(camera, error), 1);
    if (*error == nullptr)
      caps->offsetYIncrement = std::max(arv_camera_get_y_offset_increment(camera, error), 1);
    if (*error != nullptr) return false;
  }

  caps->formats = recordedFormats(enumerationEntries(camera, "PixelFormat"));
  if (caps->formats.empty()) {
    g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_FEATURE_NOT_FOUND,
                "no Mono or Bayer pixel format of 8 to 16 bits");
    return false;
  }
  // A region that starts on an odd row or column would start the mosaic on
  // another colour than the format names.
  if (caps->formats.front().isBayer()) {
    // For example, an increment of 1 becomes 2, 4 stays 4, and 3 becomes 6.
    caps->offsetXIncrement = std::lcm(caps->offsetXIncrement, int64_t{2});
    caps->offsetYIncrement = std::lcm(caps->offsetYIncrement, int64_t{2});
  }

  arv_camera_get_exposure_time_bounds(camera, &caps->minExposureUs, &caps->maxExposureUs, error);
  if (*error != nullptr) return false;

  caps->hasBinning = arv_camera_is_binning_available(camera, nullptr);
  if (caps->hasBinning) {
    gint low = 1, high = 1;
    arv_camera_get_x_binning_bounds(camera, &low, &high, error);
    // The binning increments are read with errors discarded and floored at 1. The Y bounds are
    // read only if the X bounds read succeeded.
    caps->binningX = {low, high, std::max(arv_camera_get_x_binning_increment(camera, nullptr), 1)};
    if (*error == nullptr) arv_camera_get_y_binning_bounds(camera, &low, &high, error);
    caps->binningY = {low, high, std::max(arv_camera_get_y_binning_increment(camera, nullptr), 1)};
    if (*error != nullptr) return false;
  }

  readTrigger(camera, caps);
  readLines(camera, caps);
  readTemperature(camera, caps);
  // Gain is preferred over GainRaw when both are offered.
  for (const char* gain : {"Gain", "GainRaw"})
    if (caps->gainFeature.empty() && arv_camera_is_feature_available(camera, gain, nullptr))
      caps->gainFeature = gain;
  return true;
}

// A serial that is all digits and fits in 32 bits is used as its value, so "12345" gives 12345.
// Anything else, such as letters or "5000000000", is hashed byte by byte (xor, then multiply,
// modulo 2^32).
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

// For a width increment of 8 and an offset increment of 12, the step is 24, which suits both the
// size and the start; the result is capped at 65535.
uint16_t roiStep(int64_t sizeIncrement, int64_t offsetIncrement) {
  return clampToU16(
      std::lcm(std::max<int64_t>(sizeIncrement, 1), std::max<int64_t>(offsetIncrement, 1)));
}

QORV_Description describe(const Capabilities& caps, const PixelFormat& format) {
  QORV_Description d{};
  d.wSize = sizeof(d);
  // A colour sensor, and the Bayer phase of its first pixel (1 to 4), as the
  // simulated colour camera tells them.
  d.wSensorTypeDESC = format.isBayer() ? 1 : 0;
  d.wColorPatternDESC = format.isBayer() ? static_cast<uint16_t>(format.bayerMode + 1) : 0;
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
  if (caps.hasTemperature) d.dwGeneralCapsDESC1 |= kCaps1Metadata;
  if (!caps.lines.empty()) d.dwGeneralCapsDESC1 |= kCaps1HwioSignals;
  // The pixel-format parameter is offered only when there is more than one format to choose from.
  if (caps.formats.size() > 1) d.dwGeneralCapsDESC3 = kCaps3PixelFormatParameter;
  return d;
}

// ORs the code of every recorded format into one mask.
uint32_t formatMask(const Capabilities& caps) {
  uint32_t mask = 0;
  for (const PixelFormat& format : caps.formats) mask |= format.code;
  return mask;
}

// Returns the first match, or null. The pointer points into caps.formats and is valid as long as
// that vector is neither changed nor destroyed.
const PixelFormat* formatOfCode(const Capabilities& caps, uint32_t code) {
  for (const PixelFormat& format : caps.formats)
    if (format.code == code) return &format;
  return nullptr;
}

const PixelFormat* formatOfName(const Capabilities& caps, std::string_view name) {
  for (const PixelFormat& format : caps.formats)
    if (format.name == name) return &format;
  return nullptr;
}

}  // namespace qorv::genicam
