#pragma once
// What tests of the camera core reach inside qorv::Camera: the library's handle
// of the opened camera, to read back what the core set, and the internal steps.

#include <mutex>

#include "camera/camera.h"

namespace qorv {

class CameraTestPeer {
 public:
  static TQ5_CAMERA handle(const Camera& camera) { return camera.handle(); }
  // The step that image retrieval runs on the first image of a record.
  static void seedAutoMinMax(Camera& camera, const Image& image, DataFormat format) {
    std::lock_guard lock(camera.convertMutex_);
    camera.seedAutoMinMax(image.raw16View(), format);
  }
};

}  // namespace qorv
