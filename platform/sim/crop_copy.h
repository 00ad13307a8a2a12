#pragma once
// Copies out of a recorded frame: a crop as it is, compressed to 8 bits, or
// summed over frames for an average. One pass over the crop's rows, with no
// allocation per pixel.

#include <cstdint>
#include <vector>

#include "platform/sim/recorder_frame.h"

namespace qorv::sim {

// The crop's pixels in the frame's own width (8 or 16 bits), row after row.
void copyCrop(const FrameView& frame, const Crop& crop, void* buffer);

// The crop through `table` (one output byte per raw value).
void compressCrop(const FrameView& frame, const Crop& crop, const std::vector<uint8_t>& table,
                  uint8_t* buffer);

// Sums of the crop's pixels over frames, and their rounded mean.
class CropAverage {
 public:
  explicit CropAverage(const Crop& crop);
  void add(const FrameView& frame);
  // The mean in `bytesPerPixel` wide pixels (no frame added: nothing written).
  void write(uint8_t bytesPerPixel, void* buffer) const;

 private:
  Crop crop_;
  std::vector<uint64_t> sums_;
  uint64_t frames_ = 0;
};

}  // namespace qorv::sim
