/*
 * Runs ServedCameras::search on its own thread once per interval until the watch is destroyed; the
 * destructor sets stopping_ under the mutex and wakes the waiting thread.
 */
#include "host/camera_watch.h"

#include <exception>
#include <string>

#include "base/console.h"

namespace qorv {

CameraWatch::CameraWatch(ServedCameras& cameras, std::chrono::milliseconds interval)
    : thread_([this, &cameras, interval] { run(cameras, interval); }) {}

CameraWatch::~CameraWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CameraWatch::run(ServedCameras& cameras, std::chrono::milliseconds interval) {
  std::unique_lock lock(mutex_);
  // wait_for returns false after a full interval with no stop, which runs one search; a stop
  // during the wait makes it return true at once.
  while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
    lock.unlock();
    try {
      cameras.search();
    } catch (const std::exception& error) {
      // The next step tries again; the service goes on serving meanwhile.
      console::err("[MAIN] Camera search failed: " + std::string(error.what()) + "\n");
    }
    lock.lock();
  }
}

}  // namespace qorv
