#include "platform/recorder/crop_copy.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>
#include <type_traits>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace qorv::platform {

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
// one row of a wider crop. 64 or 128 KiB of sums stay in a core's second-level cache.
constexpr size_t kBandSums = 16384;
constexpr size_t kAddBlock = 16;

// The pixel at `x` of a row of bytes (loaded as bytes: the frame holds bytes).
template <class Pixel>
Pixel pixelAt(const uint8_t* row, size_t x) {
  Pixel value;
  std::memcpy(&value, row + x * sizeof(Pixel), sizeof(Pixel));
  return value;
}

// sums[x] = (first) or += pixel x of the row. In blocks of a fixed width and
// with the pointers declared apart, which lets the compiler vectorise it at
// -O2 too.
template <class Pixel, class Sum>
void addRow(Sum* __restrict sums, const uint8_t* __restrict pixels, size_t width, bool first) {
  size_t x = 0;
  if (first) {
    for (; x + kAddBlock <= width; x += kAddBlock)
      for (size_t lane = 0; lane < kAddBlock; ++lane)
        sums[x + lane] = pixelAt<Pixel>(pixels, x + lane);
    for (; x < width; ++x) sums[x] = pixelAt<Pixel>(pixels, x);
    return;
  }
  for (; x + kAddBlock <= width; x += kAddBlock)
    for (size_t lane = 0; lane < kAddBlock; ++lane)
      sums[x + lane] += pixelAt<Pixel>(pixels, x + lane);
  for (; x < width; ++x) sums[x] += pixelAt<Pixel>(pixels, x);
}

#if defined(__x86_64__)
// The means of sums[0, count) four at a time (SSE2, which every x86-64 has):
// the compiler does not vectorise the 32 x 32 -> 64-bit multiply and the
// narrowing on its own. Returns how many it wrote.
template <class Pixel>
size_t meansByFour(const uint32_t* sums, size_t count, uint32_t half, uint32_t multiplier,
                   uint32_t shift, Pixel* out) {
  const __m128i add = _mm_set1_epi32(static_cast<int>(half));
  const __m128i factor = _mm_set1_epi32(static_cast<int>(multiplier));
  const __m128i bits = _mm_cvtsi32_si128(static_cast<int>(shift));
  const __m128i bias = _mm_set1_epi32(0x8000);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i x =
        _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i)), add);
    const __m128i even = _mm_srl_epi64(_mm_mul_epu32(x, factor), bits);
    const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), factor), bits);
    const __m128i means = _mm_or_si128(even, _mm_slli_epi64(odd, 32));  // four means < 2^16
    // The signed pack saturates above 32767: shift the range down and back.
    __m128i packed = _mm_packs_epi32(_mm_sub_epi32(means, bias), _mm_setzero_si128());
    packed = _mm_xor_si128(packed, _mm_set1_epi16(static_cast<int16_t>(0x8000)));
    if constexpr (sizeof(Pixel) == 1) {
      const int four = _mm_cvtsi128_si32(_mm_packus_epi16(packed, packed));
      std::memcpy(out + i, &four, 4);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), packed);
    }
  }
  return i;
}
#else
template <class Pixel>
size_t meansByFour(const uint32_t*, size_t, uint32_t, uint32_t, uint32_t, Pixel*) {
  return 0;
}
#endif

}  // namespace

CropAverage::CropAverage(const Crop& crop, uint32_t frames, uint8_t bytesPerPixel)
    : crop_(crop), frames_(frames), bytesPerPixel_(bytesPerPixel) {
  const size_t bandSize = std::max(kBandSums / crop.width(), size_t{1}) * crop.width();
  if (frames == 0 || frames > kMultiplierFrames) {
    sums_.emplace<Sums<uint64_t>>().band.resize(bandSize);
    return;
  }
  // With x = sum + frames / 2 < frames * 2^16 and frames < 2^b, the
  // multiplier m = 2^L / frames + e (0 < e <= 1), L = 2b + 16, gives
  // x * m / 2^L = x / frames + d with d < frames * 2^16 / 2^L < 1 / frames:
  // never enough to reach the next integer, so the floor is the quotient.
  // For b <= 14, m <= 2^(b + 17) + 1 fits 32 bits, as x does.
  const uint32_t bits = static_cast<uint32_t>(std::bit_width(frames));
  shift_ = 2 * bits + 16;
  multiplier_ = static_cast<uint32_t>((uint64_t{1} << shift_) / frames + 1);
  sums_.emplace<Sums<uint32_t>>().band.resize(bandSize);
}

