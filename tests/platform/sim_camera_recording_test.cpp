// The simulated camera's side of a recording (sim_camera.h): recording state
// and generations, software and external triggers, waits that end with the
// recording, the recorder's exposure control, snapshots, and concurrent use.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

#include "platform/error_codes.h"
#include "platform/sim/sim_camera.h"
#include "platform/sim/sim_control.h"
#include "platform/tq5_cam.h"
#include "sim_camera_fixture.h"

namespace {

using namespace qorv::platform;
using namespace qorv::platform::sim;
using namespace std::chrono_literals;
using Clock = SimCamera::Clock;

// A deadline this far off means a wait can only end through a trigger, a stop or a close; a test
// that hangs this long shows that the expected wake-up never came.
constexpr auto kLongWait = 30s;  // never reached when the behaviour is right

// Fixture for tests that need one camera already recording. After open(), the test body can use
// camera_, sim_ and generation_.
class RecordingTest : public SimCameraTest {
 protected:
  // The trigger mode is set and the camera armed before beginRecording, because an unarmed camera
  // refuses to record (see RecordingNeedsAnArmedCamera). An ASSERT in this void helper returns
  // only from the helper, so the calling test goes on after a failure here.
  void open(const char* model, uint16_t triggerMode) {
    camera_ = openModel(model);
    sim_ = findCamera(camera_);
    ASSERT_NE(sim_, nullptr);
    ASSERT_EQ(tq5_set_trigger_mode(camera_, triggerMode), 0);
    ASSERT_EQ(tq5_arm(camera_), 0);
    ASSERT_EQ(sim_->beginRecording(&generation_), 0);
  }

  // The out-value starts at 99, so a call that never writes it cannot pass for the expected 0 or
  // 1. The result is the count that tq5_force_trigger reports as taken.
  uint16_t forceTrigger() {
    uint16_t triggered = 99;
    EXPECT_EQ(tq5_force_trigger(camera_, &triggered), 0);
    return triggered;
  }

