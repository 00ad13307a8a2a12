// File records of the service binary where files go wrong: a write that
// fails part-way, a small disk, two cameras of one model, and a stop or a
// kill -9 in the middle of a multi-image record; and look-up-table uploads
// on a full disk. Each case checks the reply,
// the console line and what is left on disk, read back with libtiff's and
// DCMTK's tools (and pydicom for the frames).
//
// The program moves itself into a private mount namespace first and mounts
// small tmpfs file systems there, so the disks it fills are its own.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/http_query.h"
#include "support/service_process.h"
#include "support/stop_signals.h"
#include "support/temporary_directory.h"

namespace qorv {
namespace {

using qorv::test::countOf;
using qorv::test::readFile;
using qorv::test::run;

using nlohmann::json;
using test::ServiceProcess;
using test::Stream;
using test::withQuery;
namespace fs = std::filesystem;

constexpr int32_t kFileWriteCode = static_cast<int32_t>(0x8000600B);
constexpr int32_t kDiskReserveCode = static_cast<int32_t>(0x80006019);
constexpr int32_t kCountCode = static_cast<int32_t>(0x80006009);
constexpr int32_t kNameCode = static_cast<int32_t>(0x8000600A);
// Frames of 256 x 128 16-bit pixels.
constexpr size_t kFrameBytes = size_t{256} * 128 * 2;
constexpr uint64_t kSmallDisk = uint64_t{4} << 20;
// The reserve the recorder keeps on a disk of that size.
constexpr uint64_t kReserve = uint64_t{1} << 20;

// The private mount namespace and its file systems, made once before any
// thread exists (unshare refuses a process with threads).
struct Disks : ::testing::Environment {
  std::optional<qorv::test::TemporaryDirectory> mountPoint;
  fs::path work;  // a tmpfs of its own: files, the service's TMPDIR
  void SetUp() override {
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << "needs a mount namespace (root or a user namespace)";
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    work = mountPoint.emplace("qorv_record_files").path();
    ASSERT_EQ(::mount("tmpfs", work.c_str(), "tmpfs", 0, "size=64m"), 0);
  }
  void TearDown() override {
    ::umount2(work.c_str(), MNT_DETACH);
    mountPoint.reset();
  }
};
Disks* disks = static_cast<Disks*>(::testing::AddGlobalTestEnvironment(new Disks));

// A fresh small disk at `path`.
void mountSmallDisk(const fs::path& path) {
  fs::create_directories(path);
  const std::string options = "size=" + std::to_string(kSmallDisk);
  ASSERT_EQ(::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()), 0);
}

uint64_t freeBytes(const fs::path& path) {
  struct statvfs fs {};
  return ::statvfs(path.c_str(), &fs) == 0 ? uint64_t{fs.f_bavail} * fs.f_frsize : 0;
}

// Writes `path` until the disk holding it is down to the recorder's reserve.
void fillToReserve(const fs::path& path) {
  std::ofstream filler(path, std::ios::binary);
  const std::string block(4096, 'x');
  while (freeBytes(path.parent_path()) > kReserve) filler << block << std::flush;
}

// Pages of a TIFF file as libtiff reads them; -1 when libtiff reports a fault.
int tiffPages(const fs::path& file) {
  int status = 0;
  const std::string info = run("tiffinfo " + file.string(), &status);
  if (status != 0 || info.find("Error") != std::string::npos) return -1;
  return static_cast<int>(countOf(info, "Image Width: 256 Image Length: 128"));
}

// Frames of a DICOM file as pydicom decodes its pixel data (which must hold
// exactly NumberOfFrames frames) and DCMTK dumps it; -1 when either fails.
int dicomFrames(const fs::path& file) {
  int status = 0;
  const std::string dump = run("dcmdump " + file.string(), &status);
  if (status != 0 || dump.find("E: ") != std::string::npos) return -1;
  const std::string frames =
      run("/usr/bin/python3 -c 'import sys,pydicom; a=pydicom.dcmread(sys.argv[1]).pixel_array; "
          "print(a.shape[0] if a.ndim == 3 else 1)' " +
              file.string(),
          &status);
  return status == 0 ? std::stoi(frames) : -1;
}

// The service binary on simulated cameras, and a client per camera.
class Service {
 public:
  explicit Service(const std::string& cameras, const std::string& fileSizeLimit = "",
                   ServiceProcess::Environment environment = {})
      : process_(fileSizeLimit.empty()
                     ? ServiceProcess(QORV_SERVICE_BINARY)
                     : ServiceProcess("/bin/sh", {"-c",
                                                  // A write past the limit fails
                                                  // (EFBIG) instead of killing.
                                                  "trap '' XFSZ; exec prlimit --fsize=" +
                                                      fileSizeLimit + " " + QORV_SERVICE_BINARY})) {
    const fs::path temp = disks->work / "temp";
    fs::create_directories(temp);
    environment.insert({{"QORV_SIM_CAMERAS", cameras}, {"TMPDIR", temp.string()}});
    process_.start(environment);
    up_ = process_.waitForLine("[MAIN] Press Ctrl-C to quit.");
  }

