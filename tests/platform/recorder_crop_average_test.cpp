// The recorder's averaging of a crop over frames: the rounded mean, exact for
// every frame count (the division is done by a multiplier up to 16383 frames
// and plainly beyond), whether the frames come in one group or one by one,
// and whether one thread sums them or two.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "platform/recorder/crop_copy.h"

namespace qorv::platform {
namespace {

constexpr uint16_t kWidth = 4, kHeight = 3;
const Crop kCrop{2, 2, 4, 3};  // 3 x 2 pixels, off the frame's first row and column

// Frame f holds value(f, pixel) in every pixel of the frame.
struct Frames {
  uint8_t bytesPerPixel;
  std::vector<std::vector<uint8_t>> pixels;
  std::vector<FrameView> views;
};

template <class Value>
Frames makeFrames(uint32_t count, uint8_t bytesPerPixel, Value value) {
  Frames frames{bytesPerPixel, std::vector<std::vector<uint8_t>>(count), {}};
  for (uint32_t f = 0; f < count; ++f) {
    std::vector<uint8_t>& bytes = frames.pixels[f];
    bytes.resize(size_t{kWidth} * kHeight * bytesPerPixel);
    for (size_t p = 0; p < size_t{kWidth} * kHeight; ++p) {
      const uint16_t v = value(f, p);
      std::memcpy(bytes.data() + p * bytesPerPixel, &v, bytesPerPixel);
    }
    FrameView view;
    view.info.width = kWidth;
    view.info.height = kHeight;
    view.info.bytesPerPixel = bytesPerPixel;
    view.pixels = bytes.data();
    frames.views.push_back(view);
  }
  return frames;
}

// The means of the crop as the buffer receives them, each widened to 32 bits.
std::vector<uint32_t> average(const Frames& frames, size_t groupSize) {
  const size_t count = size_t{kCrop.width()} * kCrop.height();
  std::vector<uint8_t> buffer(count * frames.bytesPerPixel);
  CropAverage averager(kCrop, static_cast<uint32_t>(frames.views.size()), frames.bytesPerPixel);
  const std::span<const FrameView> all = frames.views;
  for (size_t at = 0; at < all.size(); at += groupSize)
    averager.add(all.subspan(at, std::min(groupSize, all.size() - at)), buffer.data());
  std::vector<uint32_t> means(count);
  for (size_t i = 0; i < count; ++i) {
    uint16_t v = 0;
    std::memcpy(&v, buffer.data() + i * frames.bytesPerPixel, frames.bytesPerPixel);
    means[i] = v;
  }
  return means;
}

TEST(CropAverageTest, RoundsTheMeanExactlyForEveryFrameCount) {
  struct Case {
    uint32_t frames;
    uint8_t bytesPerPixel;
  };
  // Around the multiplier's limit (16383) and the rounding of a handful.
  const Case cases[] = {{1, 2},     {2, 2},     {3, 2},     {7, 1},    {10, 2},
                        {16383, 2}, {16384, 2}, {16383, 1}, {40001, 1}};
  for (const Case& c : cases) {
    const uint16_t top = c.bytesPerPixel == 1 ? 0xFF : 0xFFFF;
    // Each pixel of the crop its own mix of extremes and near-ties, so that
    // sums land just below, on and just above a half.
    const auto value = [top](uint32_t f, size_t p) -> uint16_t {
      switch (p % 4) {
        case 0:
          return top;
        case 1:
          return f % 2 == 0 ? top : 0;
        case 2:
          return static_cast<uint16_t>((f * 7919u + p) % (top + 1u));
        default:
          return static_cast<uint16_t>(f % 3 == 0 ? top - 1 : 1);
      }
    };
    const Frames frames = makeFrames(c.frames, c.bytesPerPixel, value);
    std::vector<uint32_t> expected;
    for (uint16_t y = kCrop.y0; y <= kCrop.y1; ++y) {
      for (uint16_t x = kCrop.x0; x <= kCrop.x1; ++x) {
        const size_t p = size_t{y - 1u} * kWidth + (x - 1u);
        uint64_t sum = 0;
        for (uint32_t f = 0; f < c.frames; ++f) sum += value(f, p);
        expected.push_back(static_cast<uint32_t>((sum + c.frames / 2) / c.frames));
      }
    }
    EXPECT_EQ(average(frames, c.frames), expected) << c.frames << " frames, one group";
    EXPECT_EQ(average(frames, 1), expected) << c.frames << " frames, one at a time";
    EXPECT_EQ(average(frames, 3), expected) << c.frames << " frames, in threes";
  }
}

// Groups of 8 MiB and more are summed by two threads, a half of the bands
// each: an odd crop of frames that large gives the means one thread gives.
TEST(CropAverageTest, LargeGroupsGiveTheSameMeansOnTwoThreads) {
  constexpr uint16_t width = 2048, height = 1100;
  constexpr uint32_t count = 5;
  const Crop crop{3, 2, 2001, 1099};
  std::vector<std::vector<uint16_t>> pixels(count, std::vector<uint16_t>(size_t{width} * height));
  uint32_t state = 12345;
  for (auto& frame : pixels)
    for (uint16_t& value : frame)
      value = static_cast<uint16_t>((state = state * 1664525u + 1013904223u) >> 16);
  std::vector<FrameView> views(count);
  for (uint32_t f = 0; f < count; ++f) {
    views[f].info.width = width;
    views[f].info.height = height;
    views[f].info.bytesPerPixel = 2;
    views[f].pixels = reinterpret_cast<const uint8_t*>(pixels[f].data());
  }
  std::vector<uint16_t> expected;
  for (uint16_t y = crop.y0; y <= crop.y1; ++y)
    for (uint16_t x = crop.x0; x <= crop.x1; ++x) {
      uint64_t sum = 0;
      for (const auto& frame : pixels) sum += frame[size_t{y - 1u} * width + (x - 1u)];
      expected.push_back(static_cast<uint16_t>((sum + count / 2) / count));
    }
  // One group (two threads), groups of two (two threads, sums carried), one
  // frame at a time (one thread).
  for (size_t groupSize : {size_t{count}, size_t{2}, size_t{1}}) {
    std::vector<uint16_t> means(expected.size());
    CropAverage averager(crop, count, 2);
    const std::span<const FrameView> all = views;
    for (size_t at = 0; at < all.size(); at += groupSize)
      averager.add(all.subspan(at, std::min(groupSize, all.size() - at)), means.data());
    EXPECT_EQ(means, expected) << "groups of " << groupSize;
  }
}

}  // namespace
}  // namespace qorv::platform
