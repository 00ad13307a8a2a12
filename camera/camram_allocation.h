#pragma once
// The arithmetic between a camera memory's segment sizes in pages and the
// percentages clients see: whole percents of the memory, truncated.

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "camera/camera_exception.h"

namespace qorv {

inline constexpr size_t kCamRamSegments = 4;
using SegmentValues = std::array<uint32_t, kCamRamSegments>;

// Pages in one percent of a memory of `ram_pages`. A memory under 100 pages
// has no whole page per percent and cannot be partitioned in percents.
inline uint32_t pagesPerPercent(uint32_t ram_pages) {
  if (ram_pages < 100)
    throw CameraException("Camera memory is too small to be allocated in percent",
                          kErrInvalidArgument);
  return ram_pages / 100;
}

inline SegmentValues segmentPercents(const SegmentValues& segment_pages, uint32_t ram_pages) {
  const uint32_t perPercent = pagesPerPercent(ram_pages);
  SegmentValues percents{};
  for (size_t i = 0; i < kCamRamSegments; ++i) percents[i] = segment_pages[i] / perPercent;
  return percents;
}

// The segment sizes for `percents`, cut or padded with 0 to four segments. The
// sum is taken without wrapping, so no entry can overflow the page count.
inline SegmentValues segmentPages(const std::vector<uint32_t>& percents, uint32_t ram_pages) {
  const uint32_t perPercent = pagesPerPercent(ram_pages);
  SegmentValues pages{};
  uint64_t sum = 0;
  for (size_t i = 0; i < kCamRamSegments && i < percents.size(); ++i) {
    sum += percents[i];
    pages[i] = percents[i];
  }
  if (sum > 100)
    throw CameraException("Sum of percentages is greater than 100%", kErrInvalidArgument);
  for (uint32_t& entry : pages) entry *= perPercent;
  return pages;
}

}  // namespace qorv
