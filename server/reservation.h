#pragma once
// The advisory reservation of one camera: any client reserves it by sending a
// heartbeat, and it is free again once more than the timeout (5 s) passes
// without another, or at once on setFree. Nothing is refused because of it.
// Every change is handed to the publish function, under the reservation's
// mutex, so that publications reach their reader in the order of the changes.
//
// Lock order: the reservation's mutex before whatever the publish function
// takes (the discovery dispatcher's registry mutex).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qorv {

class Reservation {
 public:
  // Called with the new state: true when free.
  using Publish = std::function<void(bool free)>;
  static constexpr std::chrono::seconds kHeartbeatTimeout{5};
  static constexpr std::chrono::seconds kWatchPeriod{1};

  // Free, watching nothing until start(). `logTag` leads the console line of a
  // timeout ("[Cam port 8080]").
  Reservation(std::string logTag, Publish publish,
              std::chrono::nanoseconds timeout = kHeartbeatTimeout,
              std::chrono::nanoseconds watchPeriod = kWatchPeriod);
  // Stops the watch thread.
  ~Reservation();
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  // Publishes the current state, then starts the thread that, every watch
  // period, frees a reservation whose last heartbeat is older than the
  // timeout. Once only.
  void start();
  // Ends the watch thread; true when there was one to end.
  bool stop();

  // Reserves, or renews the reservation.
  void heartbeat();
  void setFree();
  bool isFree() const;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  void watch();
  // Expects mutex_ held.
  void changeTo(bool free);

  const std::string logTag_;
  const Publish publish_;
  const std::chrono::nanoseconds timeout_;
  const std::chrono::nanoseconds watchPeriod_;
  mutable std::mutex mutex_;
  bool free_ = true;           // guarded by mutex_
  TimePoint lastHeartbeat_{};  // guarded by mutex_
  // Cleared under mutex_, so that the watch thread's wait cannot miss it.
  std::atomic<bool> watching_{false};
  std::condition_variable watchStopped_;  // signalled with mutex_
  std::thread watchThread_;
};

}  // namespace qorv
