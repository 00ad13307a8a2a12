// The camera service: serves every attached camera over HTTP, announces them
// by UDP discovery, and runs until Ctrl-C.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "camera/camera_exception.h"
#include "host/camera_startup.h"
#include "host/dispatcher.h"
#include "host/host_address.h"
#include "host/recorder_storage.h"
#include "platform/tq5_cam.h"

namespace {

constexpr uint16_t kDiscoveryPort = 50000;
constexpr int kPollPeriodMs = 200;
constexpr int kExitNoCamera = 1;
// Distinct from a clean stop, so that a supervisor can tell the two apart.
constexpr int kExitFatal = 2;

std::atomic<bool> running{true};
static_assert(std::atomic<bool>::is_always_lock_free, "running is set from a signal handler");
// The handler writes a byte into this pipe so that the main thread's wait
// ends at once instead of at the end of its 200 ms step.
int wakeRead = -1;
int wakeWrite = -1;

void onInterrupt(int /*signal*/) {
  // Only async-signal-safe calls here: write(2), not the buffered streams.
  static constexpr char kLine[] = "\n[Main] SIGINT received - stopping servers...\n";
  [[maybe_unused]] ssize_t written = ::write(STDOUT_FILENO, kLine, sizeof(kLine) - 1);
  running.exchange(false);
  if (wakeWrite >= 0) written = ::write(wakeWrite, "!", 1);
}

// Sleeps in 200 ms steps until SIGINT clears the running flag.
void waitForInterrupt() {
  pollfd wake{wakeRead, POLLIN, 0};
  while (running) ::poll(&wake, wakeRead >= 0 ? 1 : 0, kPollPeriodMs);
}

// Start-up, serving and shutdown; an exception ends in the fatal-error line.
int serve() {
  if (const int32_t code = tq5_startup(); code != 0)
    throw qorv::CameraException(static_cast<uint32_t>(code));
  qorv::recorderStorageDirectory();

  qorv::Dispatcher dispatcher(kDiscoveryPort);
  dispatcher.start();
  std::cout << "[MAIN] UDP dispatcher started on port 50000\n";

  const std::string hostAddress = qorv::chooseHostAddress();
  qorv::ServedCameras cameras = qorv::startCameras(dispatcher, hostAddress);
  if (cameras.serverCount() == 0) {
    std::cerr << "\n[MAIN] Cameras not found . . . i have!\n";
    dispatcher.stop();
    return kExitNoCamera;
  }
  std::cout << "[MAIN] " << cameras.serverCount() << " camera servers up and running.\n";
  std::cout << "[MAIN] Press Ctrl-C to quit.\n";

  waitForInterrupt();

  std::cout << "\n[MAIN] Shutting down...\n";
  dispatcher.stop();
  std::cout << "\n[MAIN] Dispatcher stopped.\n";
  cameras.release();
  return 0;
}

}  // namespace

int main() {
  // Without the pipe the wait still ends, at the end of a step.
  if (int ends[2]; ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = ends[0];
    wakeWrite = ends[1];
  }
  std::signal(SIGINT, onInterrupt);
  // Whole lines reach a pipe in the order written, also next to the
  // interrupt line, which bypasses the stream.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

  int exitCode = kExitFatal;
  try {
    exitCode = serve();
  } catch (const std::exception& error) {
    std::cerr << "[MAIN] Fatal Error: " << error.what() << "\n";
  }
  tq5_cleanup();
  return exitCode;
}
