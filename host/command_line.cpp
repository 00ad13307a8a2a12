/*
 * Turns the argument list and the environment into ServiceOptions, or into a refusal with an exit
 * status and text. parseCommandLine first collects each flag's raw value from its environment
 * variable and lets a command-line occurrence overwrite it. It then runs every collected value
 * through its flag's apply function in table order, where the parsers throw BadValue. The first
 * BadValue becomes a refusal naming where the value came from, while --help and --version end
 * parsing at once with text for standard output. exportToEnvironment later writes four of the
 * settled values back to the environment.
 */
#include "host/command_line.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#ifndef QORV_VERSION
// The --version text is built from this by string-literal concatenation, so any definition of
// QORV_VERSION must be a string literal.
#define QORV_VERSION "unknown"
#endif

namespace qorv {

namespace {

// A value that cannot be used; the text says why, the caller names the flag.
class BadValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One row of the flag table: the option and its variable supply the same kind of text, and apply
// parses it into its ServiceOptions field or throws BadValue.
struct Flag {
  const char* name;      // "--http-port"
  const char* variable;  // its environment twin
  const char* value;     // the value's name in the usage text
  const char* help;
  void (*apply)(ServiceOptions& options, const std::string& value);
};

uint16_t parsePort(const std::string& text) {
  unsigned value = 0;
  // from_chars into unsigned accepts no sign or blanks, and the end check refuses trailing text:
  // "80x" stops at 'x' and is refused, "0" fails the zero test, "70000" the upper bound.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
      value > 65535)
    throw BadValue("\"" + text + "\" is not a port (1 to 65535)");
  return static_cast<uint16_t>(value);
}

// Seconds, from a tenth to an hour: a shorter interval would keep a bus busy
// with opens of a device that is gone.
std::chrono::milliseconds parseSearchInterval(const std::string& text) {
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The negated range test also refuses "nan", which from_chars accepts, since every comparison
  // with NaN is false; "inf" fails the upper bound.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !(seconds >= 0.1 && seconds <= 3600))
    throw BadValue("\"" + text + "\" is not an interval in seconds (0.1 to 3600)");
  // Truncated toward zero: "0.25" gives 250 ms and "2" gives 2000 ms.
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

std::string parseBindAddress(const std::string& text) {
  in_addr address{};
  // With AF_INET, inet_pton takes only the dotted four-part form, so host names and IPv6 addresses
  // are refused; the text itself is what gets stored.
  if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
    throw BadValue("\"" + text + "\" is not an IPv4 address such as 127.0.0.1 or 0.0.0.0");
  return text;
}

std::string parseBus(const std::string& text) {
  // An empty value passes, so the optional field is set to an empty string and is still exported.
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
  // Creating entries inside a directory needs both write and search permission on it, hence W_OK
  // and X_OK together.
  if (::access(text.c_str(), W_OK | X_OK) != 0)
    throw BadValue("record root \"" + text + "\" is not writable");
  return text;
}

// Empty: the default.
std::string parseScratchDirectory(const std::string& text) {
  // Only the leading slash is checked, not whether the path exists.
  if (!text.empty() && text.front() != '/')
    throw BadValue("scratch directory \"" + text + "\" is not an absolute path");
  return text;
}

// Comma-separated, blanks around the commas ignored.
std::vector<std::string> parseList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream stream(text);
  std::string item;
  // Empty and all-blank items are dropped: " a , ,b," gives "a" and "b"; blanks inside an item are
  // kept.
  while (std::getline(stream, item, ',')) {
    const size_t first = item.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    items.push_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
  }
  return items;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// As a browser sends it: scheme, host and port, nothing after.
std::vector<std::string> parseOrigins(const std::string& text) {
  std::vector<std::string> origins = parseList(text);
  for (std::string& origin : origins) {
    origin = lowered(origin);
    const size_t authority = origin.find("://");
    const std::string scheme = origin.substr(0, authority);
    if (authority == std::string::npos || (scheme != "http" && scheme != "https") ||
        origin.size() == authority + 3 ||
        origin.find_first_of("/?#", authority + 3) != std::string::npos)
      throw BadValue("\"" + origin + "\" is not an origin such as https://lab.example.org:8443");
  }
  return origins;
}

std::vector<std::string> parseHosts(const std::string& text) {
  std::vector<std::string> hosts = parseList(text);
  for (std::string& host : hosts) {
    host = lowered(host);
    // A colon, slash or space means a port, scheme or path, so "host:8080" is refused.
    if (host.find_first_of(":/ ") != std::string::npos)
      throw BadValue("\"" + host + "\" is not a host name (no port, no scheme)");
  }
  return hosts;
}

// The token is the file's one line; it must not be open to other users, since
// anyone who reads it controls the cameras.
std::string readTokenFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    throw BadValue("token file \"" + path + "\" does not exist");
  if (!S_ISREG(status.st_mode)) throw BadValue("token file \"" + path + "\" is not a file");
  // Any group or other permission bit is refused, even read-only: mode 640 fails, 600 and 400
  // pass.
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    throw BadValue("token file \"" + path +
                   "\" is open to other users; allow only its owner (chmod 600)");
  std::ifstream file(path, std::ios::binary);
  std::string token((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file) throw BadValue("token file \"" + path + "\" cannot be read");
  // One trailing "\n", "\r\n" or "\r" is removed; a second line break stays and the character
  // check below refuses it.
  if (token.ends_with('\n')) token.pop_back();
  if (token.ends_with('\r')) token.pop_back();
  if (token.empty()) throw BadValue("token file \"" + path + "\" is empty");
  // Only printable ASCII from '!' to '~' passes, so spaces, tabs, control bytes and non-ASCII
  // bytes are refused.
  if (!std::all_of(token.begin(), token.end(), [](unsigned char c) { return c > ' ' && c < 127; }))
    throw BadValue("token file \"" + path +
                   "\" must hold one line of visible characters without blanks");
  return token;
}

// The usage text lists flags in this order, and chosen values are applied in it, so of several bad
// values the earliest row's is reported.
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
    {"--camera-search-interval", "QORV_CAMERA_SEARCH_INTERVAL", "SECONDS",
     "how often a lost camera is looked for again and a new one looked for (default 2)",
     [](ServiceOptions& o, const std::string& v) {
       o.cameraSearchInterval = parseSearchInterval(v);
     }},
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
    {"--allow-origin", "QORV_ALLOW_ORIGINS", "ORIGINS",
     "comma-separated origins whose pages may use the service besides its own\n"
     "(https://lab.example.org:8443); they get CORS answers (default: none)",
     [](ServiceOptions& o, const std::string& v) { o.allowedOrigins = parseOrigins(v); }},
    {"--allow-host", "QORV_ALLOW_HOSTS", "NAMES",
     "comma-separated host names the service is reached by, besides IP addresses,\n"
     "localhost and this machine's name (default: none)",
     [](ServiceOptions& o, const std::string& v) { o.allowedHosts = parseHosts(v); }},
    {"--token-file", "QORV_TOKEN_FILE", "FILE",
     "file (mode 600) whose one line is the token every /v1/ route then needs\n"
     "as \"Authorization: Bearer <token>\" (default: no token)",
     [](ServiceOptions& o, const std::string& v) { o.token = v.empty() ? v : readTokenFile(v); }},
    {"--view-token-file", "QORV_VIEW_TOKEN_FILE", "FILE",
     "file (mode 600) of a second token that allows only reading (default: none)",
     [](ServiceOptions& o, const std::string& v) {
       o.viewToken = v.empty() ? v : readTokenFile(v);
     }},
};

// A help string may span lines with "\n"; each of its lines is indented six spaces under the
// flag's own line.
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
      // After the last line find returns npos and help becomes empty; a help string ending in "\n"
      // adds no blank line.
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
  // No options, status kExitUsage, and a message prefixed with the program name for standard
  // error.
  return {std::nullopt, kExitUsage, "", "camera-service: " + std::move(message) + "\n"};
}

