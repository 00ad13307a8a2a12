// The camera control facade on the simulated bus: its families, failure
// lines and LastError (per calling thread), reopening its own camera, and
// unlocked calls beside a reopen.

#include "control/camera_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/sim_control.h"
#include "platform/sim_camera_fixture.h"
#include "support/camera_failure.h"

using qorv::CameraControl;
using qorv::CameraIdentity;
using qorv::DataFormat;
using qorv::LastError;
using qorv::platform::clearFaults;
using qorv::platform::injectFault;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Timeout given to the waits that the tests below end by reopening the camera.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class CameraControlTest : public SimCameraTest {};

TEST_F(CameraControlTest, ConstructorAnnouncesItselfAndOpens) {
  attach({"mono16"});
  CaptureStdout();
  CameraControl control(kAnyInterface, qorv::kAnyCameraNumber);
  EXPECT_EQ(GetCapturedStdout(), "[CAMERACONTROL] Entered Camera Control constructor\n");
  EXPECT_EQ(control.getName(), "sim-mono16");
  // A successful construction leaves no failure behind.
  EXPECT_FALSE(control.getLastError());
}

TEST_F(CameraControlTest, ConstructorThrowsWhenNoCameraOpens) {
  // An empty bus: every open attempt answers "no camera".
  attach({});
  CaptureStdout();
  auto failure =
      cameraFailure([] { CameraControl control(kAnyInterface, qorv::kAnyCameraNumber); });
  const std::string output = GetCapturedStdout();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), 0x80002001u);
  // The open failure is printed after the announcement with the exception's own text, and the
  // exception still reaches the caller.
  EXPECT_EQ(output, std::string("[CAMERACONTROL] Entered Camera Control constructor\n") +
                        "open() failed:" + failure->what() + "\n");
}

TEST_F(CameraControlTest, EveryOperationAnswersOnAnOpenCamera) {
  attach({"mono16"});
  CameraControl control(kAnyInterface, qorv::kAnyCameraNumber);
  // Stdout is captured so the final check can show that successful calls print nothing.
  CaptureStdout();
  EXPECT_EQ(control.getSerial(), 1000000u);
  EXPECT_EQ(control.getInterface(), qorv::InterfaceType::USB3);
  EXPECT_EQ(control.getRawFormat(), qorv::RawFormat::Word);
  EXPECT_EQ(control.isColored(), false);
  EXPECT_EQ(control.hasRam(), false);
  EXPECT_EQ(control.isRecording(), false);
  EXPECT_EQ(control.getDescription().value().bit_resolution, 16);
  EXPECT_EQ(control.getSensorInfo().value().iDataBits, 16);
  EXPECT_EQ(control.getQORVDescription().value().wSize, sizeof(QORV_Description));
  // The mono model gives 0 as its colour mode.
  EXPECT_EQ(control.calculateColorMode({1, 1, 4, 4}), 0);
  EXPECT_TRUE(control.setExposureTime(0.02));
  EXPECT_TRUE(control.setDelayTime(0.001));
  EXPECT_EQ(control.getExposureTime(), 0.02);
  EXPECT_EQ(control.getDelayTime(), 0.001);
  EXPECT_TRUE(control.configureAutoExposure(qorv::AutoExposureRegion::full, 0.001, 0.5));
  EXPECT_TRUE(control.autoExposureOn());
  EXPECT_TRUE(control.autoExposureOff());
  qorv::Configuration config;
  config.trigger_mode = 1;
  EXPECT_TRUE(control.setConfiguration(config));
  EXPECT_EQ(control.getConfiguration().value().trigger_mode, 1);
  EXPECT_TRUE(control.defaultConfiguration());
  // defaultConfiguration brings the trigger mode set just above back from 1 to 0.
  EXPECT_EQ(control.getConfiguration().value().trigger_mode, 0);
  qorv::ConvertControlMono mono;
  mono.gamma = 2.0;
  EXPECT_TRUE(control.setConvertControl(DataFormat::Mono8, mono));
  EXPECT_EQ(std::get<qorv::ConvertControlMono>(control.getConvertControl(DataFormat::Mono8).value())
                .gamma,
            2.0);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_FALSE(control.getLastError());
}

