#include "platform/recorder/crop_copy.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qorv::sim {

namespace {

const uint8_t* rowStart(const FrameView& frame, const Crop& crop, uint32_t row) {
  const FrameInfo& info = frame.info;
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
    std::memcpy(&value, at + size_t{2} * x, 2);
    f(x, uint32_t{value});
  }
}

}  // namespace

void copyCrop(const FrameView& frame, const Crop& crop, void* buffer) {
  const size_t rowBytes = size_t{crop.width()} * frame.info.bytesPerPixel;
  auto* out = static_cast<uint8_t*>(buffer);
  if (crop.width() == frame.info.width) {  // whole rows lie one after the other
    std::memcpy(out, rowStart(frame, crop, 0), rowBytes * crop.height());
    return;
  }
  for (uint32_t row = 0; row < crop.height(); ++row, out += rowBytes)
    std::memcpy(out, rowStart(frame, crop, row), rowBytes);
}

void compressCrop(const FrameView& frame, const Crop& crop, const std::vector<uint8_t>& table,
                  uint8_t* buffer) {
  const uint32_t top = static_cast<uint32_t>(table.size() - 1);
  for (uint32_t row = 0; row < crop.height(); ++row, buffer += crop.width())
    forRow(frame, crop, row,
           [&](uint32_t x, uint32_t value) { buffer[x] = table[std::min(value, top)]; });
}

namespace {

// Sums of one band: as many whole crop rows as fill this many elements, or
// one row of a wider crop. 128 KiB of sums stay in a core's second-level cache.
constexpr size_t kBandSums = 16384;
constexpr size_t kAddBlock = 16;

// The pixel at `x` of a row of bytes (loaded as bytes: the frame holds bytes).
template <class Pixel>
Pixel pixelAt(const uint8_t* row, size_t x) {
  Pixel value;
  std::memcpy(&value, row + x * sizeof(Pixel), sizeof(Pixel));
  return value;
}

// sums[x] += pixel x of the row. In blocks of a fixed width and with the
// pointers declared apart, which lets the compiler vectorise it at -O2 too.
template <class Pixel>
void addRow(uint64_t* __restrict sums, const uint8_t* __restrict pixels, size_t width) {
  size_t x = 0;
  for (; x + kAddBlock <= width; x += kAddBlock)
    for (size_t lane = 0; lane < kAddBlock; ++lane)
      sums[x + lane] += pixelAt<Pixel>(pixels, x + lane);
  for (; x < width; ++x) sums[x] += pixelAt<Pixel>(pixels, x);
}

}  // namespace

CropAverage::CropAverage(const Crop& crop, uint32_t frames, uint8_t bytesPerPixel)
    : crop_(crop), frames_(frames), bytesPerPixel_(bytesPerPixel) {
  // With x = sum + frames / 2 < frames * 2^16 and frames < 2^b, the
  // multiplier m = 2^L / frames + e (0 < e <= 1), L = 2b + 16, gives
  // x * m / 2^L = x / frames + d with d < frames * 2^16 / 2^L < 1 / frames:
  // never enough to reach the next integer, so the floor is the quotient.
  // x * m stays below 2^(2b + 33), inside 64 bits while b <= 15.
  const uint32_t bits = static_cast<uint32_t>(std::bit_width(frames));
  if (frames > 0 && bits <= 15) {
    shift_ = 2 * bits + 16;
    multiplier_ = (uint64_t{1} << shift_) / frames + 1;
  }
  const size_t width = crop.width();
  band_.resize(std::max(kBandSums / width, size_t{1}) * width);
}

uint32_t CropAverage::mean(uint64_t sum) const {
  const uint64_t rounded = sum + frames_ / 2;
  if (multiplier_ != 0) return static_cast<uint32_t>((rounded * multiplier_) >> shift_);
  return static_cast<uint32_t>(rounded / frames_);
}

void CropAverage::add(std::span<const FrameView> group, void* buffer) {
  if (group.empty()) return;
  const bool first = added_ == 0;
  added_ += static_cast<uint32_t>(group.size());
  const bool last = added_ >= frames_;
  const size_t width = crop_.width();
  if (!(first && last) && carry_.empty()) carry_.resize(width * crop_.height());
  const uint32_t bandRows = static_cast<uint32_t>(band_.size() / width);
  for (uint32_t row = 0; row < crop_.height(); row += bandRows) {
    const uint32_t rows = std::min<uint32_t>(bandRows, crop_.height() - row);
    uint64_t* carried = carry_.empty() ? nullptr : carry_.data() + row * width;
    if (!first) std::copy_n(carried, rows * width, band_.data());
    if (bytesPerPixel_ == 1)
      addBand<uint8_t>(group, row, rows, first);
    else
      addBand<uint16_t>(group, row, rows, first);
    if (!last) {
      std::copy_n(band_.data(), rows * width, carried);
    } else if (bytesPerPixel_ == 1) {
      writeBand<uint8_t>(row, rows, buffer);
    } else {
      writeBand<uint16_t>(row, rows, buffer);
    }
  }
}

template <class Pixel>
void CropAverage::addBand(std::span<const FrameView> group, uint32_t row, uint32_t rows,
                          bool first) {
  const size_t width = crop_.width();
  for (size_t f = 0; f < group.size(); ++f) {
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t* pixels = rowStart(group[f], crop_, row + r);
      uint64_t* sums = band_.data() + r * width;
      if (first && f == 0) {
        for (size_t x = 0; x < width; ++x) sums[x] = pixelAt<Pixel>(pixels, x);
        continue;
      }
      addRow<Pixel>(sums, pixels, width);
    }
  }
}

template <class Pixel>
void CropAverage::writeBand(uint32_t row, uint32_t rows, void* buffer) const {
  const size_t count = size_t{rows} * crop_.width();
  Pixel* out = static_cast<Pixel*>(buffer) + size_t{row} * crop_.width();
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<Pixel>(mean(band_[i]));
}

}  // namespace qorv::sim