  bool up() const { return up_; }
  ServiceProcess& process() { return process_; }
  std::string console() const { return process_.text(Stream::kOut); }

  // A small region, a short exposure; trigger mode 1 takes a frame per
  // software trigger.
  void configure(uint16_t port, int triggerMode) {
    httplib::Client client("127.0.0.1", port);
    httplib::Result reply = client.Get("/v1/getConfiguration");
    // The server may print its line a moment before it listens.
    for (int attempt = 0; attempt < 10000 && !reply; ++attempt)
      reply = client.Get("/v1/getConfiguration");
    ASSERT_TRUE(reply);
    json config = json::parse(reply->body);
    config["roi"] = {{"x0", 1}, {"y0", 1}, {"x1", 256}, {"y1", 128}};
    config["exposure_time_s"] = 1e-4;
    config["trigger_mode"] = triggerMode;
    reply = client.Put("/v1/setConfiguration", config.dump(), "application/json");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
  }

  httplib::Result post(uint16_t port, const std::string& path, const httplib::Params& params = {}) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30);
    return client.Post(withQuery(path, params).c_str());
  }

  json getJson(uint16_t port, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    httplib::Result reply = client.Get(path.c_str());
    return reply && reply->status == 200 ? json::parse(reply->body) : json();
  }

  httplib::Result record(uint16_t port, const fs::path& file, const char* mode, int count) {
    return post(port, "/v1/record",
                {{"file", file.string()},
                 {"imgCount", std::to_string(count)},
                 {"recMode", std::string("\"") + mode + "\""}});
  }

  // Polls the recorded count until it reaches `count` (bounded).
  bool waitRecorded(uint16_t port, int count) {
    for (int i = 0; i < 20000; ++i) {
      if (getJson(port, "/v1/getRecordedImageCount").value("recorded", -1) >= count) return true;
    }
    return false;
  }

  bool waitStopped(uint16_t port) {
    for (int i = 0; i < 20000; ++i) {
      if (getJson(port, "/v1/isRecording") == json(false)) return true;
    }
    return false;
  }

  // Takes `count` frames one software trigger at a time.
  void trigger(uint16_t port, int count) {
    for (int i = 1; i <= count; ++i) {
      ASSERT_EQ(post(port, "/v1/trigger")->status, 200);
      ASSERT_TRUE(waitRecorded(port, i)) << i;
    }
  }

 private:
  ServiceProcess process_;
  bool up_ = false;
};

void expectCameraError(const httplib::Result& reply, int32_t code, const std::string& where) {
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503);
  const json body = json::parse(reply->body, nullptr, false);
  EXPECT_EQ(body.value("code", 0), code) << reply->body;
  EXPECT_EQ(body.value("where", ""), where) << reply->body;
}

