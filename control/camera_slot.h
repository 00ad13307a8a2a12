#pragma once
// The facade's camera, shared with the calls that use it without the camera
// mutex. Removing it waits until no such call still uses it and then closes it
// in the remover's thread, so a reopen never searches the bus while the old
// camera is still open.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "camera/camera.h"

namespace qorv {

class CameraSlot {
 public:
  // Keeps the camera alive for the length of one call.
  class Lease {
   public:
    Lease(const CameraSlot& slot, std::shared_ptr<Camera> camera)
        : slot_(slot), camera_(std::move(camera)) {}
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    explicit operator bool() const { return camera_ != nullptr; }
    Camera& operator*() const { return *camera_; }
    Camera* operator->() const { return camera_.get(); }

   private:
    const CameraSlot& slot_;
    std::shared_ptr<Camera> camera_;
  };

  CameraSlot() = default;
  ~CameraSlot() { remove(); }
  CameraSlot(const CameraSlot&) = delete;
  CameraSlot& operator=(const CameraSlot&) = delete;

  // The current camera, or an empty lease.
  Lease lease() const;
  // Removes the current camera (as remove()), then holds `camera`.
  void install(std::shared_ptr<Camera> camera);
  // Empties the slot and destroys the camera once no lease holds it.
  void remove();
  // Holds `camera` at once and hands back the camera held before, once no
  // lease holds that one, for the caller to close where it may wait.
  std::shared_ptr<Camera> replace(std::shared_ptr<Camera> camera);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  std::shared_ptr<Camera> camera_;  // guarded by mutex_
};

}  // namespace qorv
