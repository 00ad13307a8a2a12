#include "host/command_line.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>

#ifndef QORV_VERSION
#define QORV_VERSION "unknown"
#endif

namespace qorv {

namespace {

// A value that cannot be used; the text says why, the caller names the flag.
class BadValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Flag {
  const char* name;      // "--http-port"
  const char* variable;  // its environment twin
  const char* value;     // the value's name in the usage text
  const char* help;
  void (*apply)(ServiceOptions& options, const std::string& value);
};

uint16_t parsePort(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
      value > 65535)
    throw BadValue("\"" + text + "\" is not a port (1 to 65535)");
  return static_cast<uint16_t>(value);
}

std::string parseBindAddress(const std::string& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
    throw BadValue("\"" + text + "\" is not an IPv4 address such as 127.0.0.1 or 0.0.0.0");
  return text;
}

std::string parseBus(const std::string& text) {
  if (!text.empty() && text != "sim" && text != "genicam")
    throw BadValue("unknown camera bus \"" + text + "\" (sim or genicam)");
  return text;
}

// The recorder writes below it, so it must be a directory this process may
// create files in. Empty: no root, as an empty variable always meant.
std::string parseRecordRoot(const std::string& text) {
  if (text.empty()) return text;
  struct stat status {};
  if (::stat(text.c_str(), &status) != 0)
    throw BadValue("record root \"" + text + "\" does not exist");
  if (!S_ISDIR(status.st_mode)) throw BadValue("record root \"" + text + "\" is not a directory");
  if (::access(text.c_str(), W_OK | X_OK) != 0)
    throw BadValue("record root \"" + text + "\" is not writable");
  return text;
}

// Empty: the default.
std::string parseScratchDirectory(const std::string& text) {
  if (!text.empty() && text.front() != '/')
    throw BadValue("scratch directory \"" + text + "\" is not an absolute path");
  return text;
}

const Flag kFlags[] = {
    {"--bind", "QORV_BIND_ADDRESS", "ADDRESS",
     "address the camera servers listen on (default 0.0.0.0, every interface;\n"
     "127.0.0.1 for a server reached only through a local proxy)",
     [](ServiceOptions& o, const std::string& v) { o.bindAddress = parseBindAddress(v); }},
    {"--http-port", "QORV_HTTP_PORT", "PORT",
     "HTTP port of the first camera; the next cameras take the ports after it (default 8080)",
     [](ServiceOptions& o, const std::string& v) { o.firstHttpPort = parsePort(v); }},
    {"--discovery-port", "QORV_DISCOVERY_PORT", "PORT", "UDP discovery port (default 50000)",
     [](ServiceOptions& o, const std::string& v) { o.discoveryPort = parsePort(v); }},
    {"--camera-bus", "QORV_CAMERA_BUS", "BUS",
     "sim (simulated cameras, the default) or genicam (GenICam cameras through Aravis)",
     [](ServiceOptions& o, const std::string& v) { o.cameraBus = parseBus(v); }},
    {"--sim-cameras", "QORV_SIM_CAMERAS", "MODELS",
     "comma-separated models on the simulated bus (default mono16,color)",
     [](ServiceOptions& o, const std::string& v) { o.simCameras = v; }},
    {"--record-root", "QORV_RECORD_ROOT", "DIR",
     "directory that every record path must lie in (default: none, any path)",
     [](ServiceOptions& o, const std::string& v) { o.recordRoot = parseRecordRoot(v); }},
    {"--scratch-dir", "QORV_SCRATCH_DIR", "DIR",
     "scratch directory for file-backed records (default: $TMPDIR or /tmp, then qorv_vram)",
     [](ServiceOptions& o, const std::string& v) {
       o.scratchDirectory = parseScratchDirectory(v);
     }},
};

std::string usage() {
  std::string text =
      "Usage: camera-service [OPTION]...\n"
      "Serves every attached camera over HTTP, one port per camera, and announces them\n"
      "by UDP discovery. Each option can also be given by the environment variable\n"
      "named after it; the option wins.\n\n";
  for (const Flag& flag : kFlags) {
    text += "  " + std::string(flag.name) + " " + flag.value + "  (" + flag.variable + ")\n";
    std::string_view help = flag.help;
    while (!help.empty()) {
      const size_t end = help.find('\n');
      text += "      " + std::string(help.substr(0, end)) + "\n";
      help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    }
  }
  text +=
      "  --help     show this text and exit\n"
      "  --version  show the version and exit\n";
  return text;
}

const Flag* findFlag(std::string_view name) {
  for (const Flag& flag : kFlags) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

CommandLine refuse(std::string message) {
  return {std::nullopt, kExitUsage, "", "camera-service: " + std::move(message) + "\n"};
}

CommandLine refuseUsage(const std::string& message) {
  CommandLine result = refuse(message);
  result.err += usage();
  return result;
}

}  // namespace

CommandLine parseCommandLine(std::span<const std::string> arguments,
                             const EnvironmentLookup& environment) {
  // Each flag's value and where it came from; a flag replaces its variable,
  // so only the values in force are checked.
  std::map<const Flag*, std::pair<std::string, std::string>> chosen;
  for (const Flag& flag : kFlags) {
    if (const char* value = environment(flag.variable))
      chosen[&flag] = {value, std::string(flag.variable) + " (" + flag.name + ")"};
  }
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help") return {std::nullopt, 0, usage(), ""};
    if (argument == "--version") return {std::nullopt, 0, "camera-service " QORV_VERSION "\n", ""};
    const size_t equals = argument.find('=');
    const Flag* flag = findFlag(std::string_view(argument).substr(0, equals));
    if (flag == nullptr) return refuseUsage("unknown option \"" + argument + "\"");
    if (equals != std::string::npos) {
      chosen[flag] = {argument.substr(equals + 1), flag->name};
    } else if (i + 1 < arguments.size()) {
      chosen[flag] = {arguments[++i], flag->name};
    } else {
      return refuseUsage(std::string(flag->name) + " needs a value");
    }
  }
  ServiceOptions options;
  for (const Flag& flag : kFlags) {
    const auto found = chosen.find(&flag);
    if (found == chosen.end()) continue;
    try {
      flag.apply(options, found->second.first);
    } catch (const BadValue& bad) {
      return refuse(found->second.second + ": " + bad.what());
    }
  }
  return {options, 0, "", ""};
}

void exportToEnvironment(const ServiceOptions& options) {
  const auto exportValue = [](const char* name, const std::optional<std::string>& value) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): called before any other thread exists
    if (value) ::setenv(name, value->c_str(), 1);
  };
  exportValue("QORV_CAMERA_BUS", options.cameraBus);
  exportValue("QORV_SIM_CAMERAS", options.simCameras);
  exportValue("QORV_RECORD_ROOT", options.recordRoot);
  exportValue("QORV_SCRATCH_DIR", options.scratchDirectory);
}

}  // namespace qorv