  TQ5_CAMERA camera_ = nullptr;
  std::shared_ptr<SimCamera> sim_;
  uint64_t generation_ = 0;
};

TEST_F(SimCameraTest, FindCameraKnowsOnlyOpenHandles) {
  attach({"mono8", "color"});
  TQ5_CAMERA color = openFirst();
  TQ5_CAMERA mono = openFirst();
  ASSERT_NE(findCamera(mono), nullptr);
  EXPECT_EQ(findCamera(mono)->position(), 0);
  EXPECT_EQ(findCamera(color)->position(), 1);
  EXPECT_EQ(findCamera(color)->serial(), 2000001u);
  // Both null and a pointer value that open never returned give nullptr.
  EXPECT_EQ(findCamera(nullptr), nullptr);
  EXPECT_EQ(findCamera(reinterpret_cast<TQ5_CAMERA>(0x1234)), nullptr);
  ASSERT_EQ(tq5_close_camera(mono), 0);
  // After close, the same handle value is no longer found, while the other camera's handle still
  // is.
  EXPECT_EQ(findCamera(mono), nullptr);
}

TEST_F(RecordingTest, RecordingStateFollowsTheRecorderAndStopsIt) {
  open("mono16", 0);
  uint16_t state = 0;
  ASSERT_EQ(tq5_get_recording_state(camera_, &state), 0);
  EXPECT_EQ(state, 1);
  uint64_t other = 0;
  // A second beginRecording while one is running is refused with kErrBusyRecording, and the first
  // generation keeps running.
  EXPECT_EQ(sim_->beginRecording(&other), kErrBusyRecording);
  EXPECT_TRUE(sim_->isRecording(generation_));
  // A waiting acquisition thread learns at once that the camera stopped.
  auto waiter = std::async(std::launch::async,
                           [&] { return sim_->sleepUntil(generation_, Clock::now() + kLongWait); });
  // Setting the state to 0 through the C API ends the generation the recorder began. sleepUntil
  // then returns Stopped instead of waiting out kLongWait.
  ASSERT_EQ(tq5_set_recording_state(camera_, 0), 0);
  EXPECT_EQ(waiter.get(), WaitResult::Stopped);
  EXPECT_FALSE(sim_->isRecording(generation_));
  ASSERT_EQ(tq5_get_recording_state(camera_, &state), 0);
  EXPECT_EQ(state, 0);
  // A new recording has a new generation; the old one stays ended.
  ASSERT_EQ(sim_->beginRecording(&other), 0);
  EXPECT_GT(other, generation_);
  EXPECT_FALSE(sim_->isRecording(generation_));
  // endRecording with a generation that is no longer current is ignored, so a late call from an
  // older recording cannot end the newer one.
  sim_->endRecording(generation_);  // stale: changes nothing
  EXPECT_TRUE(sim_->isRecording(other));
  sim_->endRecording(other);
  EXPECT_FALSE(sim_->isRecording(other));
}

TEST_F(RecordingTest, AutoTriggerNeedsNoTrigger) {
  open("color", 0);
  // In trigger mode 0 the wait returns Ready even with a deadline of now, so nothing is waited
  // for.
  EXPECT_EQ(sim_->waitForTrigger(generation_, Clock::now()), WaitResult::Ready);
  EXPECT_EQ(forceTrigger(), 0);  // a software trigger is not taken in auto mode
}

TEST_F(RecordingTest, SoftwareTriggerReleasesOneFrameEach) {
  open("mono16", 1);
  // In mode 1 each forced trigger is counted. The two triggers here release exactly two waits, and
  // the third wait times out.
  EXPECT_EQ(forceTrigger(), 1);
  EXPECT_EQ(forceTrigger(), 1);
  EXPECT_EQ(sim_->waitForTrigger(generation_, Clock::now() + kLongWait), WaitResult::Ready);
  EXPECT_EQ(sim_->waitForTrigger(generation_, Clock::now() + kLongWait), WaitResult::Ready);
  // Nothing triggers by itself.
  EXPECT_EQ(sim_->waitForTrigger(generation_, Clock::now() + 20ms), WaitResult::TimedOut);
  fireExternalTrigger(0);  // the external line is not listened to in this mode
  EXPECT_EQ(sim_->waitForTrigger(generation_, Clock::now() + 20ms), WaitResult::TimedOut);
  // A trigger from another thread wakes a waiting acquisition thread.
  auto waiter = std::async(std::launch::async, [&] {
    return sim_->waitForTrigger(generation_, Clock::now() + kLongWait);
  });
  EXPECT_EQ(forceTrigger(), 1);
  EXPECT_EQ(waiter.get(), WaitResult::Ready);
  sim_->endRecording(generation_);
  // Once the generation has ended, a forced trigger reports 0 taken.
  EXPECT_EQ(forceTrigger(), 0);  // not recording
}

TEST_F(RecordingTest, ExternalTriggerFiresOnlyWhenTheLineFires) {
  open("camram", 2);
  EXPECT_EQ(sim_->waitForTrigger(generation_, Clock::now() + 20ms), WaitResult::TimedOut);
  EXPECT_EQ(forceTrigger(), 0);
  auto waiter = std::async(std::launch::async, [&] {
    return sim_->waitForTrigger(generation_, Clock::now() + kLongWait);
  });
  fireExternalTrigger(0);
  EXPECT_EQ(waiter.get(), WaitResult::Ready);
  fireExternalTrigger(7);  // no camera there: ignored
}

TEST_F(RecordingTest, ClosingTheCameraEndsWaitsAndKeepsTheObjectUsable) {
  open("mono8", 1);
  auto waiter = std::async(std::launch::async, [&] {
    return sim_->waitForTrigger(generation_, Clock::now() + kLongWait);
  });
  // Closing through the C API ends a pending waitForTrigger with Stopped. The shared_ptr in sim_
  // keeps the object alive, so snapshot still answers, while beginRecording and setExposureSeconds
  // report kErrInvalidHandle.
  ASSERT_EQ(tq5_close_camera(camera_), 0);
  EXPECT_EQ(waiter.get(), WaitResult::Stopped);
  EXPECT_EQ(sim_->snapshot().serial, 3000000u);
  uint64_t generation = 0;
  EXPECT_EQ(sim_->beginRecording(&generation), kErrInvalidHandle);
  EXPECT_EQ(sim_->setExposureSeconds(0.02), kErrInvalidHandle);
}

TEST_F(RecordingTest, RecorderSetsExposureWithinTheLimitsWhileRecording) {
  open("mono16", 0);
  // 0.02 s is stored as count 20000 in base 1, the same value a C-API caller reads back.
  ASSERT_EQ(sim_->setExposureSeconds(0.02), 0);
  uint32_t delay, exposure;
  uint16_t delayBase, exposureBase;
  ASSERT_EQ(tq5_get_delay_exposure(camera_, &delay, &exposure, &delayBase, &exposureBase), 0);
  EXPECT_EQ(exposure, 20000u);
  EXPECT_EQ(exposureBase, 1);
  EXPECT_DOUBLE_EQ(sim_->snapshot().exposureS, 0.02);
  // Values above the limit, negative values, NaN and 9 us (below the model's 10 us minimum) are
  // all refused with kErrExposureRange. Each refusal leaves the stored 0.02 s in place.
  EXPECT_EQ(sim_->setExposureSeconds(10.5), kErrExposureRange);
  EXPECT_EQ(sim_->setExposureSeconds(-1), kErrExposureRange);
  EXPECT_EQ(sim_->setExposureSeconds(std::nan("")), kErrExposureRange);
  EXPECT_EQ(sim_->setExposureSeconds(0.000009), kErrExposureRange);
  EXPECT_DOUBLE_EQ(sim_->snapshot().exposureS, 0.02);
}

TEST_F(SimCameraTest, RecordingNeedsAnArmedCamera) {
  TQ5_CAMERA camera = openModel("color");
  auto sim = findCamera(camera);
  ASSERT_EQ(tq5_set_roi(camera, 1, 1, 960, 600), 0);
  uint64_t generation = 0;
  // The ROI has been set but the camera is not armed yet, so recording is refused. After binning
  // is set and the camera is armed, the same call succeeds.
  EXPECT_EQ(sim->beginRecording(&generation), kErrNotArmed);
  ASSERT_EQ(tq5_set_binning(camera, 2, 2), 0);
  ASSERT_EQ(tq5_arm(camera), 0);
  EXPECT_EQ(sim->beginRecording(&generation), 0);
}

TEST_F(SimCameraTest, SnapshotDescribesEachModelsPixels) {
  struct Case {
    const char* model;
    uint16_t width, height, depth;
    bool rawBytes, color;
    uint16_t phase;
    uint32_t serial;
  } cases[] = {
      {"mono16", 2048, 2048, 16, false, false, 0, 1000000},
      {"color", 1920, 1200, 12, false, true, 1, 2000000},
      {"mono8", 1280, 1024, 8, true, false, 0, 3000000},
      {"camram", 1008, 1008, 12, false, false, 0, 3000000000u},
  };
  // Each model is opened on its own. Besides its pixel format and serial, it must start with 0.01
  // s exposure, no delay, trigger mode 0 and no recording.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    TQ5_CAMERA camera = openModel(c.model);
    AcquisitionSnapshot s = findCamera(camera)->snapshot();
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.bitDepth, c.depth);
    EXPECT_EQ(s.rawBytes, c.rawBytes);
    EXPECT_EQ(s.color, c.color);
    EXPECT_EQ(s.bayerPhase, c.phase);
    EXPECT_EQ(s.serial, c.serial);
    EXPECT_DOUBLE_EQ(s.exposureS, 0.01);
    EXPECT_EQ(s.delayS, 0.0);
    EXPECT_EQ(s.triggerMode, 0);
    EXPECT_FALSE(s.recording);
  }
}

