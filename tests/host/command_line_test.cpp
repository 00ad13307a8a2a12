// The command line: defaults, environment twins, flags over variables, and a
// bad flag or value refused with the flag named and status 2.

#include "host/command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temporary_directory.h"

namespace qorv {
namespace {

using Variables = std::map<std::string, std::string>;
namespace fs = std::filesystem;

// A file only its owner may read, as a token file must be.
std::string secret(const test::TemporaryDirectory& directory, const std::string& name,
                   const std::string& content) {
  // The file is left with owner read and write only. The refused cases show a group-readable token
  // file rejected as open to other users.
  const fs::path path = directory.write(name, content);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  return path.string();
}

// parseCommandLine is given a lookup instead of the real environment. Names missing from the map
// return null, while a name mapped to an empty string returns that empty string. The returned
// pointers point into `variables`, which outlives the call.
CommandLine parse(const std::vector<std::string>& arguments, const Variables& variables = {}) {
  return parseCommandLine(arguments, [&variables](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
}

// With no flags and no variables, every optional setting stays unset and nothing is printed to
// either stream.
TEST(CommandLineTest, NoFlagsKeepTheBuiltInSettings) {
  const CommandLine result = parse({});
  ASSERT_TRUE(result.options);
  EXPECT_EQ(result.options->bindAddress, "0.0.0.0");
  EXPECT_EQ(result.options->firstHttpPort, 8080);
  EXPECT_EQ(result.options->discoveryPort, 50000);
  EXPECT_EQ(result.options->cameraSearchInterval, std::chrono::seconds(2));
  EXPECT_FALSE(result.options->cameraBus);
  EXPECT_FALSE(result.options->simCameras);
  EXPECT_FALSE(result.options->recordRoot);
  EXPECT_FALSE(result.options->scratchDirectory);
  EXPECT_EQ(result.out + result.err, "");
}

// Each variable sets its value unless a flag for it is given. Flags take the value either after
// '=' or as the next argument.
TEST(CommandLineTest, VariablesSetAndFlagsOverrideInEitherForm) {
  const test::TemporaryDirectory root;
  const Variables variables = {
      {"QORV_HTTP_PORT", "9000"},         {"QORV_DISCOVERY_PORT", "51000"},
      {"QORV_BIND_ADDRESS", "127.0.0.1"}, {"QORV_CAMERA_SEARCH_INTERVAL", "0.5"},
      {"QORV_SIM_CAMERAS", ""},           {"QORV_RECORD_ROOT", "/nonexistent/but/overridden"}};
  // QORV_RECORD_ROOT names a directory that does not exist, yet parsing succeeds, so only the
  // winning flag value is checked.
  const CommandLine result = parse({"--http-port=9100", "--record-root", root.path().string(),
                                    "--camera-bus", "genicam", "--scratch-dir=/var/tmp/scratch"},
                                   variables);
  ASSERT_TRUE(result.options) << result.err;
  EXPECT_EQ(result.options->firstHttpPort, 9100);
  EXPECT_EQ(result.options->discoveryPort, 51000);
  EXPECT_EQ(result.options->bindAddress, "127.0.0.1");
  // "0.5" is read as seconds, which is 500 ms.
  EXPECT_EQ(result.options->cameraSearchInterval, std::chrono::milliseconds(500));
  EXPECT_EQ(result.options->simCameras, "");
  EXPECT_EQ(result.options->recordRoot, root.path().string());
  EXPECT_EQ(result.options->cameraBus, "genicam");
  EXPECT_EQ(result.options->scratchDirectory, "/var/tmp/scratch");
}

// An empty variable yields a set but empty value, unlike the unset values of the defaults test.
TEST(CommandLineTest, EmptyVariablesMeanWhatTheyAlwaysMeant) {
  const CommandLine result = parse({}, {{"QORV_RECORD_ROOT", ""}, {"QORV_CAMERA_BUS", ""}});
  ASSERT_TRUE(result.options) << result.err;
  EXPECT_EQ(result.options->recordRoot, "");
  EXPECT_EQ(result.options->cameraBus, "");
}

// The token file's trailing CR LF is stripped. The origin list is split at the comma, its spaces
// are trimmed, and the upper-case host is lower-cased.
TEST(CommandLineTest, TokensAndAllowListsAreRead) {
  const test::TemporaryDirectory directory;
  const CommandLine result =
      parse({"--token-file", secret(directory, "token", "0123456789abcdef\r\n"), "--allow-origin",
             "https://Lab.example.org:8443, http://10.0.0.2:8080"},
            {{"QORV_VIEW_TOKEN_FILE", secret(directory, "view", "fedcba9876543210")},
             {"QORV_ALLOW_HOSTS", "camera-pc.lab.example.org"}});
  ASSERT_TRUE(result.options) << result.err;
  EXPECT_EQ(result.options->token, "0123456789abcdef");
  EXPECT_EQ(result.options->viewToken, "fedcba9876543210");
  EXPECT_EQ(result.options->allowedOrigins,
            (std::vector<std::string>{"https://lab.example.org:8443", "http://10.0.0.2:8080"}));
  EXPECT_EQ(result.options->allowedHosts, std::vector<std::string>{"camera-pc.lab.example.org"});
}

TEST(CommandLineTest, HelpAndVersionExitCleanly) {
  // --help wins even after a valid flag. It exits 0, prints usage to standard output, and each
  // usage line names the flag's variable in parentheses.
  const CommandLine help = parse({"--http-port", "1", "--help"});
  EXPECT_FALSE(help.options);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--record-root DIR  (QORV_RECORD_ROOT)"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");

  const CommandLine version = parse({"--version"});
  EXPECT_FALSE(version.options);
  EXPECT_EQ(version.exitCode, 0);
  // rfind starting at position 0 can only match at the start, so this checks that the output
  // begins with the program name and a space.
  EXPECT_EQ(version.out.rfind("camera-service ", 0), 0u) << version.out;
}

TEST(CommandLineTest, BadFlagsAndValuesAreRefusedNamingThem) {
  const test::TemporaryDirectory directory;
  const std::string file = directory.write("file", "x").string();
  const std::string missing = (directory / "missing-token").string();
  const std::string empty = secret(directory, "empty", "\n");
  const std::string twoLines = secret(directory, "two-lines", "first\nsecond\n");
  const std::string token = secret(directory, "token", "0123456789abcdef\n");
  const std::string open = directory.write("open", "0123456789abcdef\n").string();
  fs::permissions(open, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  struct Case {
    std::vector<std::string> arguments;
    Variables variables;
    std::string message;  // the start of the standard error text
    bool usage;           // the usage text follows
  };
  // Examples of the limits: 70000 is over 65535 and 0 is refused as a port, and 0.01 is refused as
  // an interval while 0.5 is accepted. A bad value that comes from a variable is reported with the
  // variable name first and its flag in parentheses. A view-only token needs --token-file and must
  // differ from that token.
  const std::vector<Case> cases = {
      {{"--verbose"}, {}, "camera-service: unknown option \"--verbose\"\n", true},
      {{"--http-port"}, {}, "camera-service: --http-port needs a value\n", true},
      {{"--http-port", "70000"}, {}, "camera-service: --http-port: \"70000\" is not a port", false},
      {{"--http-port=0"}, {}, "camera-service: --http-port: \"0\" is not a port", false},
      {{"--discovery-port", "50k"}, {}, "camera-service: --discovery-port: \"50k\" is not", false},
      {{}, {{"QORV_HTTP_PORT", "-1"}}, "camera-service: QORV_HTTP_PORT (--http-port): ", false},
      {{"--bind", "my-host"}, {}, "camera-service: --bind: \"my-host\" is not an IPv4", false},
      {{"--camera-bus", "usb"}, {}, "camera-service: --camera-bus: unknown camera bus", false},
      {{"--camera-search-interval", "0.01"},
       {},
       "camera-service: --camera-search-interval: \"0.01\" is not an interval",
       false},
      {{}, {{"QORV_CAMERA_SEARCH_INTERVAL", "2s"}}, "camera-service: QORV_CAMERA_SEARCH_", false},
      {{"--record-root", (directory / "missing").string()},
       {},
       "camera-service: --record-root: record root \"" + (directory / "missing").string() +
           "\" does not exist",
       false},
      {{"--record-root", file}, {}, "camera-service: --record-root: record root \"" + file, false},
      {{"--scratch-dir", "relative"},
       {},
       "camera-service: --scratch-dir: scratch directory",
       false},
      {{"--allow-origin", "https://lab.example.org/page"},
       {},
       "camera-service: --allow-origin: ",
       false},
      {{"--allow-origin", "lab.example.org"}, {}, "camera-service: --allow-origin: ", false},
      {{"--allow-host", "lab.example.org:8080"}, {}, "camera-service: --allow-host: ", false},
      {{"--token-file", missing},
       {},
       "camera-service: --token-file: token file \"" + missing + "\" does not exist",
       false},
      {{"--token-file", empty},
       {},
       "camera-service: --token-file: token file \"" + empty + "\" is empty",
       false},
      {{},
       {{"QORV_TOKEN_FILE", open}},
       "camera-service: QORV_TOKEN_FILE (--token-file): token "
       "file \"" +
           open + "\" is open to other users",
       false},
      {{"--token-file", twoLines}, {}, "camera-service: --token-file: token file", false},
      {{"--view-token-file", token},
       {},
       "camera-service: --view-token-file needs --token-file",
       false},
      {{"--token-file", token, "--view-token-file", token},
       {},
       "camera-service: --view-token-file: the view-only token is the same",
       false},
  };
  // Every refusal gives no options, exit code kExitUsage and nothing on standard output. Only an
  // unknown option or a missing value adds the usage text after the message.
  for (const Case& c : cases) {
    const CommandLine result = parse(c.arguments, c.variables);
    SCOPED_TRACE(c.message);
    EXPECT_FALSE(result.options);
    EXPECT_EQ(result.exitCode, kExitUsage);
    EXPECT_EQ(result.out, "");
    // Matching at position 0 makes the case's message a prefix of the full error text, so paths
    // and trailing details can vary.
    EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
    EXPECT_EQ(result.err.find("Usage:") != std::string::npos, c.usage) << result.err;
  }
}

}  // namespace
}  // namespace qorv
