#pragma once
// The host-memory store of a recorder.
//
// By sub-mode:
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

#include "platform/recorder/image_store.h"

namespace qorv::platform {

enum : uint16_t { kSubModeSequence = 1, kSubModeRing = 2, kSubModeFifo = 3 };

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

}  // namespace qorv::platform
