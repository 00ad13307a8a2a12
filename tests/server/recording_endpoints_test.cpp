// The recording endpoints over HTTP: record's parameters and defaults, the
// recorder's scratch directory and the 409 while recording, the waits, stop
// and trigger; and the service binary recording a tif sequence.

#include "server/recording_endpoints.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/sim/sim_control.h"
#include "server/recorder_storage.h"
#include "support/http_query.h"
#include "support/served_camera.h"
#include "support/service_process.h"

namespace qorv {
namespace {

using nlohmann::json;
using test::withQuery;
namespace fs = std::filesystem;

// A fresh temporary directory for this test program, used as the system's
// temporary directory by everything it runs, and removed at its end.
const fs::path& privateTemp() {
  struct Directory {
    fs::path path;
    Directory() {
      std::string pattern = (fs::temp_directory_path() / "qorv_recording_test_XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      setenv("TMPDIR", pattern.c_str(), 1);
      path = pattern;
    }
    ~Directory() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  };
  static const Directory directory;
  return directory.path;
}

class RecordingEndpointsTest : public test::ServedCameraTest {
 protected:
  static void SetUpTestSuite() { privateTemp(); }

  httplib::Result post(const std::string& path, const httplib::Params& params) {
    return ServedCameraTest::post(withQuery(path, params));
  }
  using ServedCameraTest::post;

  // Small frames, a short exposure, optionally frames only on a trigger.
  void configure(uint16_t triggerMode = 0) {
    Configuration config;
    config.roi = {1, 1, 256, 128};
    config.exposure_time_s = 1e-4;
    config.trigger_mode = triggerMode;
    ASSERT_TRUE(control().setConfiguration(config));
  }

  void expectEmpty(const httplib::Result& reply, int status, const std::string& context) {
    ASSERT_TRUE(reply) << context;
    EXPECT_EQ(reply->status, status) << context;
    EXPECT_EQ(reply->body, "") << context;
  }

  void expectCameraError(const httplib::Result& reply, int32_t code, const std::string& where) {
    ASSERT_TRUE(reply) << where;
    EXPECT_EQ(reply->status, 503) << where;
    EXPECT_EQ(reply->body, json({{"code", code}, {"where", where}}).dump()) << where;
  }
};

TEST_F(RecordingEndpointsTest, RecordWithoutParametersTakesOneImageInSequence) {
  configure();
  expectEmpty(post("/v1/record"), 200, "record");
  EXPECT_EQ(control().isRecording(), false);  // a sequence returns when it has ended
  const httplib::Result count = get("/v1/getRecordedImageCount");
  ASSERT_TRUE(count);
  EXPECT_EQ(count->body, R"({"recorded":1})");
  EXPECT_EQ(count->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(get("/v1/getRecorderBufferSize")->body, R"({"buffSize":1})");
}

TEST_F(RecordingEndpointsTest, RecordReadsItsParametersAsJson) {
  configure();
  // Each parameter value is parsed as a JSON document, so imgCount is the number 3 and recMode
  // must be a quoted string. An unrecognised mode name falls back to sequence, which returns only
  // after all three images are taken.
  expectEmpty(post("/v1/record", {{"imgCount", "3"}, {"recMode", R"("no_such_mode")"}}), 200,
              "an unknown mode is sequence");
  EXPECT_EQ(get("/v1/getRecordedImageCount")->body, R"({"recorded":3})");
  EXPECT_EQ(control().isRecording(), false);

  // Each case is malformed by type or by syntax: the unquoted mode is no JSON, the quoted count is
  // a string, flags is an array, and "3 4" is not one complete document. Each answers 500 with an
  // empty body.
  for (const httplib::Params& params :
       {httplib::Params{{"recMode", "ring_buffer"}}, httplib::Params{{"imgCount", R"("2")"}},
        httplib::Params{{"flags", "[1]"}}, httplib::Params{{"imgCount", "3 4"}}}) {
    expectEmpty(post("/v1/record", params), 500, params.begin()->second);
  }
  // A refusal of the camera names the operation.
  expectCameraError(post("/v1/record", {{"imgCount", "3"}, {"recMode", R"("ring_buffer")"}}),
                    kErrNoMemory, "record");
}

TEST_F(RecordingEndpointsTest, ScratchDirectoryIsEmptiedForEachRecordAndUntouchedOn409) {
  configure();
  // The scratch directory is <TMPDIR>/qorv_vram/<camera name>_<serial>, here for the simulated
  // mono16 camera with serial 1000000.
  const fs::path scratch = privateTemp() / "qorv_vram" / "sim-mono16_1000000";
  EXPECT_EQ(scratchDirectory("sim-mono16", 1000000), scratch);
  fs::create_directories(scratch / "old" / "deeper");
  std::ofstream(scratch / "stale.tif") << "x";
  // Emptying removes links, never what they lead to.
  const fs::path kept = privateTemp() / "kept";
  fs::create_directories(kept);
  std::ofstream(kept / "precious") << "keep";
  fs::create_directory_symlink(kept, scratch / "link");

  // A ring buffer keeps recording after its reply, so the next record finds the camera busy.
  expectEmpty(post("/v1/record", {{"imgCount", "4"}, {"recMode", R"("ring_buffer")"}}), 200,
              "ring buffer");
  // The refused record must leave the scratch directory as it was, so emptying may only happen
  // after the busy check has passed.
  expectEmpty(post("/v1/record", {{"file", "qorv_vram"}, {"recMode", R"("tif")"}}), 409,
              "while recording");
  EXPECT_TRUE(fs::exists(scratch / "stale.tif"));
  EXPECT_TRUE(fs::exists(scratch / "old" / "deeper"));
  expectEmpty(post("/v1/stop"), 200, "stop");

  // The file value qorv_vram names the camera's scratch directory, and the images are written into
  // it as image_ followed by a number.
  expectEmpty(
      post("/v1/record", {{"file", "qorv_vram"}, {"imgCount", "2"}, {"recMode", R"("tif")"}}), 200,
      "into the scratch directory");
  ASSERT_TRUE(control().waitForFirstImage(true, 10));
  while (control().getRecordedImageCount() < 2u) ASSERT_TRUE(control().waitForNewImage(true, 10));
  expectEmpty(post("/v1/stop"), 200, "stop");
  EXPECT_TRUE(fs::is_directory(scratch));
  EXPECT_FALSE(fs::exists(scratch / "stale.tif"));
  EXPECT_FALSE(fs::exists(scratch / "old"));
  // symlink_status looks at the link itself, so this check passes only if the link is gone,
  // whatever its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "link")));
  EXPECT_TRUE(fs::exists(kept / "precious"));
  // Images are numbered from 1 with six zero-padded digits.
  EXPECT_TRUE(fs::exists(scratch / "image_000001.tif"));
  EXPECT_TRUE(fs::exists(scratch / "image_000002.tif"));
}

TEST_F(RecordingEndpointsTest, RelativeFileIsTakenFromTheWorkingDirectory) {
  configure();
  // The served camera runs in this process, so changing the working directory here changes where
  // the server resolves a relative file name.
  const fs::path before = fs::current_path();
  const fs::path work = privateTemp() / "work";
  fs::create_directories(work);
  fs::current_path(work);
  const httplib::Result reply =
      post("/v1/record", {{"file", "data/run1"}, {"imgCount", "1"}, {"recMode", R"("tif")"}});
  // The results are kept in locals and the working directory is restored before any assertion. A
  // failed ASSERT therefore cannot leave later tests running in the wrong directory.
  const bool written = control().waitForFirstImage(true, 10);
  control().stop();
  fs::current_path(before);
  expectEmpty(reply, 200, "relative file");
  ASSERT_TRUE(written);
  // data/run1 becomes the directory data, created under the working directory, with the prefix
  // run1 followed by _000001.tif.
  EXPECT_TRUE(fs::exists(work / "data" / "run1_000001.tif"));
}

TEST_F(RecordingEndpointsTest, ScratchDirectoryIsTheCameraNameAndSerialAlone) {
  // An empty name, dot, dot-dot, a name with a slash and an absolute path would each make the
  // result something other than one child of qorv_vram, so each of them throws.
  for (const char* name : {"", ".", "..", "a/b", "/abs"})
    EXPECT_THROW(scratchDirectory(name, 1), std::invalid_argument) << name;
}

// Anything planted in the shared temporary directory where a camera's
// scratch directory goes is refused, and what it leads to stays untouched.
TEST_F(RecordingEndpointsTest, ScratchDirectoryThatIsNotTheServicesOwnIsRefused) {
  configure();
  const fs::path root = privateTemp() / "qorv_vram";
  const fs::path scratch = root / "sim-mono16_1000000";
  const fs::path victim = privateTemp() / "victim";
  fs::create_directories(victim);
  std::ofstream(victim / "precious") << "keep";
  // Each case plants one thing at the scratch path and names the text that the 403 body must
  // contain.
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"link to another directory", [&] { fs::create_directory_symlink(victim, scratch); },
       "symbolic link"},
      {"a file", [&] { std::ofstream(scratch) << "x"; }, "not a directory"},
      {"another user's directory",
       [&] {
         fs::create_directory(scratch);
         // Handing the directory to another uid needs root, so this case fails when the tests run
         // unprivileged.
         ASSERT_EQ(::chown(scratch.c_str(), 65534, 65534), 0) << "needs root";
       },
       "another user"},
  };
  for (const Case& c : cases) {
    // remove_all on a symbolic link removes the link and not its target, so the victim directory
    // survives from case to case. Root is recreated in case it does not exist yet.
    fs::remove_all(scratch);
    fs::create_directories(root);
    c.plant();
    const httplib::Result reply =
        post("/v1/record", {{"file", "qorv_vram"}, {"imgCount", "1"}, {"recMode", R"("tif")"}});
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, 403) << c.name;
    EXPECT_NE(reply->body.find(c.reason), std::string::npos) << c.name << ": " << reply->body;
    EXPECT_TRUE(fs::exists(victim / "precious")) << c.name;
    // value_or(true) counts an unknown recording state as still recording, so that state fails
    // too.
    EXPECT_FALSE(control().isRecording().value_or(true)) << c.name;
  }
  fs::remove_all(scratch);
  // A root that others could write into is made private again.
  fs::permissions(root, fs::perms::all);
  expectEmpty(
      post("/v1/record", {{"file", "qorv_vram"}, {"imgCount", "1"}, {"recMode", R"("tif")"}}), 200,
      "own directory");
  ASSERT_TRUE(control().waitForFirstImage(true, 10));
  // owner_all is 0700, meaning read, write and search for the owner only, after root was opened to
  // 0777 above.
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(scratch / "image_000001.tif"));
}