// For a bad argument form the whole usage text follows the message; bad values use refuse alone.
CommandLine refuseUsage(const std::string& message) {
  CommandLine result = refuse(message);
  result.err += usage();
  return result;
}

}  // namespace

// --help or --version ends parsing with status 0 unless an unknown option or missing value comes
// before it; gathered values are then never checked.
CommandLine parseCommandLine(std::span<const std::string> arguments,
                             const EnvironmentLookup& environment) {
  // Each flag's value and where it came from; a flag replaces its variable,
  // so only the values in force are checked.
  std::map<const Flag*, std::pair<std::string, std::string>> chosen;
  for (const Flag& flag : kFlags) {
    // A variable set to the empty string still counts as chosen; its source label reads like
    // "QORV_HTTP_PORT (--http-port)".
    if (const char* value = environment(flag.variable))
      chosen[&flag] = {value, std::string(flag.variable) + " (" + flag.name + ")"};
  }
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help") return {std::nullopt, 0, usage(), ""};
    if (argument == "--version") return {std::nullopt, 0, "camera-service " QORV_VERSION "\n", ""};
    // Both "--flag=value" and "--flag value" work; in the second form the next argument is taken
    // even if it starts with "--", so "--bind --help" tries "--help" as an address.
    const size_t equals = argument.find('=');
    const Flag* flag = findFlag(std::string_view(argument).substr(0, equals));
    if (flag == nullptr) return refuseUsage("unknown option \"" + argument + "\"");
    if (equals != std::string::npos) {
      // Everything after the first '=' is the value, so "--http-port=" yields an empty value that
      // parsePort refuses; a repeated flag keeps its last occurrence.
      chosen[flag] = {argument.substr(equals + 1), flag->name};
    } else if (i + 1 < arguments.size()) {
      chosen[flag] = {arguments[++i], flag->name};
    } else {
      return refuseUsage(std::string(flag->name) + " needs a value");
    }
  }
  // Flags never chosen keep the ServiceOptions defaults, and their optional fields stay unset, so
  // they are not exported.
  ServiceOptions options;
  for (const Flag& flag : kFlags) {
    const auto found = chosen.find(&flag);
    if (found == chosen.end()) continue;
    try {
      flag.apply(options, found->second.first);
    } catch (const BadValue& bad) {
      // Only the first bad value is reported, e.g. "camera-service: --http-port: "0" is not a port
      // (1 to 65535)".
      return refuse(found->second.second + ": " + bad.what());
    }
  }
  if (!options.viewToken.empty() && options.token.empty())
    return refuse("--view-token-file needs --token-file: without a token every request may change");
  // Compared by content, so two different files holding the same line are refused too.
  if (!options.viewToken.empty() && options.viewToken == options.token)
    return refuse("--view-token-file: the view-only token is the same as the token");
  return {options, 0, "", ""};
}

// Only set fields are exported, each overwriting an existing variable; every other option stays
// only in ServiceOptions.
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