void CropAverage::add(std::span<const FrameView> group, void* buffer) {
  if (group.empty()) return;
  std::visit(
      [&](auto& sums) {
        if (bytesPerPixel_ == 1)
          addGroup<uint8_t>(group, sums, buffer);
        else
          addGroup<uint16_t>(group, sums, buffer);
      },
      sums_);
}

template <class Pixel, class Sum>
void CropAverage::addGroup(std::span<const FrameView> group, Sums<Sum>& sums, void* buffer) {
  const bool first = added_ == 0;
  added_ += static_cast<uint32_t>(group.size());
  const bool last = added_ >= frames_;
  const size_t width = crop_.width();
  const uint32_t height = crop_.height();
  if (!(first && last) && sums.carry.empty()) sums.carry.resize(width * height);
  const uint32_t bandRows = static_cast<uint32_t>(sums.band.size() / width);
  // A large group is read by two threads, a half of the bands each: reading
  // the frames is what takes the time, and one core does not draw all the
  // memory bandwidth there is.
  const uint64_t groupBytes = uint64_t{width} * height * sizeof(Pixel) * group.size();
  const uint32_t split = groupBytes >= kTwoThreadBytes && height >= 2 * bandRows
                             ? (height / 2 + bandRows - 1) / bandRows * bandRows
                             : height;
  std::vector<Sum> lowerBand;
  std::thread lower;
  if (split < height) {
    lowerBand.resize(sums.band.size());
    try {
      lower = std::thread([&] {
        addRows<Pixel>(group, sums.carry, lowerBand.data(), bandRows, split, height, first, last,
                       buffer);
      });
    } catch (const std::system_error&) {  // no thread to be had: all on this one
      addRows<Pixel>(group, sums.carry, sums.band.data(), bandRows, split, height, first, last,
                     buffer);
    }
  }
  addRows<Pixel>(group, sums.carry, sums.band.data(), bandRows, 0, split, first, last, buffer);
  if (lower.joinable()) lower.join();
}

template <class Pixel, class Sum>
void CropAverage::addRows(std::span<const FrameView> group, std::vector<Sum>& carry, Sum* band,
                          uint32_t bandRows, uint32_t from, uint32_t to, bool first, bool last,
                          void* buffer) const {
  const size_t width = crop_.width();
  for (uint32_t row = from; row < to; row += bandRows) {
    const uint32_t rows = std::min<uint32_t>(bandRows, to - row);
    Sum* carried = carry.empty() ? nullptr : carry.data() + size_t{row} * width;
    if (!first) std::copy_n(carried, rows * width, band);
    addBand<Pixel>(group, row, rows, first, band);
    if (!last)
      std::copy_n(band, rows * width, carried);
    else
      writeBand<Pixel>(band, row, rows, buffer);
  }
}

template <class Pixel, class Sum>
void CropAverage::addBand(std::span<const FrameView> group, uint32_t row, uint32_t rows, bool first,
                          Sum* band) const {
  const size_t width = crop_.width();
  for (size_t f = 0; f < group.size(); ++f)
    for (uint32_t r = 0; r < rows; ++r)
      addRow<Pixel>(band + r * width, rowStart(group[f], crop_, row + r), width, first && f == 0);
}

template <class Pixel, class Sum>
void CropAverage::writeBand(const Sum* band, uint32_t row, uint32_t rows, void* buffer) const {
  const size_t count = size_t{rows} * crop_.width();
  Pixel* out = static_cast<Pixel*>(buffer) + size_t{row} * crop_.width();
  const Sum half = frames_ / 2;
  if constexpr (std::is_same_v<Sum, uint32_t>) {
    size_t i = meansByFour(band, count, half, multiplier_, shift_, out);
    for (; i < count; ++i)
      out[i] = static_cast<Pixel>((uint64_t{band[i] + half} * multiplier_) >> shift_);
  } else {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<Pixel>((band[i] + half) / frames_);
  }
}

}  // namespace qorv::platform
