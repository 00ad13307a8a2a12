#pragma once
// Copies out of a recorded frame: a crop as it is, compressed to 8 bits, or
// summed over frames for an average. One pass over the crop's rows, with no
// allocation per pixel.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/recorder/recorder_frame.h"

namespace qorv::sim {

// The crop's pixels in the frame's own width (8 or 16 bits), row after row.
void copyCrop(const FrameView& frame, const Crop& crop, void* buffer);

// The crop through `table` (one output byte per raw value).
void compressCrop(const FrameView& frame, const Crop& crop, const std::vector<uint8_t>& table,
                  uint8_t* buffer);

// The rounded mean of a crop over frames. Frames come in groups of views
// held at once; within a group the crop is summed band by band (a few rows),
// so that a band's sums stay in cache while every frame of the group adds to
// it and each pixel is read once. Sums carried from one group to the next
// need a buffer of the crop's size, which a single group never allocates.
class CropAverage {
 public:
  // `frames` frames in all, of `bytesPerPixel` wide pixels.
  CropAverage(const Crop& crop, uint32_t frames, uint8_t bytesPerPixel);
  // Adds the group; the group that brings the count to `frames` writes the
  // means into `buffer` (in the frames' pixel width).
  void add(std::span<const FrameView> group, void* buffer);

 private:
  template <class Pixel>
  void addBand(std::span<const FrameView> group, uint32_t row, uint32_t rows, bool first);
  template <class Pixel>
  void writeBand(uint32_t row, uint32_t rows, void* buffer) const;
  uint32_t mean(uint64_t sum) const;

  Crop crop_;
  uint32_t frames_;
  uint8_t bytesPerPixel_;
  uint32_t added_ = 0;
  std::vector<uint64_t> band_;   // sums of the band in hand
  std::vector<uint64_t> carry_;  // sums of the whole crop between groups
  // mean(sum) = ((sum + frames / 2) * multiplier_) >> shift_, exact for the
  // sums a crop can have (see mean()); 0: a plain division.
  uint64_t multiplier_ = 0;
  uint32_t shift_ = 0;
};

}  // namespace qorv::sim
