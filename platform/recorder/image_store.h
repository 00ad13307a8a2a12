#pragma once
// Where a recorder keeps its images, and the host-memory store.
//
// One acquisition thread adds frames; any thread reads them. Indexes count
// from 0 over the images a store holds, oldest first; kLatestImage is the
// newest. Image numbers count the frames of a recording from 1.
//
// Host memory by sub-mode:
//   1 sequence: keeps the first `capacity` images; the recording ends then.
//     Image count = images kept.
//   2 ring buffer: keeps the newest `capacity` images, overwriting the oldest.
//     Index 0 is the oldest image still kept. Image count = images recorded
//     since the start (it may exceed the capacity).
//   3 FIFO: a queue of at most `capacity` unread images; a frame that finds
//     the queue full is dropped (counted in the status). Index 0 is the oldest
//     queued image. A successful rec_copy_image or rec_copy_compressed of
//     index k removes that image and every older one from the queue;
//     averaging removes nothing. Image count = images queued.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/recorder/recorder_frame.h"

namespace qorv::sim {

inline constexpr uint32_t kLatestImage = 0xFFFFFFFF;

enum : uint16_t { kSubModeSequence = 1, kSubModeRing = 2, kSubModeFifo = 3 };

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

class MemoryStore final : public ImageStore {
 public:
  MemoryStore(uint16_t subMode, uint32_t capacity);

  int32_t add(std::shared_ptr<Frame>& frame) override;
  bool complete() const override;
  uint32_t imageCount() const override;
  uint32_t held() const override;
  uint32_t dropped() const override;
  void numbers(uint32_t* first, uint32_t* last) const override;
  int32_t read(uint32_t index, FrameView* view) override;
  void consumeThrough(uint32_t imageNumber) override;

 private:
  // Expects mutex_ held.
  void recycle(std::shared_ptr<Frame> frame);
  std::shared_ptr<Frame> takeSpare();

  const uint16_t subMode_;
  const uint32_t capacity_;
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<Frame>> frames_;   // guarded by mutex_; oldest first
  std::vector<std::shared_ptr<Frame>> spares_;  // guarded by mutex_; buffers no reader holds
  uint32_t recorded_ = 0;                       // guarded by mutex_
  uint32_t dropped_ = 0;                        // guarded by mutex_
};

}  // namespace qorv::sim
