#include "control/camera_slot.h"

#include <utility>

namespace qorv {

CameraSlot::Lease::~Lease() {
  if (!camera_) return;
  // Dropped under the lock, so that a remover that sees the last lease gone
  // also sees everything this call did with the camera.
  std::lock_guard lock(slot_.mutex_);
  camera_.reset();
  slot_.released_.notify_all();
}

CameraSlot::Lease CameraSlot::lease() const {
  std::lock_guard lock(mutex_);
  return Lease(*this, camera_);
}

void CameraSlot::install(std::shared_ptr<Camera> camera) {
  remove();
  std::lock_guard lock(mutex_);
  camera_ = std::move(camera);
}

void CameraSlot::remove() { replace(nullptr).reset(); }

std::shared_ptr<Camera> CameraSlot::replace(std::shared_ptr<Camera> camera) {
  std::unique_lock lock(mutex_);
  std::shared_ptr<Camera> replaced = std::exchange(camera_, std::move(camera));
  released_.wait(lock, [&replaced] { return replaced.use_count() <= 1; });
  return replaced;
}

}  // namespace qorv
