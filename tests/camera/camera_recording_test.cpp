// Recording on the simulated cameras: the conditions of the record modes, the
// sizing lines, stop and trigger, the waits, and a wait that outlives the
// recorder a new record replaces.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>

#include "camera/camera.h"
#include "camera_core_fixture.h"
#include "control/camera_control.h"
#include "platform/sim/sim_control.h"
#include "support/camera_failure.h"
#include "support/camera_refusal.h"
#include "support/temporary_directory.h"

using qorv::Camera;
using qorv::CameraControl;
using qorv::Image;
using qorv::LastError;
using qorv::RecordMode;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// A NaN timeout stands for a wait with no time limit; each test that passes it relies on the wait
// ending by itself, through a finished record or a trigger.
constexpr double kNoLimit = std::numeric_limits<double>::quiet_NaN();
// Trigger mode under which the camera takes a frame only when trigger() is called, so a test
// decides when each image appears.
constexpr uint16_t kSoftwareTrigger = 1;

// Adds openQuick to the core fixture; every test here records on the same small, fast mono16
// setup.
class CameraRecordingTest : public CameraCoreTest {
 protected:
  // Small frames with a short exposure, so records are quick; optionally
  // frames only on a software trigger.
  Camera& openQuick(uint16_t triggerMode = 0) {
    Camera& camera = open("mono16");
    qorv::Configuration config;
    // A 256 x 256 region of 16-bit pixels makes each frame 128 KiB, the size the sizing test
    // divides its memory by.
    config.roi = {1, 1, 256, 256};
    config.exposure_time_s = 1e-4;
    config.trigger_mode = triggerMode;
    camera.setConfiguration(config);
    return camera;
  }
};

// ASSERT_TRUE inside this helper leaves only the helper, so a missing failure is reported and the
// calling test goes on.
void expectFailure(const std::function<void()>& call, uint32_t code, const std::string& what) {
  auto failure = cameraFailure(call);
  ASSERT_TRUE(failure) << what;
  EXPECT_EQ(failure->code(), code) << what;
}

// One camera serves every case: a memory record needs at least 4 images, tif and dicom need a
// path, sequence and ring buffer refuse one, zero images and a camera-memory segment on a camera
// without memory are invalid arguments.
TEST_F(CameraRecordingTest, EachModeChecksItsConditions) {
  Camera& camera = openQuick();
  const qorv::test::TemporaryDirectory directory("qorv_rec_test");
  const std::filesystem::path file = directory / "a";
  struct Case {
    const char* name;
    uint32_t count;
    RecordMode mode;
    std::filesystem::path path;
    uint32_t code;  // 0: records
  };
  const Case cases[] = {
      {"ring buffer of 3", 3, RecordMode::ring_buffer, {}, qorv::kErrNoMemory},
      {"ring buffer of 4", 4, RecordMode::ring_buffer, {}, 0},
      {"fifo of 3", 3, RecordMode::fifo, {}, qorv::kErrNoMemory},
      {"fifo of 4", 4, RecordMode::fifo, {}, 0},
      {"tif without path", 2, RecordMode::tif, {}, qorv::kErrFilePath},
      {"dicom without path", 2, RecordMode::dicom, {}, qorv::kErrFilePath},
      {"sequence with path", 2, RecordMode::sequence, file, qorv::kErrFilePath},
      {"ring buffer with path", 4, RecordMode::ring_buffer, file, qorv::kErrFilePath},
      {"no images", 0, RecordMode::sequence_non_blocking, {}, qorv::kErrInvalidArgument},
      {"camera memory on a camera without",
       4,
       RecordMode::camram_segment,
       {},
       qorv::kErrInvalidArgument},
  };
  for (const Case& c : cases) {
    if (c.code == 0) {
      EXPECT_NO_THROW(camera.record(c.count, c.mode, c.path, 0)) << c.name;
      EXPECT_TRUE(camera.isRecording()) << c.name;
      // Stopping after each accepted case leaves the camera idle, so the next case's result comes
      // from its own conditions and not from a running record.
      camera.stop();
      EXPECT_FALSE(camera.isRecording()) << c.name;
    } else {
      expectFailure([&] { camera.record(c.count, c.mode, c.path, 0); }, c.code, c.name);
    }
  }
  // The camera-memory ring takes a different check from the segment mode above: it fails with its
  // own core message instead of an invalid argument.
  auto noCamRam = cameraFailure([&] { camera.record(4, RecordMode::camram_ring, {}, 0); });
  ASSERT_TRUE(noCamRam);
  EXPECT_EQ(noCamRam->what(), coreMessage("Camera does not support CamRam!"));
}