TEST_F(CameraControlTest, FailuresAreLoggedAndRememberedPerOperation) {
  attach({"mono16"});
  CameraControl control(kAnyInterface, qorv::kAnyCameraNumber);
  // A Mono16 image, which the mono16 model's converters refuse, so both white-balance calls fail.
  const qorv::Image mono16Image({1, 1, 4, 4}, DataFormat::Mono16, qorv::RawFormat::Word);
  struct Case {
    const char* where;
    const char* logText;
    std::function<bool()> call;  // true when the operation gave a result
    std::string message;
    uint32_t code;
    const char* fault = nullptr;  // platform call made to fail with `code`
  };
  // Messages of checks made by the core; the cases without a fault fail there, before the library
  // is asked.
  const auto core = [](const char* text) { return coreMessage(text); };
  // Text of a library code, as printed for the cases whose platform call is made to fail.
  const auto library = [](uint32_t code) {
    return std::string(qorv::CameraException(code).what());
  };
  qorv::Configuration badPixelFormat;
  // Flag 4 is not a pixel format the core accepts.
  badPixelFormat.pixel_format = 4;
  const Case cases[] = {
      {"setExposureTime", "cam_->setExposureTime(s)", [&] { return control.setExposureTime(100); },
       core("invalid exposure time: greater than max limit"), qorv::kErrInvalidArgument},
      {"setDelayTime", "cam_->setDelayTime(s)", [&] { return control.setDelayTime(5); },
       core("invalid delay time: greater than max limit"), qorv::kErrInvalidArgument},
      {"setConfiguration", "cam_->setConfiguration(config)",
       [&] { return control.setConfiguration(badPixelFormat); },
       core("unsupported pixelformat flag: 4"), qorv::kErrInvalidArgument},
      {"configureAutoExposure",
       "cam_->configureAutoExposure(region_type, min_exposure_s, max_exposure_s)",
       [&] { return control.configureAutoExposure(qorv::AutoExposureRegion::full, 0.01, 0.01); },
       core("invalid exposure time limits for auto exposure: min >= max"),
       qorv::kErrInvalidArgument},
      {"getConvertControl", "cam_->getConvertControl(data_format)",
       [&] { return control.getConvertControl(DataFormat::Mono16).has_value(); },
       core("Data format is not supported by the camera!"), qorv::kErrInvalidArgument},
      {"setConvertControl", "cam_->setConvertControl(data_format, variant_settings)",
       [&] { return control.setConvertControl(DataFormat::Mono8, qorv::ConvertControlColor{}); },
       core("ConvertControl struct does not fit to the DataFormat!"), qorv::kErrInvalidArgument},
      {"loadLut", "cam_->loadLut(data_format, lut_file)",
       [&] { return control.loadLut(DataFormat::Mono8, "missing.lt1"); },
       core("ConvertControlPseudoColor is not assigned to specified DataFormat!"),
       qorv::kErrInvalidArgument},
      {"getCamRamSegment", "cam_->getCamRamSegment()",
       [&] { return control.getCamRamSegment().has_value(); },
       core("Camera does not support CamRam!"), qorv::kErrFeatureMissing},
      {"switchToCamRam", "cam_->switchToCamRam(segment)", [&] { return control.switchToCamRam(1); },
       core("Camera does not support CamRam!"), qorv::kErrFeatureMissing},
      {"switchToCamRam", "cam_->switchToCamRam()", [&] { return control.switchToCamRam(); },
       core("Camera does not support CamRam!"), qorv::kErrFeatureMissing},
      {"adaptWhiteBalance", "cam_->adaptWhiteBalance(image)",
       [&] { return control.adaptWhiteBalance(mono16Image); },
       core("Data format is not supported by the camera!"), qorv::kErrInvalidArgument},
      {"adaptWhiteBalance", "cam_->adaptWhiteBalance(image, crop)",
       [&] {
         return control.adaptWhiteBalance(mono16Image, {1, 1, 2, 2});
       },
       core("Data format is not supported by the camera!"), qorv::kErrInvalidArgument},
      {"getConfiguration", "cam_->getConfiguration()",
       [&] { return control.getConfiguration().has_value(); }, library(0x80002002), 0x80002002,
       "tq5_get_roi"},
      {"getExposureTime", "cam_->getExposureTime()",
       [&] { return control.getExposureTime().has_value(); }, library(0x80002002), 0x80002002,
       "tq5_get_delay_exposure"},
      {"getDelayTime", "cam_->getDelayTime()", [&] { return control.getDelayTime().has_value(); },
       library(0x80002002), 0x80002002, "tq5_get_delay_exposure"},
      {"getDescription", "cam_->getDescription()",
       [&] { return control.getDescription().has_value(); }, library(0x80002002), 0x80002002,
       "tq5_get_sensor_format"},
      {"getSensorInfo", "cam_->getSensorInfo()",
       [&] { return control.getSensorInfo().has_value(); }, library(0x80002002), 0x80002002,
       "tq5_get_dark_offset"},
      {"getRawFormat", "cam_->getRawFormat()", [&] { return control.getRawFormat().has_value(); },
       library(0x80002002), 0x80002002, "tq5_get_parameter"},
      {"defaultConfiguration", "cam_->defaultConfiguration()",
       [&] { return control.defaultConfiguration(); }, library(0x80002002), 0x80002002,
       "tq5_reset_settings"},
  };
  for (const Case& c : cases) {
    // Only the library cases arm a fault; the core cases fail on their arguments alone.
    if (c.fault) injectFault(c.fault, static_cast<int32_t>(c.code));
    CaptureStdout();
    EXPECT_FALSE(c.call()) << c.logText;
    // Each failure prints the call's log text, "failed:" and the message, on one line.
    EXPECT_EQ(GetCapturedStdout(), std::string(c.logText) + "failed:" + c.message + "\n");
    // takeLastError returns and clears the failure, so each case sees only its own; `where` names
    // the public method, so both overloads of switchToCamRam and of adaptWhiteBalance report the
    // same name.
    EXPECT_EQ(control.takeLastError(), (LastError{static_cast<int32_t>(c.code), c.where}))
        << c.logText;
  }
}

