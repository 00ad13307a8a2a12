// Hardware signal lines of the camera core on the simulated models: which
// signal an output selects, the rolling-shutter timing rule, and the cameras
// and moments that refuse a change.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "camera/camera.h"
#include "camera_core_fixture.h"
#include "camera_test_peer.h"
#include "platform/sim/sim_control.h"
#include "support/camera_refusal.h"

using qorv::BusySignalType;
using qorv::Camera;
using qorv::EdgePolarity;
using qorv::ExposSignalType;
using qorv::LevelPolarity;
using qorv::RecordMode;
using qorv::SignalTiming;

namespace {

// Adds a direct read of a signal line through the camera's platform handle, so tests see what was
// written to the line and not what Camera reports.
class CameraSignalsTest : public CameraCoreTest {
 protected:
  SignalSetting signal(uint16_t index) {
    SignalSetting s{};
    s.wSize = sizeof s;
    // A failed read is reported with EXPECT and still returns the zeroed setting.
    EXPECT_EQ(tq5_get_signal(qorv::CameraTestPeer::handle(*camera_), index, &s), 0);
    return s;
  }
};

// On the busy line index 2, "Status Armed" is signal 2 and low level is polarity 2; on the
// exposure line index 3, last-line timing writes 3 into the first parameter.
TEST_F(CameraSignalsTest, OutputSelectsTheOfferedSignalAndRollingShutterTiming) {
  Camera& camera = open("mono16");
  EXPECT_TRUE(camera.configureHWIO_3_statusBusy(true, LevelPolarity::low_level,
                                                BusySignalType::status_armed));
  SignalSetting busy = signal(2);
  EXPECT_EQ(busy.wSelected, 2);  // "Status Armed" is the line's third signal
  EXPECT_EQ(busy.wEnabled, 1);
  EXPECT_EQ(busy.wPolarity, 2);

  EXPECT_TRUE(camera.configureHWIO_4_statusExpos(
      true, LevelPolarity::high_level, ExposSignalType::status_expos, SignalTiming::last_line));
  SignalSetting expos = signal(3);
  EXPECT_EQ(expos.wSelected, 0);
  EXPECT_EQ(expos.dwParameter[0], 3u);

  // The camera is armed again: a record could start at once.
  EXPECT_EQ(tq5_set_recording_state(qorv::CameraTestPeer::handle(camera), 1), 0);
}

// A signal type the line does not offer returns false: selection and timing parameters keep their
// old values, while enabled and polarity change.
TEST_F(CameraSignalsTest, SignalTypeTheLineLacksKeepsSelectionAndIgnoresTiming) {
  Camera& camera = open("mono16");
  ASSERT_TRUE(camera.configureHWIO_4_statusExpos(
      true, LevelPolarity::high_level, ExposSignalType::status_line, SignalTiming::undefined));
  const SignalSetting before = signal(3);
  ASSERT_EQ(before.wSelected, 1);

  // The rolling-shutter camera's exposure line offers no "Status Armed".
  EXPECT_FALSE(camera.configureHWIO_4_statusExpos(
      false, LevelPolarity::low_level, ExposSignalType::status_armed, SignalTiming::first_line));
  const SignalSetting after = signal(3);
  EXPECT_EQ(after.wSelected, 1);
  // The first-line timing asked for was not applied to the parameters.
  EXPECT_EQ(std::memcmp(after.dwParameter, before.dwParameter, sizeof after.dwParameter), 0);
  EXPECT_EQ(after.wEnabled, 0);  // enabled and polarity are still written
  EXPECT_EQ(after.wPolarity, 2);
}

// mono16 refuses timing for a type other than status_expos, and camram refuses timing because it
// is not rolling shutter; each refusal must leave the whole line byte for byte as it was.
TEST_F(CameraSignalsTest, TimingRefusalsLeaveTheLineUnchanged) {
  struct Case {
    const char* model;
    ExposSignalType type;
    const char* message;
  } cases[] = {
      {"mono16", ExposSignalType::status_line,
       "Signal Timing only supported for signal type status_expos!"},
      {"camram", ExposSignalType::status_expos,
       "Signal Timing only supported for rolling shutter!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Camera& camera = open(c.model);
    const SignalSetting before = signal(3);
    expectCameraRefusal(
        [&] {
          camera.configureHWIO_4_statusExpos(false, LevelPolarity::low_level, c.type,
                                             SignalTiming::first_line);
        },
        c.message, qorv::kErrSignalNotSupported);
    const SignalSetting after = signal(3);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    // The fixture's teardown runs after each case, before the next model is opened.
    TearDown();
  }
}

// Falling edge is written as polarity 8 and low level as 2; the colour camera takes input settings
// although it refuses both output lines below.
TEST_F(CameraSignalsTest, InputsTakeTheirPolarity) {
  Camera& camera = open("color");
  camera.configureHWIO_1_exposureTrigger(false, EdgePolarity::falling_edge);
  camera.configureHWIO_2_acquireEnable(true, LevelPolarity::low_level);
  EXPECT_EQ(signal(0).wEnabled, 0);
  EXPECT_EQ(signal(0).wPolarity, 8);
  EXPECT_EQ(signal(1).wEnabled, 1);
  EXPECT_EQ(signal(1).wPolarity, 2);
}

// The colour camera lacks the busy and exposure lines, and mono8 refuses any signal configuration.
TEST_F(CameraSignalsTest, CamerasWithoutTheLineRefuse) {
  struct Case {
    const char* model;
    std::function<void(Camera&)> call;
    const char* message;
  } cases[] = {
      {"color",
       [](Camera& c) {
         c.configureHWIO_3_statusBusy(true, LevelPolarity::high_level, BusySignalType::status_busy);
       },
       "HWIO signal statusBusy not supported!"},
      {"color",
       [](Camera& c) {
         c.configureHWIO_4_statusExpos(true, LevelPolarity::high_level,
                                       ExposSignalType::status_expos, SignalTiming::undefined);
       },
       "HWIO signal statusExpos not supported!"},
      {"mono8",
       [](Camera& c) { c.configureHWIO_1_exposureTrigger(true, EdgePolarity::rising_edge); },
       "HWIO Configuration not supported for this camera!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Camera& camera = open(c.model);
    expectCameraRefusal([&] { c.call(camera); }, c.message, qorv::kErrSignalNotSupported);
    TearDown();
  }
}

TEST_F(CameraSignalsTest, NoLineChangesWhileRecording) {
  Camera& camera = open("mono16");
  camera.record(4, RecordMode::ring_buffer, {}, 0);  // runs until stopped
  // Counting starts after the record began, so only the refused calls below are measured.
  qorv::platform::resetCallCounts();
  const std::function<void()> calls[] = {
      [&] { camera.configureHWIO_1_exposureTrigger(true, EdgePolarity::rising_edge); },
      [&] { camera.configureHWIO_2_acquireEnable(true, LevelPolarity::high_level); },
      [&] {
        camera.configureHWIO_3_statusBusy(true, LevelPolarity::high_level,
                                          BusySignalType::status_busy);
      },
      [&] {
        camera.configureHWIO_4_statusExpos(true, LevelPolarity::high_level,
                                           ExposSignalType::status_expos, SignalTiming::undefined);
      },
  };
  for (const auto& call : calls)
    expectCameraRefusal(call, "Can not change HWIO during record!", qorv::kErrWhileRecording);
  // Zero signal queries and writes show each refusal happens before the camera's lines are
  // touched.
  EXPECT_EQ(qorv::platform::callCount("tq5_get_signal_count"), 0u);
  EXPECT_EQ(qorv::platform::callCount("tq5_set_signal"), 0u);
  // The ring buffer runs until stopped, so the test ends its own record.
  camera.stop();
}

}  // namespace