TEST_F(CameraRecordingTest, SizingLinesCompareTheRequestWithTheCapacity) {
  // 75 MiB of host memory holds 600 frames of 256 x 256 16-bit pixels.
  ASSERT_EQ(setenv("QORV_SIM_RAM_MB", "75", 1), 0);
  // With a software trigger no frame arrives, so only the sizing decision of each record is
  // observed.
  Camera& camera = openQuick(kSoftwareTrigger);
  struct Case {
    uint32_t requested;
    uint32_t recorded;
    std::string lines;
  };
  // Capacity is 600 and half of it is 300: requests above 600 are cut to 600 with two lines, 301
  // to 600 keep their count with one warning, and exactly 300 prints nothing, so the warning is
  // for strictly more than half.
  const Case cases[] = {
      {1000, 600,
       "Not enough space for your application.\n"
       "Reqired number of images get adapted to max possible.\n"},
      {601, 600,
       "Not enough space for your application.\n"
       "Reqired number of images get adapted to max possible.\n"},
      {400, 400, "You are above 50% of available space.\n"},
      {301, 301, "You are above 50% of available space.\n"},
      {300, 300, ""},
  };
  for (const Case& c : cases) {
    CaptureStdout();
    camera.record(c.requested, RecordMode::sequence_non_blocking, {}, 0);
    EXPECT_EQ(GetCapturedStdout(), c.lines) << c.requested;
    EXPECT_EQ(camera.getRecorderBufferSize(), c.recorded) << c.requested;
    camera.stop();
  }
  // Removes the 75 MiB limit so later tests in the process do not inherit it.
  unsetenv("QORV_SIM_RAM_MB");
}

// The sequence mode blocks inside record until all 5 images are taken, so right after it the
// record is over and both counters read 5.
TEST_F(CameraRecordingTest, SequenceReturnsWhenTheRecordHasEnded) {
  Camera& camera = openQuick();
  EXPECT_EQ(camera.getRecordedImageCount(), 0u);
  EXPECT_EQ(camera.getRecorderBufferSize(), 0u);
  camera.record(5, RecordMode::sequence, {}, 0);
  EXPECT_FALSE(camera.isRecording());
  EXPECT_EQ(camera.getRecordedImageCount(), 5u);
  EXPECT_EQ(camera.getRecorderBufferSize(), 5u);
  camera.waitForNewImage(false, kNoLimit);  // the record ended: returns at once
}

// Before any record, both waits fail with the no-recorder code, and the message names the
// operation that was called.
TEST_F(CameraRecordingTest, WaitsNeedARecorder) {
  Camera& camera = openQuick();
  for (const std::string operation : {"waitForFirstImage", "waitForNewImage"}) {
    auto failure = cameraFailure([&] {
      if (operation == "waitForFirstImage")
        camera.waitForFirstImage(true, 0.1);
      else
        camera.waitForNewImage(true, 0.1);
    });
    ASSERT_TRUE(failure) << operation;
    EXPECT_EQ(failure->code(), qorv::kErrNoRecorder);
    EXPECT_EQ(failure->what(),
              coreMessage("Camera has no recorder yet. Call \"record(...)\" before \"" + operation +
                          "(...)\""));
  }
}