TEST_F(CameraControlTest, LastErrorKeepsTheLatestFailureUntilTaken) {
  attach({"mono16"});
  CameraControl control(kAnyInterface, qorv::kAnyCameraNumber);
  CaptureStdout();
  control.setExposureTime(100);
  // A second failure, with the feature-missing code, replaces the first.
  control.getCamRamSegment();
  EXPECT_TRUE(control.setExposureTime(0.02));  // a success leaves the failure
  GetCapturedStdout();
  const LastError second{static_cast<int32_t>(qorv::kErrFeatureMissing), "getCamRamSegment"};
  EXPECT_EQ(control.getLastError(), second);
  EXPECT_EQ(control.takeLastError(), second);
  // Once taken, the failure is gone for both reads.
  EXPECT_FALSE(control.getLastError());
  EXPECT_FALSE(control.takeLastError());

  CaptureStdout();
  control.setDelayTime(-1);
  GetCapturedStdout();
  // clearLastError drops a failure without returning it.
  control.clearLastError();
  EXPECT_FALSE(control.getLastError());
}

TEST_F(CameraControlTest, RawDescriptionFailureIsRememberedWithoutALine) {
  attach({"mono16"});
  CameraControl control(kAnyInterface, qorv::kAnyCameraNumber);
  const auto description = control.getQORVDescription();
  ASSERT_TRUE(description);
  EXPECT_EQ(description->wDynResDESC, 16);
  // The raw library description is read again, this time failing with an injected code.
  injectFault("tq5_get_description", static_cast<int32_t>(0x80002002));
  CaptureStdout();
  EXPECT_FALSE(control.getQORVDescription());
  EXPECT_EQ(GetCapturedStdout(), "");
  // The failure is recorded as 0x3000 rather than the injected code, and no line is printed for
  // it.
  EXPECT_EQ(control.getLastError(), (LastError{0x3000, "getQORVDescription"}));
}

TEST_F(CameraControlTest, AfterAFailedReopenNothingRunsUntilAReopenSucceeds) {
  attach({"mono16"});
  CameraControl control(kAnyInterface, qorv::kAnyCameraNumber);
  injectFault("tq5_open_camera", static_cast<int32_t>(0x80002003));  // the reopen's one try
  CaptureStdout();
  EXPECT_FALSE(control.reopen());
  EXPECT_EQ(GetCapturedStdout(),
            std::string("open() failed:") + qorv::CameraException(0x80002003).what() + "\n");
  const LastError openFailure{static_cast<int32_t>(0x80002003), "open"};
  EXPECT_EQ(control.getLastError(), openFailure);

  CaptureStdout();
  // With no camera, every call returns empty or false without a line and leaves the open failure
  // as the last error.
  EXPECT_FALSE(control.getSerial());
  EXPECT_FALSE(control.getConfiguration());
  EXPECT_FALSE(control.getConvertControl(DataFormat::Mono8));
  EXPECT_FALSE(control.getQORVDescription());
  EXPECT_FALSE(control.defaultConfiguration());
  EXPECT_FALSE(control.setExposureTime(100));  // would fail if it reached a camera
  EXPECT_FALSE(control.switchToCamRam());
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(control.getLastError(), openFailure);
  // Any caller learns why there is no camera.
  std::thread([&] {
    EXPECT_FALSE(control.getName());
    EXPECT_EQ(control.takeLastError(), openFailure);
  }).join();

  // The fault covered a single try, so this reopen finds the camera again.
  EXPECT_TRUE(control.reopen());
  EXPECT_EQ(control.getSerial(), 1000000u);
}

