#pragma once
// Copies out of a recorded frame: a crop as it is, compressed to 8 bits, or
// summed over frames for an average. One pass over the crop's rows, with no
// allocation per pixel.

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "platform/recorder/recorder_frame.h"

namespace qorv::platform {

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
  // Up to kMultiplierFrames frames the sums fit 32 bits and the mean is a
  // 32 x 32-bit multiply and a shift, which vectorise; beyond, 64-bit sums
  // and a plain division.
  static constexpr uint32_t kMultiplierFrames = 16383;
  // Groups of this many pixel bytes or more are summed by two threads.
  static constexpr uint64_t kTwoThreadBytes = uint64_t{8} << 20;
  template <class Sum>
  struct Sums {
    std::vector<Sum> band;   // sums of the band in hand
    std::vector<Sum> carry;  // sums of the whole crop between groups
  };

  template <class Pixel, class Sum>
  void addGroup(std::span<const FrameView> group, Sums<Sum>& sums, void* buffer);
  template <class Pixel, class Sum>
  void addRows(std::span<const FrameView> group, std::vector<Sum>& carry, Sum* band,
               uint32_t bandRows, uint32_t from, uint32_t to, bool first, bool last,
               void* buffer) const;
  template <class Pixel, class Sum>
  void addBand(std::span<const FrameView> group, uint32_t row, uint32_t rows, bool first,
               Sum* band) const;
  template <class Pixel, class Sum>
  void writeBand(const Sum* band, uint32_t row, uint32_t rows, void* buffer) const;

  Crop crop_;
  uint32_t frames_;
  uint8_t bytesPerPixel_;
  uint32_t added_ = 0;
  std::variant<Sums<uint32_t>, Sums<uint64_t>> sums_;
  // mean(sum) = ((sum + frames / 2) * multiplier_) >> shift_ with 32-bit sums.
  uint32_t multiplier_ = 0;
  uint32_t shift_ = 0;
};

}  // namespace qorv::platform
