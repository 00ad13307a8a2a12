#pragma once
// The signals that stop the service: SIGINT (Ctrl-C), SIGTERM (what a service
// manager or container runtime sends) and SIGHUP (a closed terminal). The
// first one starts the orderly shutdown; a later one, while that shutdown is
// still running, ends the process at once, as that signal's default action
// would.

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qorv {

class StopSignals {
 public:
  // Blocks the three signals in the calling thread, and so in every thread it
  // starts afterwards, and watches them on a thread of its own: construct it
  // before any other thread exists. Throws std::system_error when it cannot.
  StopSignals();
  // Stops watching; the signals stay blocked.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Returns once the first signal has arrived (at once if it already has).
  void waitForFirst();

 private:
  void watch();
  // Write the signal's line; onFirst then wakes waitForFirst, onLater ends the
  // process by that signal. Expect mutex_ held.
  void onFirst(int signal);
  [[noreturn]] void onLater(int signal);

  sigset_t signals_;
  int signalFd_ = -1;
  int stopFd_ = -1;  // readable once the destructor asks the watch thread to end
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;  // signalled with mutex_
  bool received_ = false;            // guarded by mutex_
};

}  // namespace qorv