// A write that fails part-way (here: past the process's file size limit,
// EFBIG, as a full disk gives ENOSPC) ends the record with the recorder's
// code in the next wait and on the console, and the multi-image file holds
// the images written before, closed properly.
TEST(RecordFilesTest, FailedWriteIsReportedAndKeepsTheImagesBefore) {
  struct Case {
    const char* mode;
    const char* file;
  };
  const Case cases[] = {
      {"multitif", "run.tif"}, {"multidicom", "run.dcm"}, {"qorvraw", "run.qorvraw"}};
  // Room for two frames and their headers, not three.
  Service service("mono16", std::to_string(2 * kFrameBytes + kFrameBytes / 2));
  ASSERT_TRUE(service.up()) << service.console();
  service.configure(8080, 0);
  for (const Case& c : cases) {
    const fs::path dir = disks->work / "limit" / c.mode;
    ASSERT_EQ(service.record(8080, dir / "run", c.mode, 5)->status, 200) << c.mode;
    ASSERT_TRUE(service.waitStopped(8080)) << c.mode;
    expectCameraError(service.post(8080, "/v1/waitForNewImage", {{"timeout", "10"}}),
                      kFileWriteCode, "waitForNewImage");
    expectCameraError(service.post(8080, "/v1/waitForFirstImage", {{"timeout", "10"}}),
                      kFileWriteCode, "waitForFirstImage");
    EXPECT_EQ(service.getJson(8080, "/v1/getRecordedImageCount"), json({{"recorded", 2}}));
    EXPECT_TRUE(service.process().waitForLine(
        "Record failed: qorv::CameraException (0x8000600b): Recorder: cannot write image file "
        "(File too large) \"" +
        (dir / c.file).string()))
        << service.console();

    const fs::path file = dir / c.file;
    if (std::string(c.mode) == "multitif") {
      EXPECT_EQ(tiffPages(file), 2);
    }
    if (std::string(c.mode) == "multidicom") {
      EXPECT_EQ(dicomFrames(file), 2);
      EXPECT_FALSE(fs::exists(dir / "run.dcm.frames"));
    }
    if (std::string(c.mode) == "qorvraw") {
      const std::string raw = readFile(file);
      ASSERT_EQ(raw.size(), 32 + 2 * kFrameBytes);
      EXPECT_EQ(raw[24], 2);  // the image count of the header
    }
    // The images before the failure are served from the file.
    httplib::Client client("127.0.0.1", 8080);
    const httplib::Result image =
        client.Get(withQuery("/v1/image", {{"index", "1"}, {"format", R"("Mono16")"}}).c_str());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200) << c.mode;
    EXPECT_EQ(image->body.size(), kFrameBytes) << c.mode;
  }
  service.process().sendSigint();
  EXPECT_EQ(service.process().waitExit(), 0);
}

// A name longer than the system allows is refused by the record itself,
// before anything is written.
TEST(RecordFilesTest, NameTooLongIsRefusedByTheRecord) {
  const fs::path dir = disks->work / "long";
  Service service("mono16");
  ASSERT_TRUE(service.up()) << service.console();
  service.configure(8080, 0);
  expectCameraError(service.record(8080, dir / std::string(300, 'a'), "tif", 2), kNameCode,
                    "record");
  EXPECT_TRUE(service.process().waitForLine("record() failed:qorv::CameraException (0x8000600a)"))
      << service.console();
  EXPECT_EQ(service.getJson(8080, "/v1/isRecording"), json(false));
  EXPECT_FALSE(fs::exists(dir));
  service.process().sendSigint();
  EXPECT_EQ(service.process().waitExit(), 0);
}

