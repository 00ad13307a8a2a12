#pragma once
// One recorded frame as the recorder keeps it, and the read-only
// view through which every store hands a frame out.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/qorv_structs.h"
#include "platform/recorder/frame_memory.h"

namespace qorv::platform {

// Pixels are kept as little-endian bytes so that they go to files and to the
// caller's buffers with memcpy; the simulator only runs on little-endian hosts.
static_assert(std::endian::native == std::endian::little);

struct FrameInfo {
  uint32_t imageNumber = 0;  // 1 for the first image of a recording
  uint16_t width = 0;
  uint16_t height = 0;  // the whole frame: both images in double-image mode
  uint16_t bitDepth = 16;
  uint16_t darkOffset = 0;  // counts of a pixel without light
  uint8_t bytesPerPixel = 2;
  uint8_t timestampMode = 0;  // the camera's mode when the frame was taken
  bool hasMetadata = false;
  ImageMetadata metadata{};
  int64_t timeUs = 0;    // end of exposure, microseconds since 1970 (UTC)
  double exposureS = 0;  // this frame's own: automatic exposure changes it between frames
  // The camera delivered the time and its own frame counter beside the
  // pixels (none stamped in them): the timestamp block carries them.
  bool timeFromCamera = false;
  uint32_t cameraFrameCounter = 0;

  size_t pixelCount() const { return size_t{width} * height; }
  size_t pixelBytes() const { return pixelCount() * bytesPerPixel; }
};
// Camera memory keeps a FrameInfo behind the pixels of each frame.
static_assert(std::is_trivially_copyable_v<FrameInfo>);

// Leaves new elements uninitialised: a frame's pixels are always written
// whole before they are read, and clearing a frame's worth first costs as much
// as rendering it. Takes the memory from frame_memory.h, which keeps what
// frames let go of for the next ones.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  T* allocate(size_t count) { return static_cast<T*>(frame_memory::take(count * sizeof(T))); }
  void deallocate(T* at, size_t count) noexcept { frame_memory::give(at, count * sizeof(T)); }
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

using PixelBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

struct Frame {
  FrameInfo info;
  PixelBytes pixels;  // info.pixelBytes() bytes, row by row
  // Views handed out and not yet released. A store renders into a frame
  // again only when this is 0: the release (acquire/release order) makes the
  // reader's copy happen before the new pixels are written.
  std::atomic<uint32_t> readers{0};
};

// A frame to read: `pixels` stays valid while `owner` is held.
struct FrameView {
  FrameInfo info;
  const uint8_t* pixels = nullptr;
  std::shared_ptr<const void> owner;
};

// 1-based inclusive corners, as the recorder's callers give them.
struct Crop {
  uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint16_t width() const { return static_cast<uint16_t>(x1 - x0 + 1); }
  uint16_t height() const { return static_cast<uint16_t>(y1 - y0 + 1); }
  bool fits(const FrameInfo& info) const {
    return x0 >= 1 && y0 >= 1 && x0 <= x1 && y0 <= y1 && x1 <= info.width && y1 <= info.height;
  }
};

}  // namespace qorv::platform
