// Hardware signal lines of the simulated cameras: counts, names, the 60-byte
// setting and what a camera accepts in it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/tq5_cam.h"
#include "sim_camera_fixture.h"

namespace {

using namespace qorv::platform;
using namespace qorv::platform::sim;

// Reads the description of line `index` and returns its non-empty entries of strSignalName in
// their order, so empty slots drop out and a line with three names yields three strings. The
// EXPECT lets a failed read be reported without stopping the case loop.
std::vector<std::string> names(TQ5_CAMERA camera, uint16_t index) {
  SignalDescription d{};
  d.wSize = sizeof d;
  EXPECT_EQ(tq5_get_signal_description(camera, index, &d), 0);
  std::vector<std::string> result;
  for (const auto& name : d.strSignalName)
    if (name[0] != '\0') result.emplace_back(name);
  return result;
}

// Returns the current setting of line `index`. wSize carries the struct's size because the calls
// check it: a setting whose size reads 58 is refused with kErrStructSize further down.
SignalSetting signal(TQ5_CAMERA camera, uint16_t index) {
  SignalSetting s{};
  s.wSize = sizeof s;
  EXPECT_EQ(tq5_get_signal(camera, index, &s), 0);
  return s;
}

TEST_F(SimCameraTest, SignalLinesPerModel) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* model;
    uint16_t count;
    Names busy, expos;
    uint32_t exposFunctionality;
  } cases[] = {
      {"mono16", 4, Names{"Status Busy", "Status Line", "Status Armed"},
       Names{"Status Expos", "Status Line"}, 7},
      {"color", 2, {}, {}, 0},
      {"mono8", 0, {}, {}, 0},
      {"camram", 4, Names{"Status Busy", "Status Line", "Status Armed"},
       Names{"Status Expos", "Status Line", "Status Armed"}, 0},  // global shutter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    TQ5_CAMERA camera = openModel(c.model);
    // Starts at 99 so that a call returning 0 without writing the count fails for mono8, whose
    // expected count is 0.
    uint16_t count = 99;
    ASSERT_EQ(tq5_get_signal_count(camera, &count), 0);
    EXPECT_EQ(count, c.count);
    // The capability bit must be set exactly when the model has lines: set for mono16, color and
    // camram, clear for mono8.
    EXPECT_EQ((description(camera).dwGeneralCapsDESC1 & 0x40000000) != 0, c.count > 0);
    if (c.count > 0) {
      EXPECT_EQ(names(camera, 0), Names{"Exposure Trigger"});
    }
    if (c.count == 4) {
      EXPECT_EQ(names(camera, 2), c.busy);
      EXPECT_EQ(names(camera, 3), c.expos);
      EXPECT_EQ(signal(camera, 3).dwSignalFunctionality[0], c.exposFunctionality);
      EXPECT_EQ(signal(camera, 3).dwSignalFunctionality[1], 0u);
    }
    SignalSetting s{};
    s.wSize = sizeof s;
    // An index equal to the count is one past the last line: 2 on color, and 0 on mono8, which has
    // no lines at all.
    EXPECT_EQ(tq5_get_signal(camera, c.count, &s), kErrSignalIndex);
  }
}

TEST_F(SimCameraTest, SignalSettingRoundTripsAndBadFieldsAreRefused) {
  TQ5_CAMERA camera = openModel("mono16");
  SignalSetting trigger = signal(camera, 0);
  EXPECT_EQ(trigger.wEnabled, 1);
  EXPECT_EQ(trigger.wPolarity, 4);  // rising edge
  trigger.wEnabled = 0;
  trigger.wPolarity = 8;
  ASSERT_EQ(tq5_set_signal(camera, 0, &trigger), 0);
  EXPECT_EQ(signal(camera, 0).wEnabled, 0);
  EXPECT_EQ(signal(camera, 0).wPolarity, 8);

  SignalSetting expos = signal(camera, 3);
  expos.wSelected = 0;
  expos.dwParameter[0] = 1;  // first-line timing of the rolling shutter
  ASSERT_EQ(tq5_set_signal(camera, 3, &expos), 0);
  EXPECT_EQ(signal(camera, 3).dwParameter[0], 1u);

  // Each case reads the line's current setting, applies one change and expects this result from
  // tq5_set_signal.
  struct Case {
    const char* what;
    uint16_t index;
    void (*change)(SignalSetting&);
    int32_t result;
  } cases[] = {
      {"level polarity on the edge input", 0, [](SignalSetting& s) { s.wPolarity = 1; },
       kErrSignalSetting},
      {"two polarities", 2, [](SignalSetting& s) { s.wPolarity = 3; }, kErrSignalSetting},
      {"enabled 2", 1, [](SignalSetting& s) { s.wEnabled = 2; }, kErrSignalSetting},
      {"fourth signal of three", 2, [](SignalSetting& s) { s.wSelected = 3; }, kErrSignalSetting},
      {"timing on a global signal", 3, [](SignalSetting& s) { s.dwParameter[1] = 1; },
       kErrSignalSetting},
      {"timing 5", 3, [](SignalSetting& s) { s.dwParameter[0] = 5; }, kErrSignalSetting},
      {"filter 3", 2, [](SignalSetting& s) { s.wFilterSetting = 3; }, kErrSignalSetting},
      {"size 58", 2, [](SignalSetting& s) { s.wSize = 58; }, kErrStructSize},
      {"line 4", 4, [](SignalSetting&) {}, kErrSignalIndex},
      {"status armed, low", 2,
       [](SignalSetting& s) {
         s.wSelected = 2;
         s.wPolarity = 2;
       },
       0},
  };
  for (const Case& c : cases) {
    SignalSetting s = signal(camera, c.index < 4 ? c.index : 0);
    c.change(s);
    EXPECT_EQ(tq5_set_signal(camera, c.index, &s), c.result) << c.what;
  }
  // A changed line needs a new arm before recording.
  EXPECT_EQ(tq5_set_recording_state(camera, 1), kErrNotArmed);
  // Arming after the changes makes recording possible. While recording, even the setting accepted
  // earlier is refused with kErrBusyRecording.
  ASSERT_EQ(tq5_arm(camera), 0);
  EXPECT_EQ(tq5_set_recording_state(camera, 1), 0);
  EXPECT_EQ(tq5_set_signal(camera, 0, &trigger), kErrBusyRecording);
}

TEST_F(SimCameraTest, GlobalShutterExposureLineTakesNoTiming) {
  TQ5_CAMERA camera = openModel("camram");
  SignalSetting expos = signal(camera, 3);
  expos.dwParameter[0] = 2;
  EXPECT_EQ(tq5_set_signal(camera, 3, &expos), kErrSignalSetting);
}

}  // namespace