TEST_F(CameraControlTest, ReopenTakesItsOwnCameraNeverAFreeOneOfTheSameModel) {
  attach({"mono8", "mono8"});
  CameraControl first(kAnyInterface, qorv::kAnyCameraNumber);
  CameraControl second(kAnyInterface, qorv::kAnyCameraNumber);
  // Interface 6, the first number, and serial 3000000 (model base plus bus position 0); the second
  // control has number 1 and serial 3000001.
  EXPECT_EQ(first.identity(), (CameraIdentity{6, 0, 3000000}));
  EXPECT_EQ(second.identity(), (CameraIdentity{6, 1, 3000001}));
  // The first reopen fails and leaves its camera free: the first free one on
  // the bus when the second reopens.
  injectFault("tq5_open_camera", static_cast<int32_t>(0x80002003));
  CaptureStdout();
  EXPECT_FALSE(first.reopen());
  GetCapturedStdout();
  // The second control takes back its own number 1 even though number 0 is free.
  EXPECT_TRUE(second.reopen());
  EXPECT_EQ(second.getSerial(), 3000001u);
  EXPECT_TRUE(first.reopen());  // tried again, and its own camera is there
  EXPECT_EQ(first.getSerial(), 3000000u);
}

TEST_F(CameraControlTest, ReopenRefusesAnotherCameraAtItsPlace) {
  attach({"mono8"});
  CameraControl control(kAnyInterface, qorv::kAnyCameraNumber);
  injectFault("tq5_open_camera", static_cast<int32_t>(0x80002003));
  CaptureStdout();
  ASSERT_FALSE(control.reopen());
  // Another mono8 (serial 3000001) now sits at the same interface and number.
  qorv::platform::sim::attachCameras({"mono16", "mono8"});
  // The reopen finds a different serial at its place, prints that, refuses it and records a
  // no-camera code.
  EXPECT_FALSE(control.reopen());
  const std::string output = GetCapturedStdout();
  EXPECT_NE(output.find("Camera SN 3000001 found in place of SN 3000000"), std::string::npos)
      << output;
  EXPECT_EQ(control.getLastError(), (LastError{static_cast<int32_t>(0x80002001), "open"}));
  EXPECT_FALSE(control.getSerial());
  // It was closed again: free for whoever looks for a camera.
  CameraControl other(kAnyInterface, qorv::kAnyCameraNumber);
  EXPECT_EQ(other.getSerial(), 3000001u);
}

// The background search's steps: a camera failing its health query is lost,
// and a client's reopen then answers at once; a control left without a camera
// by a failed reopen is searched for and comes back without a client.
TEST_F(CameraControlTest, SearchStepsTakeOverLostCamerasAndFailedReopens) {
  using Connection = CameraControl::Connection;
  attach({"mono16", "mono8"});
  CameraControl control(kAnyInterface, qorv::kAnyCameraNumber);
  // A camera answering its health query leaves the connection unchanged.
  EXPECT_EQ(control.keepConnected(), Connection::unchanged);
  constexpr auto kLost = static_cast<int32_t>(0x80002040);
  injectFault("tq5_get_health", kLost, 1000);  // a device that stays silent
  EXPECT_EQ(control.keepConnected(), Connection::lost);
  EXPECT_TRUE(control.isLost());
  CaptureStdout();
  // A reopen on a lost control makes no attempt and prints nothing.
  EXPECT_FALSE(control.reopen());
  EXPECT_EQ(GetCapturedStdout(), "");  // nothing tried
  // The health query's code is recorded under "reconnect".
  EXPECT_EQ(control.getLastError(), (LastError{kLost, "reconnect"}));
  // The simulated bus keeps a lost camera's place open: nothing to swap in.
  EXPECT_EQ(control.keepConnected(), Connection::unchanged);
  EXPECT_TRUE(control.isLost());
  // Once its health query passes again, a client's reopen brings it back.
  clearFaults();
  EXPECT_TRUE(control.reopen());
  EXPECT_FALSE(control.isLost());

  // The second control opens the other camera on the bus, the mono8.
  CameraControl second(kAnyInterface, qorv::kAnyCameraNumber);
  CaptureStdout();
  injectFault("tq5_open_camera", static_cast<int32_t>(0x80002003));
  ASSERT_FALSE(second.reopen());
  GetCapturedStdout();
  const LastError openFailure{static_cast<int32_t>(0x80002003), "open"};
  // A control left without a camera by a failed reopen is marked lost at the next search step.
  EXPECT_EQ(second.keepConnected(), Connection::lost);
  // Once lost, a client's reopen is refused without a try and the open failure stays the last
  // error.
  EXPECT_FALSE(second.reopen());
  EXPECT_EQ(second.getLastError(), openFailure);
  // The next search step opens the control's own camera again: it is no longer lost and reports
  // its recorded serial.
  EXPECT_EQ(second.keepConnected(), Connection::back);
  EXPECT_FALSE(second.isLost());
  EXPECT_EQ(second.getSerial(), second.identity().serial);
  EXPECT_TRUE(second.reopen());
}