// The service with QORV_RECORD_ROOT set; the variable is set before the
// server's threads start and removed after they end, as a service manager
// would set it.
class RecordRootTest : public RecordingEndpointsTest {
 protected:
  // The link root/escape leads outside the root. It serves the case whose path text stays inside
  // the root but which must still be refused.
  void SetUp() override {
    fs::create_directories(root_ / "sub");
    fs::create_directories(outside_);
    fs::create_directory_symlink(outside_, root_ / "escape");
    ::setenv("QORV_RECORD_ROOT", root_.c_str(), 1);
    RecordingEndpointsTest::SetUp();
  }
  // The base TearDown runs first, so the server has stopped before the variable disappears.
  void TearDown() override {
    RecordingEndpointsTest::TearDown();
    ::unsetenv("QORV_RECORD_ROOT");
  }

  // Both paths sit in the private temporary directory, and outside_ is a sibling of the root
  // rather than inside it.
  const fs::path root_ = privateTemp() / "records";
  const fs::path outside_ = privateTemp() / "outside";
};

// Client-named files stay inside the root's tree; a symbolic link at a file's
// own name is never written through.
TEST_F(RecordRootTest, ConfinesClientFiles) {
  configure();
  const fs::path& root = root_;
  const fs::path& outside = outside_;
  struct Case {
    std::string file;
    int status;
    fs::path written;  // when accepted
  };
  // Relative names resolve under the root, and missing directories are created. Absolute names are
  // accepted only inside the root. Dot-dot that climbs above the root, an absolute path outside
  // it, a path through the escape link and the root itself all answer 403.
  const Case cases[] = {
      {"sub/run", 200, root / "sub" / "run_000001.tif"},
      {(root / "abs").string(), 200, root / "abs_000001.tif"},
      {"new/dir/run", 200, root / "new" / "dir" / "run_000001.tif"},
      {"../run", 403, {}},
      {"sub/../../run", 403, {}},
      {(outside / "run").string(), 403, {}},
      {"escape/run", 403, {}},
      {root.string(), 403, {}},
  };
  for (const Case& c : cases) {
    const httplib::Result reply =
        post("/v1/record", {{"file", c.file}, {"imgCount", "1"}, {"recMode", R"("tif")"}});
    ASSERT_TRUE(reply) << c.file;
    EXPECT_EQ(reply->status, c.status) << c.file << ": " << reply->body;
    // Each accepted case is waited for and stopped before the next one, which would otherwise meet
    // a camera that is still recording.
    if (c.status == 200) {
      EXPECT_TRUE(control().waitForFirstImage(true, 10)) << c.file;
      control().stop();
      EXPECT_TRUE(fs::exists(c.written)) << c.file;
    } else {
      EXPECT_NE(reply->body.find("outside QORV_RECORD_ROOT"), std::string::npos) << reply->body;
    }
  }
  // Nothing reached the outside directory, not even through the escape link.
  EXPECT_TRUE(fs::is_empty(outside));

  // A link planted at the name of the first image: the recorder refuses it
  // and says so, and the link's target keeps its bytes.
  std::ofstream(outside / "target") << "untouched";
  // The link carries exactly the name that the first image with prefix planted would get.
  fs::create_symlink(outside / "target", root / "planted_000001.tif");
  // The record itself is accepted; the refusal to write through the link only shows up as a camera
  // error on the next wait.
  expectEmpty(
      post("/v1/record",
           {{"file", (root / "planted").string()}, {"imgCount", "1"}, {"recMode", R"("tif")"}}),
      200, "planted link");
  expectCameraError(post("/v1/waitForFirstImage", {{"timeout", "10"}}),
                    static_cast<int32_t>(0x8000600B), "waitForFirstImage");
  std::ifstream in(outside / "target");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");
}