TEST_F(CameraRecordingTest, WaitsTimeOutWithoutImagesAndReturnOnATrigger) {
  Camera& camera = openQuick(kSoftwareTrigger);
  EXPECT_FALSE(camera.trigger());  // no recorder yet
  // Ten images are allowed but none come until trigger() is called, so the waits below can only
  // time out.
  camera.record(10, RecordMode::sequence_non_blocking, {}, 0);

  // Both delay settings are tried; each pass makes two waits of 0.2 s.
  for (bool delay : {true, false}) {
    const auto start = std::chrono::steady_clock::now();
    expectFailure([&] { camera.waitForFirstImage(delay, 0.2); }, qorv::kErrTimeout, "first");
    expectFailure([&] { camera.waitForNewImage(delay, 0.2); }, qorv::kErrTimeout, "new");
    // At least 400 ms elapsed per pass shows each wait ran its full timeout instead of failing
    // early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  }

  // The wait runs on another thread before the trigger; get() rethrows anything the wait threw,
  // failing the test.
  auto first = std::async(std::launch::async, [&] { camera.waitForFirstImage(true, kNoLimit); });
  EXPECT_TRUE(camera.trigger());
  first.get();
  EXPECT_EQ(camera.getRecordedImageCount(), 1u);

  // New is newer than the image fetched last.
  Image image;
  // Fetching image 0 marks recorder image 1 as seen, so a new-image wait now needs a second frame
  // and times out until the next trigger.
  camera.image(image, 0, qorv::DataFormat::Mono16, nullptr);
  EXPECT_EQ(image.recorderImageNumber(), 1u);
  expectFailure([&] { camera.waitForNewImage(true, 0.1); }, qorv::kErrTimeout, "nothing new");
  auto next = std::async(std::launch::async, [&] { camera.waitForNewImage(true, kNoLimit); });
  EXPECT_TRUE(camera.trigger());
  next.get();
  EXPECT_EQ(camera.getRecordedImageCount(), 2u);

  camera.stop();
  EXPECT_FALSE(camera.trigger());  // not recording
}

// Sub-mode 3 is a FIFO only for a memory recorder: for a file recorder it is
// the raw file format, whose images stay until replaced like any other.
TEST_F(CameraRecordingTest, ARawFileRecordWaitsForANewImageLikeAnyOther) {
  Camera& camera = openQuick(kSoftwareTrigger);
  const qorv::test::TemporaryDirectory directory("qorv_rec_test");
  const std::filesystem::path file = directory / "raw";
  // The raw file mode uses the sub-mode that is a FIFO for memory recorders; here it must behave
  // like any file record.
  camera.record(10, RecordMode::qorvraw, file, 0);
  ASSERT_TRUE(camera.trigger());
  camera.waitForFirstImage(true, 10);
  Image image;
  camera.image(image, 0, qorv::DataFormat::Mono16, nullptr);
  // The fetched image is not consumed, so with nothing newer the wait times out.
  expectFailure([&] { camera.waitForNewImage(true, 0.1); }, qorv::kErrTimeout, "nothing new");
  camera.stop();
}

// In free-running mode trigger() answers false even during a record.
TEST_F(CameraRecordingTest, FreeRunningCameraTakesNoSoftwareTrigger) {
  Camera& camera = openQuick();
  camera.record(4, RecordMode::ring_buffer, {}, 0);
  EXPECT_FALSE(camera.trigger());
  camera.stop();
}

// A wait holds the recorder it started on; a new record replaces the camera's recorder but must
// not delete the one still in use.
TEST_F(CameraRecordingTest, WaitKeepsTheRecorderThatARecordReplaces) {
  Camera& camera = openQuick(kSoftwareTrigger);
  camera.record(4, RecordMode::ring_buffer, {}, 0);
  camera.stop();  // without an image: a first-image wait polls until its timeout
  // Counts start here so rec_get_status shows the wait is polling and rec_delete counts only the
  // replacement.
  qorv::platform::resetCallCounts();
  auto waiting = std::async(std::launch::async, [&] {
    return cameraFailure([&] { camera.waitForFirstImage(false, 1.0); });
  });
  while (qorv::platform::callCount("rec_get_status") == 0) std::this_thread::yield();

  camera.record(4, RecordMode::ring_buffer, {}, 0);
  EXPECT_EQ(qorv::platform::callCount("rec_delete"), 0u);  // the wait still holds the old one
  // The old recorder is deleted only once the wait has timed out and released it.
  auto failure = waiting.get();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), qorv::kErrTimeout);  // not an invalid recorder handle
  EXPECT_EQ(qorv::platform::callCount("rec_delete"), 1u);
  camera.stop();
}

// The control facade turns core failures into a false return, one printed line and a stored last
// error naming the operation.
TEST_F(CameraRecordingTest, FacadeReportsRecordAndStopFailuresAndUnlockedTrigger) {
  attach({"mono16"});
  CameraControl control(kAnyInterface, qorv::kAnyCameraNumber);
  CaptureStdout();
  // Three images is below the memory-record minimum of 4, so record fails with the no-memory code.
  EXPECT_FALSE(control.record(3, RecordMode::ring_buffer, {}, 0));
  const std::string recordLine = GetCapturedStdout();
  EXPECT_EQ(recordLine.rfind("record() failed:qorv::CameraException", 0), 0u) << recordLine;
  EXPECT_EQ(control.takeLastError(),
            (LastError{static_cast<int32_t>(qorv::kErrNoMemory), "record"}));

  ASSERT_TRUE(control.record(4, RecordMode::ring_buffer, {}, 0));
  qorv::platform::injectFault("rec_stop", static_cast<int32_t>(0x80002002));
  CaptureStdout();
  EXPECT_FALSE(control.stop());
  EXPECT_EQ(GetCapturedStdout(),
            std::string("stop() failed:") + qorv::CameraException(0x80002002).what() + "\n");
  EXPECT_EQ(control.takeLastError(), (LastError{static_cast<int32_t>(0x80002002), "stop"}));
  // The retried stop succeeds, so the injected fault hit only the first call; the buffer still
  // reports 4 afterwards.
  EXPECT_TRUE(control.stop());
  EXPECT_EQ(control.trigger(), false);
  EXPECT_EQ(control.getRecorderBufferSize(), 4u);

  // Without an open camera trigger answers the value false.
  qorv::platform::injectFault("tq5_open_camera", static_cast<int32_t>(0x80002003), 9);
  CaptureStdout();
  EXPECT_FALSE(control.reopen());
  GetCapturedStdout();
  // With no camera, trigger gives an engaged optional holding false, while the other two calls
  // only evaluate false.
  EXPECT_EQ(control.trigger(), std::optional<bool>(false));
  EXPECT_FALSE(control.getRecordedImageCount());
  EXPECT_FALSE(control.waitForNewImage(true, 0.05));
}

}  // namespace
