#include "host/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>

#include "base/console.h"

namespace qorv {

namespace {

// How long a forced exit gives its line to reach the console.
constexpr auto kForcedExitDrain = std::chrono::milliseconds(100);

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

[[noreturn]] void throwError(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

void closeIfOpen(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals_, signal);
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &signals_, nullptr); error != 0)
    throwError(error, "pthread_sigmask");
  try {
    signalFd_ = ::signalfd(-1, &signals_, SFD_CLOEXEC);
    if (signalFd_ < 0) throwError(errno, "signalfd");
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) throwError(errno, "eventfd");
    thread_ = std::thread(&StopSignals::watch, this);
  } catch (...) {
    closeIfOpen(signalFd_);
    closeIfOpen(stopFd_);
    throw;
  }
}

StopSignals::~StopSignals() {
  const uint64_t stop = 1;
  [[maybe_unused]] const ssize_t written = ::write(stopFd_, &stop, sizeof(stop));
  thread_.join();
  ::close(signalFd_);
  ::close(stopFd_);
}

void StopSignals::waitForFirst() {
  std::unique_lock lock(mutex_);
  arrived_.wait(lock, [this] { return received_; });
}

void StopSignals::watch() {
  std::array<pollfd, 2> watched = {pollfd{signalFd_, POLLIN, 0}, pollfd{stopFd_, POLLIN, 0}};
  while (true) {
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;  // EINTR
    if (watched[1].revents != 0) return;
    // Every signal pending, in one read: of two that come together the second
    // ends the process before the shutdown of the first has begun.
    std::array<signalfd_siginfo, 4> arrived{};
    const ssize_t length = ::read(signalFd_, arrived.data(), sizeof(arrived));
    if (length <= 0) continue;
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < static_cast<size_t>(length) / sizeof(signalfd_siginfo); ++i) {
      const int signal = static_cast<int>(arrived[i].ssi_signo);
      if (received_) onLater(signal);
      onFirst(signal);
    }
  }
}

void StopSignals::onFirst(int signal) {
  // Written before the main thread wakes, so the line precedes the shutdown
  // lines.
  console::out("\n[Main] " + signalName(signal) + " received - stopping servers...\n");
  received_ = true;
  arrived_.notify_all();
}

void StopSignals::onLater(int signal) {
  console::out("\n[Main] " + signalName(signal) + " received during shutdown - exiting at once\n");
  console::drain(kForcedExitDrain);
  // Ended by the signal itself, so that whoever started the service sees that
  // it did not finish its shutdown.
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace qorv