// Queries and setters from several threads, as HTTP workers and an
// acquisition thread use one camera: every snapshot shows one of the values set.
TEST_F(SimCameraTest, ConcurrentCallsSeeConsistentState) {
  TQ5_CAMERA camera = openModel("mono16");
  auto sim = findCamera(camera);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  // The exposure at the start and every exposure the writers set.
  const std::array<double, 5> kWritten = {0.01, 0.02, 0.03, 0.04, 0.05};
  // Each pass adds one writer and one reader, so four threads share the camera. Writer 0
  // alternates 20000 us (0.02 s) with 0.04 s. Writer 1 alternates 30000 us (0.03 s) with 0.05 s.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        uint32_t count = t == 0 ? 20000 : 30000;
        if (tq5_set_delay_exposure(camera, 0, count, 0, 1) != 0) ++bad;
        if (sim->setExposureSeconds(t == 0 ? 0.04 : 0.05) != 0) ++bad;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // A count in microseconds becomes seconds with rounding: 30000 us
        // reads 0.030000000000000002 s.
        const double e = sim->snapshot().exposureS;
        // A snapshot exposure that matches none of the values ever written, within 1e-12, would
        // show a torn or half-applied update.
        if (std::none_of(kWritten.begin(), kWritten.end(),
                         [e](double w) { return std::abs(e - w) < 1e-12; }))
          ++bad;
        uint16_t x0, y0, x1, y1;
        if (tq5_get_roi(camera, &x0, &y0, &x1, &y1) != 0) ++bad;
      }
    });
  }
  // All threads are joined before bad is read, so every increment is counted.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
