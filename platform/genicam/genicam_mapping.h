#pragma once
// How a GenICam device's features map onto the camera access library's
// identity and description. Read once when a camera opens (Capabilities),
// then pure functions.

#include <arv.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qorv_structs.h"
#include "platform/tq5_cam.h"

namespace qorv::genicam {

inline constexpr uint16_t kInterfaceGigE = 5;
inline constexpr uint16_t kInterfaceUsb3 = 8;
// Camera types of the GenICam bus, one per transport.
inline constexpr uint16_t kCameraTypeGigEVision = 0x4700;
inline constexpr uint16_t kCameraTypeUsb3Vision = 0x4800;

// A pixel format the bus records: monochrome or a Bayer mosaic, 8 bits a
// byte, deeper ones a little-endian 16-bit word.
struct PixelFormat {
  std::string name;  // the device's PixelFormat entry
  uint16_t depth;
  uint32_t code;  // camera parameter 1: by depth, as for a monochrome camera
  // Colour mode of the image's first pixel (0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR);
  // -1 monochrome.
  int8_t bayerMode = -1;
  uint8_t bytesPerPixel() const { return depth > 8 ? 2 : 1; }
  bool isBayer() const { return bayerMode >= 0; }
};

// The formats of a device that offers the PixelFormat entries `offered`, as
// the bus records them, deepest first. A colour camera (its deepest format a
// Bayer one; at equal depth Bayer wins, since such a camera makes its mono
// formats from the mosaic) records the Bayer formats of one pattern and
// nothing else; a monochrome camera its Mono formats. Empty: neither.
std::vector<PixelFormat> recordedFormats(const std::vector<std::string>& offered);

struct Range {
  int64_t min = 0, max = 0, increment = 1;
};

// A signal line (a LineSelector entry) and the signals it may carry, in the
// order the camera access library numbers them: "Input" when LineMode offers
// it, then the LineSource entries (or "Output" when the line is an output
// without LineSource), at most 4.
struct SignalLine {
  std::string name;
  std::vector<std::string> signals;  // empty: the line cannot be configured
  bool hasLineMode = false;
  bool hasInverter = false;  // LineInverter: the polarity can be chosen
};

inline constexpr size_t kMaxLineSignals = 4;
inline constexpr const char* kInputSignal = "Input";
inline constexpr const char* kOutputSignal = "Output";

struct Capabilities {
  std::string vendorName;
  std::string modelName;
  std::string serialText;
  uint16_t interfaceType = kInterfaceGigE;
  int64_t sensorWidth = 0, sensorHeight = 0;
  Range width, height;  // at binning 1
  int64_t offsetXIncrement = 1, offsetYIncrement = 1;
  std::vector<PixelFormat> formats;  // recorded, deepest first: all Bayer or all Mono
  double minExposureUs = 0, maxExposureUs = 0;
  Range binningX{1, 1, 1}, binningY{1, 1, 1};
  bool hasBinning = false;
  std::string triggerDelayFeature;  // empty: no trigger delay
  double maxTriggerDelayUs = 0;
  bool hasSoftwareTrigger = false;
  std::string externalTriggerSource;  // the first Line* trigger source; empty: none
  std::vector<SignalLine> lines;      // LineSelector entries
  // DeviceTemperature, with DeviceTemperatureSelector at this entry when the
  // device has one. Empty: no temperature.
  std::string temperatureSelector;
  bool hasTemperature = false;
  // Gain, or GainRaw where a device has only that; empty: no gain.
  std::string gainFeature;
};

// The signals of a line whose LineMode offers `modes` (empty: no LineMode,
// the line is what LineSource makes it) and whose LineSource offers `sources`.
std::vector<std::string> lineSignals(const std::vector<std::string>& modes,
                                     const std::vector<std::string>& sources);

// Reads every capability of an open camera; false (with `error` set) when the
// device fails to answer one it declares, or has no Mono or Bayer format.
bool readCapabilities(ArvCamera* camera, Capabilities* caps, GError** error);

// The serial number: the device's own when it is a decimal number that fits
// 32 bits, else the 32-bit FNV-1a hash of its text (stable across runs).
uint32_t serialNumberOf(std::string_view serialText);

// The description of a camera recording `format`.
QORV_Description describe(const Capabilities& caps, const PixelFormat& format);

// Supported formats as camera parameter 1's mask.
uint32_t formatMask(const Capabilities& caps);
const PixelFormat* formatOfCode(const Capabilities& caps, uint32_t code);
const PixelFormat* formatOfName(const Capabilities& caps, std::string_view name);

// The step a corner of the region of interest moves by: offsets and sizes
// both change by it.
uint16_t roiStep(int64_t sizeIncrement, int64_t offsetIncrement);

}  // namespace qorv::genicam
