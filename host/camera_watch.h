#pragma once
// The background search for cameras: a thread that, every interval, keeps
// the served cameras connected and serves cameras that appeared
// (ServedCameras::search). Nothing a client does waits for it: a search step
// holds a camera's locks only to swap a camera that is back into its place.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/camera_startup.h"

namespace qorv {

class CameraWatch {
 public:
  // Starts the thread; `cameras` is the thread's alone until the watch ends.
  CameraWatch(ServedCameras& cameras, std::chrono::milliseconds interval);
  // Ends the thread, after the step in progress (an open may wait for the
  // device's time-out).
  ~CameraWatch();
  CameraWatch(const CameraWatch&) = delete;
  CameraWatch& operator=(const CameraWatch&) = delete;

 private:
  void run(ServedCameras& cameras, std::chrono::milliseconds interval);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;     // last: starts once the rest exists
};

}  // namespace qorv