// A record keeps the disk's free-space reserve: a count above what fits is
// cut, one that does not fit at all is refused, and a disk that another
// writer fills during the record ends it before the last bytes go.
TEST(RecordFilesTest, RecordsKeepTheFreeSpaceReserve) {
  const fs::path disk = disks->work / "small";
  mountSmallDisk(disk);
  Service service("mono16");
  ASSERT_TRUE(service.up()) << service.console();
  service.configure(8080, 0);

  ASSERT_EQ(service.record(8080, disk / "cut" / "run", "tif", 1000)->status, 200);
  ASSERT_TRUE(service.waitStopped(8080));
  const int capacity = service.getJson(8080, "/v1/getRecorderBufferSize").value("buffSize", 0);
  EXPECT_GT(capacity, 10);
  EXPECT_LT(capacity, 1000);
  EXPECT_EQ(service.getJson(8080, "/v1/getRecordedImageCount"), json({{"recorded", capacity}}));
  EXPECT_TRUE(service.process().waitForLine("Not enough space for your application."));
  EXPECT_GE(freeBytes(disk), kReserve);

  // Another writer takes the space down to the reserve: nothing fits, and
  // the record is refused with the recorder's code.
  fillToReserve(disk / "filler");
  expectCameraError(service.record(8080, disk / "full" / "run", "multidicom", 10), kCountCode,
                    "record");
  EXPECT_FALSE(fs::exists(disk / "full" / "run.dcm.frames"));
  EXPECT_FALSE(fs::exists(disk / "full" / "run.dcm"));

  // Room again, and the other writer takes it during the record.
  fs::remove_all(disk / "cut");
  fs::remove(disk / "filler");
  service.configure(8080, 1);
  ASSERT_EQ(service.record(8080, disk / "late" / "run", "multidicom", 4)->status, 200);
  service.trigger(8080, 1);
  fillToReserve(disk / "filler");
  ASSERT_EQ(service.post(8080, "/v1/trigger")->status, 200);
  ASSERT_TRUE(service.waitStopped(8080));
  expectCameraError(service.post(8080, "/v1/waitForNewImage", {{"timeout", "10"}}),
                    kDiskReserveCode, "waitForNewImage");
  EXPECT_TRUE(service.process().waitForLine("free-space reserve")) << service.console();
  EXPECT_EQ(dicomFrames(disk / "late" / "run.dcm"), 1);
  service.process().sendSigint();
  EXPECT_EQ(service.process().waitExit(), 0);
  ::umount2(disk.c_str(), MNT_DETACH);
}

// Two cameras of one model record into scratch directories of their own:
// the second record leaves the first camera's files alone.
TEST(RecordFilesTest, TwoCamerasOfOneModelKeepTheirOwnScratchFiles) {
  Service service("mono16,mono16");
  ASSERT_TRUE(service.up()) << service.console();
  service.configure(8080, 0);
  service.configure(8081, 0);
  const fs::path root = disks->work / "temp" / "qorv_vram";
  for (uint16_t port : {8080, 8081}) {
    ASSERT_EQ(service
                  .post(port, "/v1/record",
                        {{"file", "qorv_vram"}, {"imgCount", "2"}, {"recMode", R"("tif")"}})
                  ->status,
              200);
    ASSERT_TRUE(service.waitStopped(port));
  }
  const fs::path first = root / "sim-mono16_1000000" / "image_000002.tif";
  const fs::path second = root / "sim-mono16_1000001" / "image_000002.tif";
  ASSERT_TRUE(fs::exists(first));
  ASSERT_TRUE(fs::exists(second));
  // Each camera's own noise: the images differ.
  EXPECT_NE(readFile(first), readFile(second));
  service.process().sendSigint();
  EXPECT_EQ(service.process().waitExit(), 0);
}

// Multi-image records of ten images on two cameras taking a frame per
// software trigger: a multi-frame DICOM file "scan.dcm" on 8080 with
// `scanFrames` taken, a multi-page TIFF "stack.tif" on 8081 with `stackPages`.
void recordScanAndStack(Service& service, const fs::path& dir, int scanFrames, int stackPages) {
  ASSERT_NO_FATAL_FAILURE(service.configure(8080, 1));
  ASSERT_NO_FATAL_FAILURE(service.configure(8081, 1));
  ASSERT_EQ(service.record(8080, dir / "scan", "multidicom", 10)->status, 200);
  ASSERT_EQ(service.record(8081, dir / "stack", "multitif", 10)->status, 200);
  ASSERT_NO_FATAL_FAILURE(service.trigger(8080, scanFrames));
  ASSERT_NO_FATAL_FAILURE(service.trigger(8081, stackPages));
}

class StopDuringRecordTest : public testing::TestWithParam<test::StopSignal> {};

INSTANTIATE_TEST_SUITE_P(Signals, StopDuringRecordTest, testing::ValuesIn(test::kStopSignals),
                         test::stopSignalName);

