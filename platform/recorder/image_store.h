#pragma once
// Where a recorder keeps its images: the store interface, which the camera's
// own memory implements too (camera_memory.h).
//
// One acquisition thread adds frames; any thread reads them. Indexes count
// from 0 over the images a store holds, oldest first; kLatestImage is the
// newest. Image numbers count the frames of a recording from 1.

#include <cstdint>
#include <memory>

#include "platform/recorder/recorder_frame.h"

namespace qorv::platform {

inline constexpr uint32_t kLatestImage = 0xFFFFFFFF;

class ImageStore {
 public:
  virtual ~ImageStore() = default;

  // Acquisition thread: keeps `frame` (or drops it) and leaves in `frame` a
  // buffer for the next one. 0 or the error that ends the recording.
  virtual int32_t add(std::shared_ptr<Frame>& frame) = 0;
  // Acquisition thread, once at the end of a recording.
  virtual int32_t finish() { return 0; }
  // The recording has all the images it asked for.
  virtual bool complete() const = 0;

  virtual uint32_t imageCount() const = 0;  // as the status reports it
  virtual uint32_t held() const = 0;        // images that can be read now
  virtual uint32_t dropped() const { return 0; }
  // Image numbers of the oldest and newest images held (0 when none).
  virtual void numbers(uint32_t* first, uint32_t* last) const = 0;

  // kErrRecIndex when there is no image at `index`.
  virtual int32_t read(uint32_t index, FrameView* view) = 0;
  // How many views a reader may hold at once before the store has to copy
  // frames for them (a store that reads frames back into one buffer: 1).
  virtual uint32_t viewsHeldAtOnce() const { return UINT32_MAX; }
  // A reader took the image `imageNumber`: a FIFO lets it and every older one go.
  virtual void consumeThrough(uint32_t) {}
};

}  // namespace qorv::platform
