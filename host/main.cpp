// The camera service: serves every attached camera over HTTP, announces them
// by UDP discovery, and runs until Ctrl-C, SIGTERM or SIGHUP.

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "camera/library.h"
#include "discovery/dispatcher.h"
#include "discovery/host_address.h"
#include "host/camera_startup.h"
#include "host/camera_watch.h"
#include "host/command_line.h"
#include "host/stop_signals.h"
#include "platform/memory_budget.h"
#include "server/recorder_storage.h"

namespace {

constexpr int kExitNoCamera = 1;
// Distinct from a clean stop, so that a supervisor can tell the two apart.
constexpr int kExitFatal = 2;
// The last lines get this long to reach a slow reader; one that does not read
// at all must not keep the process from ending.
constexpr auto kFinalDrain = std::chrono::milliseconds(500);
// Allocations from this size on get pages of their own, and an arena hands
// back its free top. Fixed, because the allocator would otherwise raise both
// thresholds as large blocks come and go, until a request body growing towards
// its 64 MiB bound grows in a worker's arena, which then keeps 32 MiB resident
// after the body is gone, for every worker that read such a body. A full
// 16-bit frame (8 MiB) stays below it.
constexpr int kOwnPagesFrom = 16 << 20;

// The soft limit on open descriptors raised to the hard one: the servers'
// connections are shared out of it. The limit now in force.
uint64_t raiseDescriptorLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

// Start-up, serving until the first stop signal, and shutdown; an exception
// ends in the fatal-error line.
int serve(qorv::StopSignals& stopSignals, const qorv::ServiceOptions& options) {
  qorv::startCameraLibrary();
  qorv::recorderStorageDirectory();

  qorv::Dispatcher dispatcher(options.discoveryPort);
  dispatcher.start();
  qorv::console::out("[MAIN] UDP dispatcher started on port " +
                     std::to_string(options.discoveryPort) + "\n");

  // A server bound to one address is reached there; on every interface, the
  // host's own address is announced.
  const std::string hostAddress =
      options.bindAddress == "0.0.0.0" ? qorv::chooseHostAddress() : options.bindAddress;
  if (!options.token.empty())
    qorv::console::out(std::string("[MAIN] Access token required on /v1/ routes") +
                       (options.viewToken.empty() ? "" : " (view-only token too)") + "\n");
  qorv::ServedCameras cameras = qorv::startCameras(dispatcher, hostAddress, options);
  if (cameras.serverCount() == 0) {
    qorv::console::err("\n[MAIN] Cameras not found . . . i have!\n");
    dispatcher.stop();
    return kExitNoCamera;
  }
  const size_t connections = cameras.shareDescriptors(raiseDescriptorLimit());
  const qorv::MemoryBudget memory = qorv::memoryBudget();
  qorv::console::out("[MAIN] " + std::to_string(cameras.serverCount()) +
                     " camera servers up and running.\n");
  qorv::console::out("[MAIN] Up to " + std::to_string(connections) +
                     " connections per camera; memory for images " +
                     std::to_string(memory.total >> 20) + " MiB.\n");
  qorv::console::out("[MAIN] Press Ctrl-C to quit.\n");
  {
    const qorv::CameraWatch watch(cameras, options.cameraSearchInterval);
    stopSignals.waitForFirst();
    qorv::console::out("\n[MAIN] Shutting down...\n");
  }
  dispatcher.stop();
  qorv::console::out("\n[MAIN] Dispatcher stopped.\n");
  cameras.release();
  return 0;
}

}  // namespace

// The options to run with, or the exit status after --help, --version or a
// bad flag, with its text written.
std::optional<qorv::ServiceOptions> readCommandLine(int argc, char** argv, int& exitCode) {
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  qorv::CommandLine commandLine = qorv::parseCommandLine(arguments, [](const char* name) {
    return std::getenv(name);
  });  // NOLINT(concurrency-mt-unsafe)
  if (!commandLine.out.empty()) qorv::console::out(commandLine.out);
  if (!commandLine.err.empty()) qorv::console::err(commandLine.err);
  exitCode = commandLine.exitCode;
  return commandLine.options;
}

int main(int argc, char** argv) {
  // A reader of standard output that went away must not end the service; the
  // console counts the lines it could not write instead.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any other thread exists, as the allocator asks.
  mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);  // NOLINT(concurrency-mt-unsafe)
  int exitCode = kExitFatal;
  const std::optional<qorv::ServiceOptions> options = readCommandLine(argc, argv, exitCode);
  if (!options) {
    qorv::console::drain(kFinalDrain);
    return exitCode;
  }
  qorv::exportToEnvironment(*options);
  exitCode = kExitFatal;
  try {
    // First of all: the threads started later inherit its blocked signals.
    qorv::StopSignals stopSignals;
    exitCode = serve(stopSignals, *options);
  } catch (const std::exception& error) {
    qorv::console::err("[MAIN] Fatal Error: " + std::string(error.what()) + "\n");
  }
  qorv::cleanUpCameraLibrary();
  qorv::console::drain(kFinalDrain);
  return exitCode;
}