// Each stop signal during multi-image records finishes their files.
TEST_P(StopDuringRecordTest, MultiImageRecordsAreFinishedIntoValidFiles) {
  const fs::path dir = disks->work / (std::string("stop_") + GetParam().name);
  Service service("mono16,mono16");
  ASSERT_TRUE(service.up()) << service.console();
  ASSERT_NO_FATAL_FAILURE(recordScanAndStack(service, dir, 2, 3));
  service.process().sendSignal(GetParam().number);
  EXPECT_EQ(service.process().waitExit(), 0) << service.console();
  const std::vector<std::string> out = service.process().lines(Stream::kOut);
  const auto received =
      std::find(out.begin(), out.end(),
                std::string("[Main] ") + GetParam().name + " received - stopping servers...");
  EXPECT_LT(received, std::find(out.begin(), out.end(), "[MAIN] Cameras released."))
      << service.console();
  EXPECT_EQ(dicomFrames(dir / "scan.dcm"), 2);
  EXPECT_FALSE(fs::exists(dir / "scan.dcm.frames"));
  EXPECT_EQ(tiffPages(dir / "stack.tif"), 3);
}

// After a kill -9 the side file of a multi-frame DICOM record is itself a
// valid DICOM file of the frames so far. The next start turns it into the
// DICOM file and says so, on either camera bus (here the GenICam bus with no
// camera); when its listing is gone (a reboot empties the temporary
// directory), recording the name again does it first.
TEST(RecordFilesTest, KilledMultiDicomRecordIsRecovered) {
  const fs::path dir = disks->work / "killed";
  // A multi-page TIFF beside it keeps its complete pages.
  const auto recordAndKill = [&](int frames) {
    Service service("mono16,mono16");
    ASSERT_TRUE(service.up()) << service.console();
    ASSERT_NO_FATAL_FAILURE(recordScanAndStack(service, dir, frames, frames));
    ::kill(service.process().pid(), SIGKILL);
    EXPECT_EQ(service.process().waitExit(), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(dir / "scan.dcm.frames"));
    EXPECT_EQ(dicomFrames(dir / "scan.dcm.frames"), frames);
    EXPECT_EQ(tiffPages(dir / "stack.tif"), frames);
  };

  recordAndKill(3);
  EXPECT_FALSE(fs::exists(dir / "scan.dcm"));
  {
    Service service("", "",
                    {{"QORV_CAMERA_BUS", "genicam"}, {"QORV_GENICAM_DEVICES", "127.0.0.1"}});
    // Recovery comes before any camera is looked for, however long that takes.
    EXPECT_TRUE(service.process().waitForLine(
        "[REC] Recovered 3 images of an interrupted record into " + (dir / "scan.dcm").string()))
        << service.console();
    EXPECT_EQ(dicomFrames(dir / "scan.dcm"), 3);
    EXPECT_FALSE(fs::exists(dir / "scan.dcm.frames"));
    // It finds no camera, and ends with that status.
    EXPECT_EQ(service.process().waitExit(std::chrono::seconds(60)), 1) << service.console();
  }

  recordAndKill(2);
  fs::remove_all(disks->work / "temp" / ("qorv_spools_" + std::to_string(::geteuid())));
  Service service("mono16");
  ASSERT_TRUE(service.up()) << service.console();
  EXPECT_EQ(service.console().find("[REC]"), std::string::npos) << service.console();
  service.configure(8080, 1);
  ASSERT_EQ(service.record(8080, dir / "scan", "multidicom", 10)->status, 200);
  EXPECT_EQ(dicomFrames(dir / "scan.dcm"), 2);
  EXPECT_FALSE(fs::exists(dir / "scan.dcm.frames"));
  service.process().sendSigint();
  EXPECT_EQ(service.process().waitExit(), 0);
}

