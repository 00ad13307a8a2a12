/*
 * Holds recorded frames in host memory, oldest first, in one deque guarded by a single mutex, and
 * treats a full store by sub-mode: FIFO drops the new frame and counts it, sequence keeps what it
 * has, and ring recycles the oldest. add swaps buffers with its caller: it stores the caller's
 * filled Frame and hands back a spare or a new one. Readers get views whose owner keeps the Frame
 * alive and counts as a reader, and recycle reuses only frames with no readers.
 */
#include "platform/recorder/memory_store.h"

#include "platform/error_codes.h"

namespace qorv::platform {

namespace {

// Frames recycled while this many spares are already kept are simply released when their last
// owner lets go.
constexpr size_t kMaxSpares = 2;

}  // namespace

MemoryStore::MemoryStore(uint16_t subMode, uint32_t capacity)
    : subMode_(subMode), capacity_(capacity) {}

int32_t MemoryStore::add(std::shared_ptr<Frame>& frame) {
  std::lock_guard lock(mutex_);
  if (frames_.size() >= capacity_) {
    if (subMode_ == kSubModeFifo) {
      ++dropped_;  // `frame` stays the caller's buffer
      return 0;
    }
    // Sequence mode stops at capacity without counting a drop; complete() then reports true.
    if (subMode_ == kSubModeSequence) return 0;
    recycle(std::move(frames_.front()));
    frames_.pop_front();
  }
  frames_.push_back(std::move(frame));
  // recorded_ counts every stored frame, so in ring mode with capacity 3 it reads 5 after five
  // frames while held() reads 3.
  ++recorded_;
  // The caller always ends with a usable Frame: a spare, a new one, or on overflow its own
  // untouched buffer.
  frame = takeSpare();
  return 0;
}

bool MemoryStore::complete() const {
  std::lock_guard lock(mutex_);
  return subMode_ == kSubModeSequence && frames_.size() >= capacity_;
}

uint32_t MemoryStore::imageCount() const {
  std::lock_guard lock(mutex_);
  return subMode_ == kSubModeRing ? recorded_ : static_cast<uint32_t>(frames_.size());
}

uint32_t MemoryStore::held() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(frames_.size());
}

uint32_t MemoryStore::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void MemoryStore::numbers(uint32_t* first, uint32_t* last) const {
  std::lock_guard lock(mutex_);
  *first = frames_.empty() ? 0 : frames_.front()->info.imageNumber;
  *last = frames_.empty() ? 0 : frames_.back()->info.imageNumber;
}

int32_t MemoryStore::read(uint32_t index, FrameView* view) {
  std::lock_guard lock(mutex_);
  if (frames_.empty()) return kErrRecIndex;
  // With four frames held, kLatestImage becomes index 3, the newest.
  if (index == kLatestImage) index = static_cast<uint32_t>(frames_.size() - 1);
  if (index >= frames_.size()) return kErrRecIndex;
  const std::shared_ptr<Frame>& frame = frames_[index];
  view->info = frame->info;
  view->pixels = frame->pixels.data();
  // The count rises before the view exists and falls with release ordering in the deleter, which
  // pairs with the acquire load in recycle. The captured shared_ptr keeps the Frame alive until
  // the view's owner is gone.
  frame->readers.fetch_add(1, std::memory_order_relaxed);
  view->owner = std::shared_ptr<const void>(frame->pixels.data(), [frame](const void*) {
    frame->readers.fetch_sub(1, std::memory_order_release);
  });
  return 0;
}

void MemoryStore::consumeThrough(uint32_t imageNumber) {
  // subMode_ is const, so it is checked before locking.
  if (subMode_ != kSubModeFifo) return;
  std::lock_guard lock(mutex_);
  while (!frames_.empty() && frames_.front()->info.imageNumber <= imageNumber) {
    recycle(std::move(frames_.front()));
    frames_.pop_front();
  }
}

void MemoryStore::recycle(std::shared_ptr<Frame> frame) {
  // A frame that a reader still holds is left to the reader. (The count of
  // its owners would do, but it is read without ordering: the reader's last
  // read of the pixels would not happen before the next render.)
  if (frame->readers.load(std::memory_order_acquire) == 0 && spares_.size() < kMaxSpares)
    spares_.push_back(std::move(frame));
}

std::shared_ptr<Frame> MemoryStore::takeSpare() {
  if (spares_.empty()) return std::make_shared<Frame>();
  std::shared_ptr<Frame> spare = std::move(spares_.back());
  spares_.pop_back();
  return spare;
}

}  // namespace qorv::platform
