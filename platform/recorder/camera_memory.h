#pragma once
// The camera's own memory, as a recorder uses it: segments that keep frames
// in the camera. A camera with memory (the simulated `camram` model) offers
// it beside its frame source; the GenICam bus has none.

#include <cstdint>
#include <memory>

#include "platform/qorv_structs.h"
#include "platform/recorder/image_store.h"
#include "platform/recorder/recorder_frame.h"

namespace qorv::platform {

inline constexpr uint16_t kSegmentCount = 4;

class CameraMemory {
 public:
  virtual ~CameraMemory() = default;

  // Images of the current frame size that segment `segment` (1 to 4) holds.
  virtual uint32_t segmentCapacity(uint16_t segment) const = 0;
  // A recording into camera memory starts on an empty segment.
  virtual void clearSegment(uint16_t segment) = 0;
  // Keeps a copy of a frame another recorder stores, as the camera does in
  // storage mode 0, into the active segment.
  virtual void keepFrame(const Frame& frame) = 0;
  // The store of a recorder that records into (`recording`) or reads back
  // segment `segment`; `stopAtCount`: the recording ends after `count` images.
  virtual std::unique_ptr<ImageStore> makeStore(uint16_t segment, uint32_t count, bool recording,
                                                bool stopAtCount) = 0;
};

// The memory of the open camera behind a handle on the bus chosen at start;
// null when it has none.
std::shared_ptr<CameraMemory> findCameraMemory(TQ5_CAMERA handle);

}  // namespace qorv::platform