TEST_F(RecordingEndpointsTest, WaitsAnswerTheirTimeoutAndMalformedInput) {
  configure(1);  // frames only on a software trigger
  // Before any record there is no recorder to wait on.
  expectCameraError(post("/v1/waitForFirstImage", {{"timeout", "0.1"}}), kErrNoRecorder,
                    "waitForFirstImage");
  expectEmpty(post("/v1/record", {{"imgCount", "4"}, {"recMode", R"("ring_buffer")"}}), 200,
              "ring buffer");
  // Recording runs but no trigger arrives, so both waits time out. The timeouts 0.2 and 1e-2 show
  // that fractions and exponents are accepted.
  expectCameraError(post("/v1/waitForNewImage", {{"timeout", "0.2"}, {"delay", "false"}}),
                    kErrTimeout, "waitForNewImage");
  expectCameraError(post("/v1/waitForFirstImage", {{"timeout", "1e-2"}}), kErrTimeout,
                    "waitForFirstImage");
  // A boolean timeout, a numeric delay and a bare word are each malformed and answer 500.
  for (const httplib::Params& params :
       {httplib::Params{{"timeout", "true"}}, httplib::Params{{"delay", "1"}},
        httplib::Params{{"timeout", "soon"}}}) {
    expectEmpty(post("/v1/waitForNewImage", params), 500, params.begin()->second);
  }

  // One software trigger produces one frame, which the waits that follow find.
  expectEmpty(post("/v1/trigger"), 200, "trigger");
  expectEmpty(post("/v1/waitForFirstImage", {{"timeout", "10"}}), 200, "an integer timeout");
  // Without a timeout the wait has no limit; it returns here only because an image is already
  // there.
  expectEmpty(post("/v1/waitForNewImage"), 200, "no limit, an image is there");
  expectEmpty(post("/v1/stop"), 200, "stop");
  // A trigger after stop still answers 200, even though the camera takes no frame.
  expectEmpty(post("/v1/trigger"), 200, "a trigger the camera did not take");
}