// A look-up table upload refused on a full disk leaves the table it
// would have replaced intact; a link planted at a table's name is replaced,
// not written through.
TEST(RecordFilesTest, LutUploadReplacesTheTableOnlyWhenWhole) {
  const fs::path work = disks->work / "lutwork";
  const fs::path lut = work / "lut";
  mountSmallDisk(lut);
  const fs::path before = fs::current_path();
  fs::current_path(work);  // the service keeps ./lut below its working directory
  Service service("mono16");
  fs::current_path(before);
  ASSERT_TRUE(service.up()) << service.console();
  httplib::Client client("127.0.0.1", 8080);
  const auto upload = [&](const std::string& name, const std::string& content) {
    return client.Post("/v1/uploadLut",
                       httplib::MultipartFormDataItems{{"lut", content, name, ""}});
  };
  const std::string good(768, '\x40');  // a valid binary 8-bit table
  ASSERT_EQ(upload("table.lt1", good)->status, 200);
  fillToReserve(lut / "filler");
  {
    std::ofstream rest(lut / "filler", std::ios::binary | std::ios::app);
    const std::string block(4096, 'x');
    while (rest << block << std::flush) {
    }
  }
  EXPECT_EQ(upload("table.lt1", std::string(64 * 1024, '\x10'))->status, 507);
  EXPECT_EQ(readFile(lut / "table.lt1"), good);
  EXPECT_EQ(
      service.post(8080, "/v1/loadLut", {{"format", R"("BGR8")"}, {"lutFile", R"("table.lt1")"}})
          ->status,
      200);
  fs::remove(lut / "filler");

  const fs::path target = disks->work / "outside_table";
  std::ofstream(target) << "untouched";
  fs::create_symlink(target, lut / "planted.lt1");
  EXPECT_EQ(upload("planted.lt1", good)->status, 200);
  EXPECT_EQ(readFile(target), "untouched");
  EXPECT_FALSE(fs::is_symlink(lut / "planted.lt1"));
  EXPECT_EQ(readFile(lut / "planted.lt1"), good);
  service.process().sendSigint();
  EXPECT_EQ(service.process().waitExit(), 0);
  ::umount2(lut.c_str(), MNT_DETACH);
}

// Uploads stay within the quota of ./lut (a table replaced by its name is
// not counted twice) and never take the disk into the records' reserve: 413
// and 507 with the reason, nothing written.
TEST(RecordFilesTest, LutUploadsKeepTheirQuotaAndTheDiskReserve) {
  const fs::path work = disks->work / "lutquota";
  const fs::path lut = work / "lut";
  fs::create_directories(lut);
  const fs::path before = fs::current_path();
  fs::current_path(work);
  Service service("mono16");
  fs::current_path(before);
  ASSERT_TRUE(service.up()) << service.console();
  httplib::Client client("127.0.0.1", 8080);
  const auto upload = [&](const std::string& name, size_t bytes) {
    return client.Post("/v1/uploadLut", httplib::MultipartFormDataItems{
                                            {"lut", std::string(bytes, '\x40'), name, ""}});
  };
  const auto expectRefused = [](const httplib::Result& reply, int status) {
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, status) << reply->body;
    EXPECT_TRUE(json::parse(reply->body, nullptr, false).contains("error")) << reply->body;
  };
  constexpr size_t kTable = size_t{4} << 20;
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(upload("t" + std::to_string(i) + ".lt1", kTable)->status, 200) << i;
  expectRefused(upload("t4.lt1", kTable), 413);
  EXPECT_FALSE(fs::exists(lut / "t4.lt1"));
  EXPECT_EQ(upload("t0.lt1", kTable)->status, 200);  // replaces, within the quota
  EXPECT_TRUE(service.process().waitForLine("Upload refused (413): "));
  for (int i = 0; i < 4; ++i) fs::remove(lut / ("t" + std::to_string(i) + ".lt1"));

  // A small disk: 3.5 MiB fit its space but not beside its 1 MiB reserve.
  mountSmallDisk(lut);
  expectRefused(upload("big.lt1", kSmallDisk - kReserve / 2), 507);
  EXPECT_FALSE(fs::exists(lut / "big.lt1"));
  EXPECT_EQ(upload("small.lt1", 768)->status, 200);
  service.process().sendSigint();
  EXPECT_EQ(service.process().waitExit(), 0);
  ::umount2(lut.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace qorv
