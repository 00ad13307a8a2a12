/*
 * Connects the recorder's camera-memory interface to a simulated camera. Frames become CamRamFrame
 * payloads (pixel bytes followed by a byte copy of their FrameInfo), go into the camera through
 * storeFrame, and come back through decode, which reads that trailer. SimCameraMemory forwards
 * capacity, clearing and keeping to the camera and hands out one CamRamStore per segment, all
 * sharing the same camera. A store counts the frames it added while recording; otherwise it
 * reports what the segment holds.
 */
#include "platform/sim/camram_store.h"

#include <cstring>

#include "platform/error_codes.h"
#include "platform/sim/sim_bus.h"

namespace qorv::platform::sim {

namespace {

// Takes the FrameInfo from the payload's last sizeof(FrameInfo) bytes and accepts it only if the
// bytes before it match the pixel size it declares. view->owner keeps the stored frame alive while
// the view points into it. A null, short or inconsistent payload gives false.
bool decode(const std::shared_ptr<const CamRamFrame>& stored, FrameView* view) {
  if (stored == nullptr || stored->payload.size() < sizeof(FrameInfo)) return false;
  size_t pixelBytes = stored->payload.size() - sizeof(FrameInfo);
  // memcpy because the trailer follows pixels of any length, so it need not be aligned for
  // FrameInfo.
  std::memcpy(&view->info, stored->payload.data() + pixelBytes, sizeof(FrameInfo));
  if (view->info.pixelBytes() != pixelBytes) return false;
  view->pixels = stored->payload.data();
  view->owner = stored;
  return true;
}

class SimCameraMemory final : public CameraMemory {
 public:
  explicit SimCameraMemory(std::shared_ptr<SimCamera> camera) : camera_(std::move(camera)) {}

  uint32_t segmentCapacity(uint16_t segment) const override {
    return camera_->segmentCapacity(segment);
  }
  void clearSegment(uint16_t segment) override { camera_->clearSegment(segment); }
  void keepFrame(const Frame& frame) override { camera_->storeFrame(toCamRamFrame(frame)); }
  std::unique_ptr<ImageStore> makeStore(uint16_t segment, uint32_t count, bool recording,
                                        bool stopAtCount) override {
    return std::make_unique<CamRamStore>(camera_, segment, count, recording, stopAtCount);
  }

 private:
  const std::shared_ptr<SimCamera> camera_;
};

}  // namespace

std::shared_ptr<CameraMemory> cameraMemoryOf(std::shared_ptr<SimCamera> camera) {
  // A null camera, or a model with zero camRamPages, has no camera memory, so its recorders get
  // null.
  if (camera == nullptr || camera->model().camRamPages == 0) return nullptr;
  return std::make_shared<SimCameraMemory>(std::move(camera));
}

std::shared_ptr<CameraMemory> findCameraMemory(TQ5_CAMERA handle) {
  return cameraMemoryOf(findCamera(handle));
}

// Example: a 640x480 16-bit frame gives 614400 pixel bytes, then the FrameInfo, which decode finds
// by counting back from the end.
CamRamFrame toCamRamFrame(const Frame& frame) {
  CamRamFrame stored;
  stored.width = frame.info.width;
  stored.height = frame.info.height;
  stored.imageNumber = frame.info.imageNumber;
  stored.payload.resize(frame.pixels.size() + sizeof(FrameInfo));
  std::memcpy(stored.payload.data(), frame.pixels.data(), frame.pixels.size());
  std::memcpy(stored.payload.data() + frame.pixels.size(), &frame.info, sizeof(FrameInfo));
  return stored;
}

CamRamStore::CamRamStore(std::shared_ptr<SimCamera> camera, uint16_t segment, uint32_t count,
                         bool recording, bool stopAtCount)
    : camera_(std::move(camera)),
      segment_(segment),
      count_(count),
      recording_(recording),
      stopAtCount_(stopAtCount) {}

// SegmentFull is not an error: the frame is not counted and full_ makes complete() end the
// recording. Only NoMemory answers kErrRecSegment.
int32_t CamRamStore::add(std::shared_ptr<Frame>& frame) {
  switch (camera_->storeFrame(toCamRamFrame(*frame))) {
    case StoreResult::Stored:
      ++recorded_;
      return 0;
    case StoreResult::SegmentFull:
      full_ = true;
      return 0;
    case StoreResult::NoMemory:
      break;
  }
  return kErrRecSegment;
}

bool CamRamStore::complete() const { return full_ || (stopAtCount_ && recorded_ >= count_); }

// While recording, the frames this store added; otherwise the frames the segment holds now.
uint32_t CamRamStore::imageCount() const { return recording_ ? recorded_.load() : held(); }

uint32_t CamRamStore::held() const { return camera_->segmentFrameCount(segment_); }

void CamRamStore::numbers(uint32_t* first, uint32_t* last) const {
  FrameView view;
  uint32_t count = held();
  *first = count > 0 && decode(camera_->readFrame(segment_, 0), &view) ? view.info.imageNumber : 0;
  *last = count > 0 && decode(camera_->readFrame(segment_, count - 1), &view)
              ? view.info.imageNumber
              : 0;
}

int32_t CamRamStore::read(uint32_t index, FrameView* view) {
  // kLatestImage means the newest held frame, index count - 1; an empty segment gives
  // kErrRecIndex.
  if (index == kLatestImage) {
    uint32_t count = held();
    if (count == 0) return kErrRecIndex;
    index = count - 1;
  }
  return decode(camera_->readFrame(segment_, index), view) ? 0 : kErrRecIndex;
}

}  // namespace qorv::platform::sim
