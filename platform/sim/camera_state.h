#pragma once
// The state of one simulated camera and the rules derived from its model:
// defaults, description, time limits, image geometry, frame timing, camera
// memory arithmetic. Plain data and pure functions; SimCamera guards them.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/qorv_structs.h"
#include "platform/recorder/camera_memory.h"
#include "platform/recorder/recorder_frame.h"
#include "platform/sim/models.h"
#include "platform/time_base.h"
#include "platform/tq5_cam.h"

namespace qorv::platform::sim {

// One image held in camera memory. `payload` is the recorder's: the pixels,
// or whatever lets it give the image back; the memory arithmetic counts the
// pages of width x height pixels either way.
struct CamRamFrame {
  uint16_t width = 0;
  uint16_t height = 0;  // the whole frame, both halves in double-image mode
  uint32_t imageNumber = 0;
  PixelBytes payload;  // kept for the next frames when the camera lets it go
};

struct Segment {
  uint32_t pages = 0;
  uint64_t usedPages = 0;
  std::deque<std::shared_ptr<const CamRamFrame>> frames;  // oldest first
};

struct Settings {
  uint32_t delayCount = 0, exposureCount = 0;
  uint16_t delayBase = 0, exposureBase = 0;
  uint16_t roiX0 = 1, roiY0 = 1, roiX1 = 0, roiY1 = 0;
  uint16_t binHorz = 1, binVert = 1;
  bool binAverage = false;
  uint32_t pixelRate = 0;
  uint16_t conversionFactor = 0;
  double gain = 1;  // analogue gain, a factor from 1 to the model's maxGain
  uint16_t triggerMode = 0, acquireMode = 0;
  uint32_t acquireSequence = 0;
  uint16_t timestampMode = 0, metadataMode = 0, noiseFilterMode = 0;
  uint32_t pixelFormat = kPixelFormat16Bit;
  uint16_t irSensitivity = 0, doubleImage = 0;
  uint16_t storageMode = 0, camramMode = 1;
  std::array<SignalSetting, 4> signals{};
};

struct CameraState {
  uint32_t serial = 0;
  Settings settings;
  bool armed = false;
  uint32_t armedPixelFormat = kPixelFormat16Bit;  // pixel format at the last arm
  uint32_t healthStatus = 0;
  bool recording = false;
  uint64_t generation = 0;       // grows with every recording started
  uint64_t pendingTriggers = 0;  // triggers not yet taken by the recorder
  // Camera memory keeps its partition and contents across resets and reopens.
  uint16_t activeSegment = 1;
  std::array<Segment, kSegmentCount> segments;
};

Settings defaultSettings(const SimModel& model);
CameraState initialState(const SimModel& model, uint32_t serial);

// The model's description with the depth of the current pixel format.
QORV_Description describe(const SimModel& model, const Settings& settings);
uint16_t currentBitDepth(const SimModel& model, const Settings& settings);
bool rawPixelsAreBytes(const SimModel& model, const Settings& settings);

// Exposure limits (ns / ms) in force, the infrared ones while that mode is on.
struct TimeLimits {
  uint64_t minExposureNs, maxExposureNs, exposureStepNs;
  uint64_t minDelayNs, maxDelayNs;
};
TimeLimits timeLimits(const SimModel& model, const Settings& settings);

// Seconds as a count and time base, the encoding the camera core uses.
void encodeSeconds(double seconds, uint32_t* count, uint16_t* base);

int32_t checkExposure(const SimModel& model, const Settings& settings, uint32_t count,
                      uint16_t base);
int32_t checkDelay(const SimModel& model, const Settings& settings, uint32_t count, uint16_t base);

// Image geometry in pixels after region of interest and binning.
uint16_t imageWidth(const Settings& settings);
uint16_t imageHeight(const Settings& settings);
uint32_t frameHeight(const Settings& settings);  // both images in double-image mode

double readoutSeconds(const Settings& settings);
// Delay, exposure and readout follow one another (no overlap).
double framePeriodSeconds(const SimModel& model, const Settings& settings);

// Starts a recording of an armed camera: a new generation, no pending trigger.
int32_t startRecording(CameraState& state);

// Checks of the whole combination, done at arm.
int32_t checkCombination(const SimModel& model, const Settings& settings);

uint32_t pagesPerFrame(const SimModel& model, uint32_t width, uint32_t height);
uint32_t segmentImageCapacity(const SimModel& model, const Settings& settings,
                              const Segment& segment);

}  // namespace qorv::platform::sim
