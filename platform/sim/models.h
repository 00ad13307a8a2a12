#pragma once
// The simulated camera models: one row of data per model, in one table
// (models.cpp). Everything a model is, its description, its limits, its
// defaults and its signal lines, comes from its row.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qorv::platform::sim {

struct SignalLine {
  const char* names[4];       // selectable signals; null = none
  uint32_t functionality[4];  // 7 = rolling-shutter timing
  uint16_t polarities;        // accepted polarity bits (1 high, 2 low, 4 rising, 8 falling)
  uint16_t defaultPolarity;
};

struct SimModel {
  std::string_view model;  // QORV_SIM_CAMERAS name
  const char* cameraName;
  uint32_t serialBase;     // serial = base + bus position
  uint16_t interfaceType;  // InterfaceType value
  uint16_t camType, camSubType;
  uint32_t hwVersion, fwVersion;

  // Sensor
  bool color;
  uint16_t colorPattern;  // low 4 bits: Bayer phase
  uint16_t widthStd, heightStd, widthExt, heightExt;
  uint16_t bitDepth;  // wDynResDESC at pixel format 1
  uint16_t maxBinHorz, binHorzStepping, maxBinVert, binVertStepping;
  bool averageBinning;
  uint16_t roiStepHorz, roiStepVert;
  bool roiSymmetricVert;
  uint16_t minWidth, minHeight;               // standard format
  uint16_t minWidthExt, minHeightExt;         // extended format (extended description)
  std::array<uint32_t, 4> pixelRates;         // Hz, 0 ends the list
  std::array<uint16_t, 4> conversionFactors;  // x100, 0 ends the list
  double maxGain;                             // analogue gain from 1 to this factor

  // Timing limits: minimums and steps in ns, maximums in ms
  uint32_t minDelayNs, maxDelayMs, delayStepNs;
  uint32_t minExposureNs, maxExposureMs, exposureStepNs;
  bool infrared;  // infrared-sensitivity mode with the limits below
  uint32_t minDelayIrNs, maxDelayIrMs, minExposureIrNs, maxExposureIrMs;
  bool doubleImage;

  uint32_t caps1, caps3;
  uint16_t maxTriggerMode;    // 0 auto, 1 software, 2 external, 3 external exposure control
  uint16_t maxTimestampMode;  // ignored without timestamp mode
  uint16_t maxAcquireMode;    // ignored without acquire mode
  bool pixelFormatParameter;  // camera parameter 1: 1 = 16-bit, 16 = 8-bit raw
  uint32_t pixelFormatMask;

  // Sensor attributes
  uint16_t sensorAttribute;
  uint16_t darkOffset;
  int16_t sensorTemperature;  // degrees Celsius
  double colorMatrix[9];      // row-major; identity without the colour-matrix capability

  // Hardware signals: exposure trigger, acquire enable, status busy, status exposure
  uint16_t signalCount;
  std::array<SignalLine, 4> signals;

  // Camera memory
  uint32_t camRamPages;  // 0 = none
  uint16_t pageSizePixels;
};

std::span<const SimModel> allModels();
const SimModel* findModel(std::string_view name);

}  // namespace qorv::platform::sim
