/*
 * Reads a Crop out of a FrameView whose rows are info.width pixels of bytesPerPixel bytes. The
 * crop is copied raw, mapped to bytes through a table, or added to per-pixel sums over frames for
 * CropAverage. Crop corners count from 1.
 */
#include "platform/sim/crop_copy.h"

#include <algorithm>
#include <cstring>

namespace qorv::sim {

namespace {

const uint8_t* rowStart(const FrameView& frame, const Crop& crop, uint32_t row) {
  const FrameInfo& info = frame.info;
  // Example: x0 3, y0 2 in a 10-pixel-wide frame, row 0, starts at pixel 1 * 10 + 2 = 12.
  size_t pixel = size_t{crop.y0 - 1u + row} * info.width + (crop.x0 - 1u);
  return frame.pixels + pixel * info.bytesPerPixel;
}

// Calls f(x, value) for each pixel of a crop row.
template <class F>
void forRow(const FrameView& frame, const Crop& crop, uint32_t row, F&& f) {
  const uint8_t* at = rowStart(frame, crop, row);
  const uint32_t width = crop.width();
  if (frame.info.bytesPerPixel == 1) {
    for (uint32_t x = 0; x < width; ++x) f(x, uint32_t{at[x]});
    return;
  }
  for (uint32_t x = 0; x < width; ++x) {
    uint16_t value;
    // memcpy reads 16-bit pixels at any alignment, in native byte order.
    std::memcpy(&value, at + 2 * x, 2);
    f(x, uint32_t{value});
  }
}

}  // namespace

void copyCrop(const FrameView& frame, const Crop& crop, void* buffer) {
  const size_t rowBytes = size_t{crop.width()} * frame.info.bytesPerPixel;
  auto* out = static_cast<uint8_t*>(buffer);
  // A crop as wide as the frame has no gap between its rows, so one memcpy covers all of them.
  if (crop.width() == frame.info.width) {  // whole rows lie one after the other
    std::memcpy(out, rowStart(frame, crop, 0), rowBytes * crop.height());
    return;
  }
  for (uint32_t row = 0; row < crop.height(); ++row, out += rowBytes)
    std::memcpy(out, rowStart(frame, crop, row), rowBytes);
}

void compressCrop(const FrameView& frame, const Crop& crop, const std::vector<uint8_t>& table,
                  uint8_t* buffer) {
  // Values past the table's end use its last entry: with 256 entries, raw 1000 reads entry 255.
  const uint32_t top = static_cast<uint32_t>(table.size() - 1);
  for (uint32_t row = 0; row < crop.height(); ++row, buffer += crop.width())
    forRow(frame, crop, row,
           [&](uint32_t x, uint32_t value) { buffer[x] = table[std::min(value, top)]; });
}

CropAverage::CropAverage(const Crop& crop)
    : crop_(crop), sums_(size_t{crop.width()} * crop.height()) {}

void CropAverage::add(const FrameView& frame) {
  uint64_t* sums = sums_.data();
  // Sums are laid out row after row, crop width per row, matching the output buffer of write.
  for (uint32_t row = 0; row < crop_.height(); ++row, sums += crop_.width())
    forRow(frame, crop_, row, [&](uint32_t x, uint32_t value) { sums[x] += value; });
  ++frames_;
}

void CropAverage::write(uint8_t bytesPerPixel, void* buffer) const {
  if (frames_ == 0) return;
  auto* out = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < sums_.size(); ++i) {
    // Rounded to nearest: a sum of 7 over 2 frames gives (7 + 1) / 2 = 4.
    uint64_t mean = (sums_[i] + frames_ / 2) / frames_;
    if (bytesPerPixel == 1) {
      out[i] = static_cast<uint8_t>(mean);
    } else {
      uint16_t value = static_cast<uint16_t>(mean);
      std::memcpy(out + 2 * i, &value, 2);
    }
  }
}

}  // namespace qorv::sim
