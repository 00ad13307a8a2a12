/*
 * Functions of a SimModel and its Settings that give a simulated camera's defaults, its
 * description record and its exposure and delay limits. They also check settings one at a time and
 * in combination, and derive image geometry, frame timing and memory capacity. Times are held as a
 * count and a base, as encodeSeconds writes them: base 0 for nanoseconds, 1 for microseconds, 2
 * for milliseconds. The limits depend on the infrared setting, so each check and the frame period
 * go through timeLimits.
 */
#include "platform/sim/camera_state.h"

#include <algorithm>

#include "platform/error_codes.h"

namespace qorv::platform::sim {

namespace {

constexpr uint64_t kNsPerMs = 1000000;

SignalSetting defaultSignal(const SimModel& model, int index) {
  SignalSetting signal{};
  signal.wSize = sizeof(SignalSetting);
  // An index beyond the model's signal lines gets a record that is sized but otherwise zero, and
  // so disabled.
  if (index >= model.signalCount) return signal;
  const SignalLine& line = model.signals[index];
  signal.wEnabled = 1;
  signal.wType = 1;  // TTL
  signal.wPolarity = line.defaultPolarity;
  signal.wFilterSetting = 1;
  signal.wSelected = 0;
  for (int i = 0; i < 4; ++i) signal.dwSignalFunctionality[i] = line.functionality[i];
  return signal;
}

// Step of the region of interest in binned pixels: the description's steps
// are sensor pixels.
uint16_t binnedStep(uint16_t step, uint16_t binning) {
  // A step of 4 sensor pixels is 2 binned pixels at binning 2. At binning 8 it would round to 0
  // and is held at 1. A binning of 0 is treated as 1.
  return static_cast<uint16_t>(std::max(1, step / std::max<int>(1, binning)));
}

}  // namespace

Settings defaultSettings(const SimModel& model) {
  Settings s;
  // 10 ms is encoded as count 10000 with base 1.
  encodeSeconds(0.010, &s.exposureCount, &s.exposureBase);
  s.delayCount = 0;
  s.delayBase = 0;
  // Region coordinates are 1-based and inclusive, so 1 to widthStd covers the whole standard
  // sensor.
  s.roiX0 = 1;
  s.roiY0 = 1;
  s.roiX1 = model.widthStd;
  s.roiY1 = model.heightStd;
  s.binHorz = 1;
  s.binVert = 1;
  s.binAverage = false;
  // The first entries of the rate and conversion tables are the defaults.
  s.pixelRate = model.pixelRates[0];
  s.conversionFactor = model.conversionFactors[0];
  s.pixelFormat = kPixelFormat16Bit;
  for (int i = 0; i < 4; ++i) s.signals[i] = defaultSignal(model, i);
  return s;
}

CameraState initialState(const SimModel& model, uint32_t serial) {
  CameraState state;
  state.serial = serial;
  state.settings = defaultSettings(model);
  state.armed = true;  // the camera powers up armed with its defaults
  // Only segment 0 receives the model's memory pages.
  if (model.camRamPages != 0) state.segments[0].pages = model.camRamPages;
  return state;
}

uint16_t currentBitDepth(const SimModel& model, const Settings& settings) {
  // The 8-bit pixel format lowers the depth only on models that have the pixel format parameter;
  // every other case gives the model's depth.
  if (model.pixelFormatParameter && settings.pixelFormat == kPixelFormat8Bit) return 8;
  return model.bitDepth;
}

bool rawPixelsAreBytes(const SimModel& model, const Settings& settings) {
  return currentBitDepth(model, settings) <= 8;
}

QORV_Description describe(const SimModel& model, const Settings& settings) {
  QORV_Description d{};
  d.wSize = sizeof(QORV_Description);
  d.wSensorTypeDESC = model.color ? 1 : 0;
  d.wMaxHorzResStdDESC = model.widthStd;
  d.wMaxVertResStdDESC = model.heightStd;
  d.wMaxHorzResExtDESC = model.widthExt;
  d.wMaxVertResExtDESC = model.heightExt;
  // This reports the current depth, so it follows the pixel format in the settings.
  d.wDynResDESC = currentBitDepth(model, settings);
  d.wMaxBinHorzDESC = model.maxBinHorz;
  d.wBinHorzSteppingDESC = model.binHorzStepping;
  d.wMaxBinVertDESC = model.maxBinVert;
  d.wBinVertSteppingDESC = model.binVertStepping;
  d.wRoiHorStepsDESC = model.roiStepHorz;
  d.wRoiVertStepsDESC = model.roiStepVert;
  d.wNumADCsDESC = 1;
  d.wMinSizeHorzDESC = model.minWidth;
  for (int i = 0; i < 4; ++i) d.dwPixelRateDESC[i] = model.pixelRates[i];
  for (int i = 0; i < 4; ++i) d.wConvFactDESC[i] = model.conversionFactors[i];
  d.wIRDESC = model.infrared ? 1 : 0;
  d.wMinSizeVertDESC = model.minHeight;
  d.dwMinDelayDESC = model.minDelayNs;
  d.dwMaxDelayDESC = model.maxDelayMs;
  d.dwMinDelayStepDESC = model.delayStepNs;
  d.dwMinExposureDESC = model.minExposureNs;
  d.dwMaxExposureDESC = model.maxExposureMs;
  d.dwMinExposureStepDESC = model.exposureStepNs;
  d.dwMinDelayIRDESC = model.minDelayIrNs;
  d.dwMaxDelayIRDESC = model.maxDelayIrMs;
  d.dwMinExposureIRDESC = model.minExposureIrNs;
  d.dwMaxExposureIRDESC = model.maxExposureIrMs;
  d.wDoubleImageDESC = model.doubleImage ? 1 : 0;
  d.wColorPatternDESC = model.colorPattern;
  d.dwGeneralCapsDESC1 = model.caps1;
  d.dwGeneralCapsDESC3 = model.caps3;
  return d;
}

TimeLimits timeLimits(const SimModel& model, const Settings& settings) {
  // Infrared limits apply only when the model has infrared and irSensitivity is 1; the step is the
  // same in both modes. Maximums are stored in milliseconds, so a maximum of 2000 becomes
  // 2,000,000,000 ns.
  if (model.infrared && settings.irSensitivity == 1)
    return {model.minExposureIrNs, model.maxExposureIrMs * kNsPerMs, model.exposureStepNs,
            model.minDelayIrNs, model.maxDelayIrMs * kNsPerMs};
  return {model.minExposureNs, model.maxExposureMs * kNsPerMs, model.exposureStepNs,
          model.minDelayNs, model.maxDelayMs * kNsPerMs};
}

void encodeSeconds(double seconds, uint32_t* count, uint16_t* base) {
  // The value is truncated, not rounded. For example, 0.002 s gives base 0 and count 2000000, 0.5
  // s gives base 1 and count 500000, and 10 s gives base 2 and count 10000.
  if (seconds < 0.004) {
    *base = 0;
    *count = static_cast<uint32_t>(seconds * 1e9);
  } else if (seconds < 4) {
    *base = 1;
    *count = static_cast<uint32_t>(seconds * 1e6);
  } else {
    *base = 2;
    *count = static_cast<uint32_t>(seconds * 1e3);
  }
}

// A count truncated from seconds may land one step below the minimum, so the
// camera accepts down to (minimum - step) and exposes for its minimum there.
int32_t checkExposure(const SimModel& model, const Settings& settings, uint32_t count,
                      uint16_t base) {
  // A base above 2 is rejected before any conversion.
  if (base > 2) return kErrTimeBase;
  TimeLimits limits = timeLimits(model, settings);
  uint64_t ns = toNanoseconds(count, base);
  // With a minimum of 10000 ns and a step of 100 ns, 9900 ns passes and 9899 ns fails.
  if (ns + limits.exposureStepNs < limits.minExposureNs || ns > limits.maxExposureNs)
    return kErrExposureRange;
  return 0;
}

int32_t checkDelay(const SimModel& model, const Settings& settings, uint32_t count, uint16_t base) {
  if (base > 2) return kErrTimeBase;
  TimeLimits limits = timeLimits(model, settings);
  uint64_t ns = toNanoseconds(count, base);
  if (ns < limits.minDelayNs || ns > limits.maxDelayNs) return kErrDelayRange;
  return 0;
}

uint16_t imageWidth(const Settings& s) {
  // The bounds are inclusive, so x0 = x1 = 1 gives a width of 1, and reversed bounds give 0.
  return s.roiX1 >= s.roiX0 ? static_cast<uint16_t>(s.roiX1 - s.roiX0 + 1) : 0;
}

uint16_t imageHeight(const Settings& s) {
  return s.roiY1 >= s.roiY0 ? static_cast<uint16_t>(s.roiY1 - s.roiY0 + 1) : 0;
}

uint32_t frameHeight(const Settings& s) {
  // Double-image mode stacks two images, doubling the frame height.
  return uint32_t{imageHeight(s)} * (s.doubleImage != 0 ? 2 : 1);
}

double readoutSeconds(const Settings& s) {
  // A pixel rate of 0 gives no readout time instead of a division by zero.
  if (s.pixelRate == 0) return 0;
  // For example, 2048 × 2048 pixels at 100,000,000 pixels per second take about 0.042 s.
  return static_cast<double>(imageWidth(s)) * frameHeight(s) / s.pixelRate;
}

double framePeriodSeconds(const SimModel& model, const Settings& s) {
  TimeLimits limits = timeLimits(model, s);
  uint64_t exposureNs =
      std::max(toNanoseconds(s.exposureCount, s.exposureBase), limits.minExposureNs);
  return toSeconds(s.delayCount, s.delayBase) + static_cast<double>(exposureNs) * 1e-9 +
         readoutSeconds(s);
}

int32_t startRecording(CameraState& state) {
  if (!state.armed) return kErrNotArmed;
  // Each start clears pending triggers and increments generation, giving this run a number of its
  // own.
  state.recording = true;
  state.pendingTriggers = 0;
  ++state.generation;
  return 0;
}

// The region of interest is checked against the sensor here, where binning is
// known: a client may set the region before the binning it belongs to. Times
// are checked again because the infrared mode has limits of its own.
int32_t checkCombination(const SimModel& model, const Settings& s) {
  if (int32_t code = checkExposure(model, s, s.exposureCount, s.exposureBase)) return code;
  if (int32_t code = checkDelay(model, s, s.delayCount, s.delayBase)) return code;
  // The maximum is in binned pixels by integer division: a sensor 2048 wide at binning 3 allows up
  // to 682.
  uint16_t maxX = model.widthStd / s.binHorz;
  uint16_t maxY = model.heightStd / s.binVert;
  if (s.roiX1 > maxX || s.roiY1 > maxY) return kErrRoiBinning;
  uint16_t stepX = binnedStep(model.roiStepHorz, s.binHorz);
  uint16_t stepY = binnedStep(model.roiStepVert, s.binVert);
  // Both the offset x0 − 1 and the width must be multiples of the step. With a step of 2, x0 = 1
  // and x1 = 100 pass, while x0 = 2 fails.
  if ((s.roiX0 - 1) % stepX != 0 || (s.roiY0 - 1) % stepY != 0 || imageWidth(s) % stepX != 0 ||
      imageHeight(s) % stepY != 0)
    return kErrRoiStep;
  // The rows above the region must equal the rows below it: with maxY = 1000, y0 = 101 requires y1
  // = 900.
  if (model.roiSymmetricVert && s.roiY0 - 1 != maxY - s.roiY1) return kErrRoiSymmetric;
  return 0;
}

uint32_t pagesPerFrame(const SimModel& model, uint32_t width, uint32_t height) {
  if (model.pageSizePixels == 0) return 0;
  uint64_t pixels = uint64_t{width} * height;
  // The count rounds up: 1000 pixels with 256-pixel pages need 4 pages.
  return static_cast<uint32_t>((pixels + model.pageSizePixels - 1) / model.pageSizePixels);
}

uint32_t segmentImageCapacity(const SimModel& model, const Settings& settings,
                              const Segment& segment) {
  uint32_t perFrame = pagesPerFrame(model, imageWidth(settings), frameHeight(settings));
  // A model without pages gives 0. Otherwise whole frames only are counted: 1000 pages at 4 per
  // frame hold 250 images.
  return perFrame == 0 ? 0 : segment.pages / perFrame;
}

}  // namespace qorv::platform::sim
