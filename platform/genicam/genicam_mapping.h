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

namespace qorv::genicam {

inline constexpr uint16_t kInterfaceGigE = 5;
inline constexpr uint16_t kInterfaceUsb3 = 8;
// Camera types of the GenICam bus, one per transport.
inline constexpr uint16_t kCameraTypeGigEVision = 0x4700;
inline constexpr uint16_t kCameraTypeUsb3Vision = 0x4800;

// Camera parameter 1 (pixel format) codes by bit depth, as the service reads them.
inline constexpr uint32_t kPixelFormat16Bit = 1;
inline constexpr uint32_t kPixelFormat8Bit = 16;

// A monochrome pixel format the bus records: 8 bits a byte, deeper ones a
// little-endian 16-bit word.
struct MonoFormat {
  std::string name;  // the device's PixelFormat entry
  uint16_t depth;
  uint32_t code;  // camera parameter 1
  uint8_t bytesPerPixel() const { return depth > 8 ? 2 : 1; }
};

// The formats known to the bus, deepest first.
const std::vector<MonoFormat>& knownMonoFormats();

struct Range {
  int64_t min = 0, max = 0, increment = 1;
};

struct Capabilities {
  std::string modelName;
  std::string serialText;
  uint16_t interfaceType = kInterfaceGigE;
  int64_t sensorWidth = 0, sensorHeight = 0;
  Range width, height;  // at binning 1
  int64_t offsetXIncrement = 1, offsetYIncrement = 1;
  std::vector<MonoFormat> formats;  // supported, deepest first
  double minExposureUs = 0, maxExposureUs = 0;
  Range binningX{1, 1, 1}, binningY{1, 1, 1};
  bool hasBinning = false;
  std::string triggerDelayFeature;  // empty: no trigger delay
  double maxTriggerDelayUs = 0;
  bool hasSoftwareTrigger = false;
  std::string externalTriggerSource;  // the first Line* trigger source; empty: none
  std::vector<std::string> lines;     // LineSelector entries
};

// Reads every capability of an open camera; false (with `error` set) when the
// device fails to answer one it declares, or has no monochrome format.
bool readCapabilities(ArvCamera* camera, Capabilities* caps, GError** error);

// The serial number: the device's own when it is a decimal number that fits
// 32 bits, else the 32-bit FNV-1a hash of its text (stable across runs).
uint32_t serialNumberOf(std::string_view serialText);

// The description of a camera recording `format`.
QORV_Description describe(const Capabilities& caps, const MonoFormat& format);

// Supported formats as camera parameter 1's mask.
uint32_t formatMask(const Capabilities& caps);
const MonoFormat* formatOfCode(const Capabilities& caps, uint32_t code);
const MonoFormat* formatOfName(const Capabilities& caps, std::string_view name);

// The step a corner of the region of interest moves by: offsets and sizes
// both change by it.
uint16_t roiStep(int64_t sizeIncrement, int64_t offsetIncrement);

}  // namespace qorv::genicam
