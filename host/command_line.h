#pragma once
// The service's command line: every setting that has a fixed value in the
// code is a flag with an environment variable as its twin. A flag wins over
// its variable, a variable over the built-in default, and the defaults are
// what the service did before it had flags. Values are checked here, before
// anything starts, so that a bad one ends the process with a message that
// names it instead of failing later behind a camera.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qorv {

struct ServiceOptions {
  std::string bindAddress = "0.0.0.0";
  uint16_t firstHttpPort = 8080;
  uint16_t discoveryPort = 50000;
  // How often lost cameras and new ones are looked for.
  std::chrono::milliseconds cameraSearchInterval{2000};
  // What the lower layers read from their variables (QORV_CAMERA_BUS,
  // QORV_SIM_CAMERAS, QORV_RECORD_ROOT, QORV_SCRATCH_DIR); unset keeps the
  // layer's own default.
  std::optional<std::string> cameraBus;
  std::optional<std::string> simCameras;
  std::optional<std::string> recordRoot;
  std::optional<std::string> scratchDirectory;
  // Origins whose pages may use the service ("https://lab.example.org"), host
  // names it is reached by besides IP literals, localhost and its own name.
  std::vector<std::string> allowedOrigins;
  std::vector<std::string> allowedHosts;
  // Read from the token files; empty: none.
  std::string token;
  std::string viewToken;
};

// Either options to run with, or the end of the process: its exit status and
// what to write to standard output and standard error.
struct CommandLine {
  std::optional<ServiceOptions> options;
  int exitCode = 0;
  std::string out;
  std::string err;
};

// The status of a bad flag or value.
inline constexpr int kExitUsage = 2;

// Reads the value of an environment variable, or null when it is unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// `arguments` without the program's name.
CommandLine parseCommandLine(std::span<const std::string> arguments,
                             const EnvironmentLookup& environment);

// Sets the variables that the lower layers read to the chosen values. Call it
// before any other thread exists.
void exportToEnvironment(const ServiceOptions& options);

}  // namespace qorv
