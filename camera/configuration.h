#pragma once
// The camera configuration record. Every field has a keep value (its default):
// setConfiguration leaves the camera's setting alone when it finds one.

#include <cstdint>
#include <limits>

#include "camera/enums.h"

namespace qorv {

// The keep values of the integer fields, by width.
inline constexpr uint16_t kKeep16 = 0xFFFF;
inline constexpr uint32_t kKeep32 = 0xFFFFFFFF;
inline constexpr uint64_t kKeepCorner = 0xFFFFFFFFFFFFFFFFull;
inline constexpr double kKeepDouble = std::numeric_limits<double>::quiet_NaN();

// Region of interest: first and last column and row, 1-based, inclusive.
struct Roi {
  uint64_t x0 = kKeepCorner;
  uint64_t y0 = kKeepCorner;
  uint64_t x1 = kKeepCorner;
  uint64_t y1 = kKeepCorner;

  uint64_t width() const { return x1 - x0 + 1; }
  uint64_t height() const { return y1 - y0 + 1; }
  bool isKeep() const {
    return x0 == kKeepCorner || y0 == kKeepCorner || x1 == kKeepCorner || y1 == kKeepCorner;
  }
  friend bool operator==(const Roi&, const Roi&) = default;
};

struct Binning {
  uint16_t vert = kKeep16;
  uint16_t horz = kKeep16;
  BinningMode mode = BinningMode::sum;
  friend bool operator==(const Binning&, const Binning&) = default;
};

struct AutoExposureSettings {
  AutoExposureRegion region = AutoExposureRegion::balanced;
  double min_exposure_s = 0.001;
  double max_exposure_s = 0.1;
  friend bool operator==(const AutoExposureSettings&, const AutoExposureSettings&) = default;
};

struct Configuration {
  double exposure_time_s = kKeepDouble;
  double delay_time_s = kKeepDouble;
  Roi roi;
  uint16_t timestamp_mode = kKeep16;
  uint32_t pixelrate = kKeep32;
  double conversion_factor = kKeepDouble;
  uint16_t trigger_mode = kKeep16;
  uint16_t acquire_mode = kKeep16;
  uint32_t acquire_sequence_number = kKeep32;
  uint16_t metadata_mode = kKeep16;
  uint16_t noise_filter_mode = kKeep16;
  uint32_t pixel_format = kKeep32;
  Binning binning;
  AutoExposureSettings auto_exposure;
};

}  // namespace qorv
