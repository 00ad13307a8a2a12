#pragma once
// The recorder's automatic exposure: after each frame it measures the mean
// brightness of a region and moves the camera's exposure toward the target
// brightness, within the limits given to rec_set_auto_exposure.
//
// Brightness is the mean of (pixel - dark offset) / (full scale - dark
// offset) over the region (the first image of a double image), sampled on a
// grid of at most 256 x 256 points. Regions: 0 balanced and 3 full (the
// whole image), 1 centre (the middle half in both directions), 2 corners (the
// four corner blocks of a quarter of the width and height each).
// Control: the exposure is multiplied by (target / brightness)^g with
// g = speed / (speed + 2), at most by 4 and at least by 1/4 per frame, and
// left alone within 2 % of the target.

#include <cstdint>

#include "platform/recorder/recorder_frame.h"

namespace qorv::platform {

inline constexpr double kAutoExposureTarget = 0.4;
inline constexpr uint16_t kAutoExposureRegions = 4;

struct AutoExposureSettings {
  bool on = false;
  uint32_t speed = 3;  // 1 (slow) to 10 (fast)
  double minS = 0, maxS = 0;
  uint16_t region = 0;
};

// 0 or kErrRecAutoExposure.
int32_t checkAutoExposure(uint32_t speed, uint32_t minCount, uint32_t maxCount, uint16_t timeBase);

double measureBrightness(const Frame& frame, uint16_t imageHeight, uint16_t region);

// The exposure in seconds for the next frame.
double nextExposure(double currentS, double brightness, const AutoExposureSettings& settings);

}  // namespace qorv::platform
