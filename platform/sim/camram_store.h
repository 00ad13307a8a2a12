#pragma once
// A recorder's images in one segment of the camera's memory.
//
// Recording stores each frame in the camera's active segment: in camera
// memory ring mode (camram mode 1) the camera overwrites the oldest frames
// and the recording runs until stopped; in segment mode (0) it ends when the
// segment is full or the requested count is reached. Before (or without) a
// recording the store reads back whatever the segment holds. Index 0 is the
// oldest image in the segment. Image count = images recorded since the start,
// or the images in the segment when this recorder has not recorded.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/recorder/camera_memory.h"
#include "platform/recorder/image_store.h"
#include "platform/sim/sim_camera.h"

namespace qorv::platform::sim {

// A frame's payload in camera memory: its pixels, then its FrameInfo.
CamRamFrame toCamRamFrame(const Frame& frame);

// The memory of `camera` for its recorders; null when its model has none.
std::shared_ptr<CameraMemory> cameraMemoryOf(std::shared_ptr<SimCamera> camera);

class CamRamStore final : public ImageStore {
 public:
  // `recording`: the store receives frames and counts them; `stopAtCount`:
  // the recording ends after `count` images.
  CamRamStore(std::shared_ptr<SimCamera> camera, uint16_t segment, uint32_t count, bool recording,
              bool stopAtCount);

  int32_t add(std::shared_ptr<Frame>& frame) override;
  bool complete() const override;
  uint32_t imageCount() const override;
  uint32_t held() const override;
  void numbers(uint32_t* first, uint32_t* last) const override;
  int32_t read(uint32_t index, FrameView* view) override;

 private:
  const std::shared_ptr<SimCamera> camera_;
  const uint16_t segment_;
  const uint32_t count_;
  const bool recording_;
  const bool stopAtCount_;
  std::atomic<uint32_t> recorded_ = 0;
  std::atomic<bool> full_ = false;
};

}  // namespace qorv::platform::sim