TEST_F(RecordingEndpointsTest, StopFailureNamesStop) {
  configure();
  expectEmpty(post("/v1/record", {{"imgCount", "4"}, {"recMode", R"("fifo")"}}), 200, "fifo");
  // The injected fault makes the next recorder stop fail with this code. The second stop answering
  // 200 shows the fault is expected to hit one call only.
  platform::injectFault("rec_stop", static_cast<int32_t>(0x80002002));
  expectCameraError(post("/v1/stop"), static_cast<int32_t>(0x80002002), "stop");
  expectEmpty(post("/v1/stop"), 200, "stop");
}

// The service binary, recording a tif sequence into its scratch directory.
TEST(RecordingServiceTest, RecordsATifSequenceThatTiffinfoReads) {
  // The service runs as a separate process. TMPDIR is passed in so that its scratch directory
  // lands in the private directory where this test looks for the file.
  test::ServiceProcess service(QORV_SERVICE_BINARY);
  service.start({{"QORV_SIM_CAMERAS", "mono16"}, {"TMPDIR", privateTemp().string()}});
  // On a timeout, the service's standard output so far goes into the failure message.
  ASSERT_TRUE(service.waitForLine("[MAIN] Press Ctrl-C to quit."))
      << service.text(test::Stream::kOut);
  httplib::Client client("127.0.0.1", 8080);
  // The server may print its line a moment before it listens.
  httplib::Result reply = client.Get("/v1/getConfiguration");
  for (int attempt = 0; attempt < 10000 && !reply; ++attempt) {
    std::this_thread::yield();
    reply = client.Get("/v1/getConfiguration");
  }
  ASSERT_TRUE(reply);
  // The current configuration is fetched and only roi is changed, so every other setting is sent
  // back as the service reported it.
  json config = json::parse(reply->body);
  // Inclusive bounds from (1, 1) to (320, 200) give a 320 by 200 image, which tiffinfo must report
  // below.
  config["roi"] = {{"x0", 1}, {"y0", 1}, {"x1", 320}, {"y1", 200}};
  reply = client.Put("/v1/setConfiguration", config.dump(), "application/json");
  ASSERT_EQ(reply->status, 200) << reply->body;

  reply = client.Post(
      withQuery("/v1/record", {{"file", "qorv_vram"}, {"imgCount", "3"}, {"recMode", R"("tif")"}})
          .c_str());
  ASSERT_EQ(reply->status, 200) << reply->body;
  ASSERT_EQ(client.Post("/v1/waitForFirstImage?timeout=10")->status, 200);
  // Each pass waits for one more image until the count reaches three, so image_000003.tif exists
  // before the stop.
  while (json::parse(client.Get("/v1/getRecordedImageCount")->body).at("recorded") < 3)
    ASSERT_EQ(client.Post("/v1/waitForNewImage?timeout=10")->status, 200);
  ASSERT_EQ(client.Post("/v1/stop")->status, 200);

  const fs::path file = privateTemp() / "qorv_vram" / "sim-mono16_1000000" / "image_000003.tif";
  ASSERT_TRUE(fs::exists(file));
  // 2>&1 folds tiffinfo's error output into the captured text, so a failure message shows it.
  const std::string command = "tiffinfo " + file.string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // pclose returns the shell's wait status. WIFEXITED and WEXITSTATUS turn it into an exit code,
  // and tiffinfo must exit with 0.
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("Image Width: 320 Image Length: 200"), std::string::npos) << output;
  // Sixteen bits per sample matches the simulated mono16 camera.
  EXPECT_NE(output.find("Bits/Sample: 16"), std::string::npos) << output;
  // The service must end with status 0 on SIGINT, just as it does on Ctrl-C.
  service.sendSigint();
  EXPECT_EQ(service.waitExit(), 0);
}

}  // namespace
}  // namespace qorv
