/*
 * Measures brightness and computes the exposure step as free functions with no shared state.
 * measureBrightness reduces a frame to a fraction of full scale, and nextExposure turns that
 * fraction and the current exposure into the next exposure.
 */
#include "platform/recorder/auto_exposure.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/error_codes.h"

namespace qorv::platform {

namespace {

struct Block {
  uint32_t x0, y0, x1, y1;  // 0-based, exclusive ends
};

// Pixels are stored row-major, one or two bytes each. The memcpy reads a 16-bit sample in host
// byte order without an unaligned access.
uint32_t pixelAt(const Frame& frame, uint32_t x, uint32_t y) {
  size_t at = size_t{y} * frame.info.width + x;
  if (frame.info.bytesPerPixel == 1) return frame.pixels[at];
  uint16_t value;
  std::memcpy(&value, frame.pixels.data() + at * 2, 2);
  return value;
}

}  // namespace

int32_t checkAutoExposure(uint32_t speed, uint32_t minCount, uint32_t maxCount, uint16_t timeBase) {
  if (speed < 1 || speed > 10 || timeBase > 2 || minCount > maxCount || maxCount == 0)
    return kErrRecAutoExposure;
  return 0;
}

double measureBrightness(const Frame& frame, uint16_t imageHeight, uint16_t region) {
  const uint32_t darkOffset = frame.info.darkOffset;
  // Rows at or past imageHeight are never sampled, even when the frame itself is taller.
  const uint32_t w = frame.info.width, h = std::min<uint32_t>(imageHeight, frame.info.height);
  if (w == 0 || h == 0) return 0;
  Block blocks[4];
  int count = 0;
  if (region == 1) {
    blocks[count++] = {w / 4, h / 4, w - w / 4, h - h / 4};
  } else if (region == 2) {
    uint32_t bw = std::max(1u, w / 4), bh = std::max(1u, h / 4);
    blocks[count++] = {0, 0, bw, bh};
    blocks[count++] = {w - bw, 0, w, bh};
    blocks[count++] = {0, h - bh, bw, h};
    blocks[count++] = {w - bw, h - bh, w, h};
  } else {
    blocks[count++] = {0, 0, w, h};
  }
  // A 2048 x 1536 image gives steps of 8 and 6, so a whole-image block is read on a grid of at
  // most 256 x 256 points.
  const uint32_t stepX = std::max(1u, w / 256), stepY = std::max(1u, h / 256);
  // For 12 bits with dark offset 100 this gives 4095 - 100 = 3995. Values at or below the offset
  // count as 0.
  const double fullScale = ((1u << frame.info.bitDepth) - 1.0) - darkOffset;
  double sum = 0;
  uint64_t samples = 0;
  for (int b = 0; b < count; ++b) {
    for (uint32_t y = blocks[b].y0; y < blocks[b].y1; y += stepY) {
      for (uint32_t x = blocks[b].x0; x < blocks[b].x1; x += stepX) {
        uint32_t value = pixelAt(frame, x, y);
        sum += value > darkOffset ? value - darkOffset : 0;
        ++samples;
      }
    }
  }
  return samples == 0 || fullScale <= 0 ? 0 : sum / samples / fullScale;
}

double nextExposure(double currentS, double brightness, const AutoExposureSettings& s) {
  double ratio = kAutoExposureTarget / std::max(brightness, 0.001);
  double next = currentS;
  // With speed 3, g is 0.6. Brightness 0.1 gives ratio 4 and a factor of 4^0.6, about 2.3.
  // Brightness 0.405 is within 2 % of the target, so the exposure stays unchanged.
  if (std::abs(1 / ratio - 1) >= 0.02) {
    double gain = s.speed / (s.speed + 2.0);
    next = currentS * std::clamp(std::pow(ratio, gain), 0.25, 4.0);
  }
  return std::clamp(next, s.minS, s.maxS);
}

}  // namespace qorv::platform