TEST_F(CameraControlTest, ReopenArmsAnActiveSegmentWithMemory) {
  struct Case {
    const char* name;
    std::vector<uint32_t> percents;
    uint16_t switchedTo;
    uint16_t segmentAfter;
    qorv::SegmentValues allocationAfter;
  };
  // With {100} segment 2 is empty and the camera comes back on segment 1; with {0, 0, 30} the
  // first segment with memory is 3; with no memory anywhere the camera comes back on segment 1 and
  // the allocation returns to 100 percent in the first segment.
  const Case cases[] = {
      {"active segment emptied", {100}, 2, 1, {100, 0, 0, 0}},
      {"a later segment has memory", {0, 0, 30}, 1, 3, {0, 0, 30, 0}},
      {"no segment has memory", {}, 4, 1, {100, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    attach({"camram"});
    CameraControl control(kAnyInterface, qorv::kAnyCameraNumber);
    ASSERT_TRUE(control.setCamRamAllocation(c.percents)) << c.name;
    ASSERT_TRUE(control.switchToCamRam(c.switchedTo)) << c.name;  // accepted, no recorder
    EXPECT_TRUE(control.reopen()) << c.name;
    EXPECT_EQ(control.getCamRamSegment(), c.segmentAfter) << c.name;
    EXPECT_EQ(control.getCamRamAllocation(), c.allocationAfter) << c.name;
    // A camram ring record starts and stops on the segment chosen by the reopen.
    EXPECT_TRUE(control.record(4, qorv::RecordMode::camram_ring, {}, 0)) << c.name;
    EXPECT_TRUE(control.stop()) << c.name;
  }
}

TEST_F(CameraControlTest, EachThreadReadsTheFailureOfItsOwnCall) {
  attach({"mono16"});
  CameraControl control(kAnyInterface, qorv::kAnyCameraNumber);
  // The latches order the calls: this thread fails first, then the other thread fails, and only
  // then does this thread take its failure.
  std::latch firstFailed(1);
  std::latch secondFailed(1);
  CaptureStdout();
  std::thread other([&] {
    firstFailed.wait();
    EXPECT_FALSE(control.setDelayTime(5));
    secondFailed.count_down();
    // value_or gives an empty `where` when nothing is recorded, so a missing failure also fails
    // the check.
    EXPECT_EQ(control.takeLastError().value_or(LastError{}).where, "setDelayTime");
  });
  EXPECT_FALSE(control.setExposureTime(100));
  firstFailed.count_down();
  secondFailed.wait();  // a later failure, in another thread
  // The other thread's later failure did not replace this thread's own.
  EXPECT_EQ(control.takeLastError().value_or(LastError{}).where, "setExposureTime");
  other.join();
  GetCapturedStdout();
}

TEST_F(CameraControlTest, ReopenClosesTheCameraBeforeOpeningItAgain) {
  attach({"mono16"});
  CameraControl control(kAnyInterface, qorv::kAnyCameraNumber);
  // The exposure time is changed so that the check at the end can show the reopen reset it.
  control.setExposureTime(0.5);
  qorv::platform::resetCallCounts();
  EXPECT_TRUE(control.reopen());
  // The reopen closes the old camera exactly once before opening it again.
  EXPECT_EQ(qorv::platform::callCount("tq5_close_camera"), 1u);
  EXPECT_EQ(control.getName(), "sim-mono16");
  EXPECT_EQ(control.getExposureTime(), 0.01);  // back in the default state
}

TEST_F(CameraControlTest, ReopenEndsAWaitThatHoldsTheOldCamera) {
  attach({"mono16"});
  CameraControl control(kAnyInterface, qorv::kAnyCameraNumber);
  qorv::Configuration external;
  external.trigger_mode = 2;  // frames only when the trigger line fires, which it never does
  ASSERT_TRUE(control.setConfiguration(external));
  // A non-blocking record starts and returns at once, leaving a record that no frame will reach.
  ASSERT_TRUE(control.record(10, qorv::RecordMode::sequence_non_blocking, {}, 0));
  // Baseline of status polls; the loop below waits until the waiter has polled at least three more
  // times.
  const uint64_t polls = qorv::platform::callCount("rec_get_status");
  std::atomic<bool> waited = false;
  std::thread waiter([&] { waited = control.waitForNewImage(true, kNaN); });
  while (qorv::platform::callCount("rec_get_status") < polls + 3) std::this_thread::yield();

  // The reopen ends the record, which releases the waiter.
  EXPECT_TRUE(control.reopen());
  waiter.join();
  EXPECT_TRUE(waited);  // it saw the record end
  // The reopened camera is not recording.
  EXPECT_EQ(control.isRecording(), false);
}

TEST_F(CameraControlTest, UnlockedCallsRunSafelyWhileReopenReplacesTheCamera) {
  attach({"color"});
  CameraControl control(kAnyInterface, qorv::kAnyCameraNumber);
  std::atomic<bool> done = false;
  std::atomic<int> started = 0;
  // Each thread keeps running queries while the main thread replaces the camera.
  const auto queries = [&] {
    ++started;
    while (!done) {
      if (auto serial = control.getSerial()) {
        // When a serial comes back it is the color model's at bus position 0, 2000000; an empty
        // answer during the swap is accepted.
        EXPECT_EQ(*serial, 2000000u);
      }
      control.getDescription();
      control.getConfiguration();
      control.getConvertControl(DataFormat::BGR8);
      control.getRawFormat();
      control.isRecording();
      control.calculateColorMode({1, 1, 8, 8});
      control.getQORVDescription();
      control.setExposureTime(0.02);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back(queries);
  while (started < 3) std::this_thread::yield();
  CaptureStdout();
  // Ten reopens, each replacing the camera while the query threads run.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(control.reopen());
  done = true;
  for (auto& thread : threads) thread.join();
  // No thread printed a failure line, so no query failed while the camera was replaced.
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_FALSE(control.getLastError());
  EXPECT_EQ(control.getSerial(), 2000000u);
}

TEST_F(CameraControlTest, ReopenEndsWaitsThatWouldNeverReturn) {
  attach({"mono16"});
  CameraControl control(kAnyInterface, qorv::kAnyCameraNumber);
  qorv::Configuration software;
  software.trigger_mode = 1;  // frames only on software triggers, and none comes
  CaptureStdout();

  // A sequence record holds the camera mutex until its record ends.
  ASSERT_TRUE(control.setConfiguration(software));
  std::atomic<bool> recorded = false;
  // The blocking sequence record does not return until its record ends.
  std::thread record([&] { recorded = control.record(10, qorv::RecordMode::sequence, {}, 0); });
  while (!control.isRecording().value_or(false)) std::this_thread::yield();
  // The reopen ends the blocked record from outside.
  EXPECT_TRUE(control.reopen());
  record.join();
  EXPECT_FALSE(recorded);  // ended before its last image: a failure

  // A wait for a first image ends only with an image, which never comes.
  ASSERT_TRUE(control.setConfiguration(software));
  ASSERT_TRUE(control.record(10, qorv::RecordMode::sequence_non_blocking, {}, 0));
  const uint64_t polls = qorv::platform::callCount("rec_get_status");
  // Starts true, so a false afterwards can only come from the wait.
  std::atomic<bool> waited = true;
  std::thread waiter([&] { waited = control.waitForFirstImage(true, kNaN); });
  while (qorv::platform::callCount("rec_get_status") < polls + 3) std::this_thread::yield();
  EXPECT_TRUE(control.reopen());
  waiter.join();
  EXPECT_FALSE(waited);  // abandoned
  GetCapturedStdout();

  // The reopened camera (running freely again) waits as before.
  ASSERT_TRUE(control.record(4, qorv::RecordMode::ring_buffer, {}, 0));
  EXPECT_TRUE(control.waitForFirstImage(true, 10.0));
}

}  // namespace
