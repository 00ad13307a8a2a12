/*
 * Keeps the free or reserved state under mutex_: heartbeat and setFree change it and publish at
 * once, while the thread from start() wakes each watch period and frees a reservation whose last
 * heartbeat is older than the timeout. stop() clears watching_ under the mutex, then wakes and
 * joins that thread; the destructor calls it.
 */
#include "server/reservation.h"

#include <utility>

#include "base/console.h"

namespace qorv {

Reservation::Reservation(std::string logTag, Publish publish, std::chrono::nanoseconds timeout,
                         std::chrono::nanoseconds watchPeriod)
    : logTag_(std::move(logTag)),
      publish_(std::move(publish)),
      timeout_(timeout),
      watchPeriod_(watchPeriod) {}

Reservation::~Reservation() { stop(); }

void Reservation::start() {
  {
    std::lock_guard lock(mutex_);
    publish_(free_);
  }
  watching_ = true;
  watchThread_ = std::thread([this] { watch(); });
}

bool Reservation::stop() {
  if (!watchThread_.joinable()) return false;
  {
    std::lock_guard lock(mutex_);
    watching_ = false;
  }
  watchStopped_.notify_all();
  watchThread_.join();
  return true;
}

void Reservation::heartbeat() {
  std::lock_guard lock(mutex_);
  lastHeartbeat_ = std::chrono::steady_clock::now();
  changeTo(false);
}

void Reservation::setFree() {
  std::lock_guard lock(mutex_);
  changeTo(true);
}

bool Reservation::isFree() const {
  std::lock_guard lock(mutex_);
  return free_;
}

void Reservation::watch() {
  std::unique_lock lock(mutex_);
  while (watching_) {
    const auto deadline = std::chrono::steady_clock::now() + watchPeriod_;
    // The predicate makes wait_until return true only once stop has cleared watching_; a plain
    // timeout falls through to the staleness check.
    if (watchStopped_.wait_until(lock, deadline, [this] { return !watching_; })) break;
    if (free_) continue;
    if (std::chrono::steady_clock::now() - lastHeartbeat_ > timeout_) {
      console::out(logTag_ + " heartbeat timeout - set free\n");
      changeTo(true);
    }
  }
}

void Reservation::changeTo(bool free) {
  free_ = free;
  publish_(free_);
}

}  // namespace qorv
