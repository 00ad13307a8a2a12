// Opening cameras on the simulated bus, their identity, description, raw
// format and sensor info, and what close reports.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "camera_test_peer.h"
#include "platform/sim/sim_control.h"
#include "sim_camera_fixture.h"
#include "support/camera_failure.h"

using qorv::Camera;
using qorv::InterfaceType;
using qorv::RawFormat;
using qorv::sim::callCount;
using qorv::sim::injectFault;

namespace {

// Tests here construct qorv::Camera directly on the buses they attach.
class CameraOpenTest : public SimCameraTest {};

TEST_F(CameraOpenTest, OpensCamerasInInterfaceOrderUntilNoneIsLeft) {
  // The attach order is bus position, which sets each serial; the open order below follows
  // interface order instead.
  attach({"mono16", "color", "camram", "mono8"});
  struct Expected {
    const char* name;
    InterfaceType interface;
    uint32_t serial;  // model base + bus position
  };
  // Interfaces are searched in ascending order: GigE 5, USB 6, CameraLinkME4 7, USB3 8.
  const Expected expected[] = {
      {"sim-color", InterfaceType::GigE, 2000001},
      {"sim-mono8", InterfaceType::USB, 3000003},
      {"sim-camram", InterfaceType::CameraLinkME4, 3000000002u},
      {"sim-mono16", InterfaceType::USB3, 1000000},
  };
  // Each camera is kept open in the vector, and an open camera cannot be opened a second time, so
  // every constructor goes on to the next one in search order.
  std::vector<std::unique_ptr<Camera>> cameras;
  for (const Expected& e : expected) {
    cameras.push_back(std::make_unique<Camera>(kAnyInterface, qorv::kAnyCameraNumber));
    EXPECT_EQ(cameras.back()->getName(), e.name);
    EXPECT_EQ(cameras.back()->getInterface(), e.interface) << e.name;
    EXPECT_EQ(cameras.back()->getSerial(), e.serial) << e.name;
  }

  // Counts are reset here so the check below sees only the calls made by the search that finds
  // nothing.
  qorv::sim::resetCallCounts();
  auto failure = cameraFailure([] { Camera extra(kAnyInterface, qorv::kAnyCameraNumber); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), 0x80002001u);
  // 9 × 64 = 576 attempts: every number on each of the 9 interfaces answers "no camera", so the
  // search never stops early.
  EXPECT_EQ(callCount("tq5_open_camera"), 9u * 64u);
}

TEST_F(CameraOpenTest, NoCameraCodesTryEveryNumberOtherCodesSkipTheInterface) {
  attach({"mono16"});
  struct Case {
    uint32_t code;
    uint64_t attempts;
  };
  // Both no-camera codes run through all 576 attempts, while 0x80002003 ends each interface after
  // its first try, which gives 9 attempts.
  const Case cases[] = {
      {0x80002001, 576},
      {0x80AB2001, 576},  // other bits outside 0x8000FFFF: still "no camera here"
      {0x80002003, 9},
  };
  for (const Case& c : cases) {
    qorv::sim::resetCallCounts();
    // The fault is armed with 1000, more than the 576 attempts the longest search makes, so no
    // attempt gets through.
    injectFault("tq5_open_camera", static_cast<int32_t>(c.code), 1000);
    auto failure = cameraFailure([] { Camera camera(kAnyInterface, qorv::kAnyCameraNumber); });
    // Cleared before the asserts, so the next case starts with only its own code armed.
    qorv::sim::clearFaults();
    ASSERT_TRUE(failure) << std::hex << c.code;
    EXPECT_EQ(failure->code(), c.code);
    EXPECT_EQ(callCount("tq5_open_camera"), c.attempts) << std::hex << c.code;
  }
}

TEST_F(CameraOpenTest, FailureAfterOpenReleasesTheCamera) {
  attach({"mono16"});
  // The open itself succeeds; the name query, a step made after it, fails.
  injectFault("tq5_get_camera_name", static_cast<int32_t>(0x80002002));
  auto failure = cameraFailure([] { Camera camera(kAnyInterface, qorv::kAnyCameraNumber); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), 0x80002002u);
  // Left open, the only camera would now answer "already open".
  Camera camera(kAnyInterface, qorv::kAnyCameraNumber);
  EXPECT_EQ(camera.getName(), "sim-mono16");
}

// One model's expected description; the rows in the table below are positional, so their order
// must follow these fields exactly.
struct ExpectedDescription {
  const char* model;
  uint16_t type;
  InterfaceType interface;
  double minExposure, maxExposure, exposureStep;
  double maxDelay, delayStep;
  uint64_t minWidth, minHeight, maxWidth, maxHeight, stepHorz, stepVert;
  bool symmetricVert;
  uint16_t bits;
  bool timestamp, extExpCtrl, acquire, extAcquire, metadata, ram, averageBinning, colored;
  std::vector<uint32_t> pixelRates;
  std::vector<double> conversionFactors;
  std::vector<uint16_t> binningHorz, binningVert;
  std::vector<uint32_t> pixelFormats;
  RawFormat rawFormat;
};

TEST_F(CameraOpenTest, DescribesEachModel) {
  const ExpectedDescription models[] = {
      {"mono16",
       0x1400,
       InterfaceType::USB3,
       10e-6,
       10.0,
       10e-9,
       1.0,
       10e-9,
       64,
       16,
       2048,
       2048,
       1,
       1,
       false,
       16,
       true,
       true,
       true,
       true,
       true,
       false,
       true,
       false,
       {95333333, 272250000},
       {0.46, 1.0},
       {1, 2, 3, 4},
       {1, 2, 4},
       {1, 16},
       RawFormat::Word},
      {"color",
       0x1500,
       InterfaceType::GigE,
       20e-6,
       2.0,
       10e-9,
       1.0,
       10e-9,
       64,
       32,
       1920,
       1200,
       2,
       2,
       false,
       12,
       true,
       true,
       true,
       false,
       false,
       false,
       false,
       true,
       {37500000, 75000000},
       {1.0, 1.5},
       {1, 2},
       {1, 2},
       {4},
       RawFormat::Word},
      {"mono8",    0x1600, InterfaceType::USB,
       50e-6,      2.0,    100e-9,
       1.0,        100e-9, 32,
       8,          1280,   1024,
       4,          1,      false,
       8,          false,  false,
       false,      false,  false,
       false,      false,  false,
       {40000000}, {1.0},  {1},
       {1},        {16},   RawFormat::Byte},
      // Minimum sizes from the extended description; standard sensor format.
      {"camram",
       0x1700,
       InterfaceType::CameraLinkME4,
       1.5e-6,
       1.0,
       10e-9,
       1.0,
       10e-9,
       64,
       16,
       1008,
       1008,
       8,
       8,
       true,
       12,
       true,
       true,
       true,
       false,
       true,
       true,
       false,
       false,
       {50000000, 100000000},
       {0.85, 1.5},
       {1, 2, 4},
       {1, 2, 4},
       {4},
       RawFormat::Word},
  };
  for (const ExpectedDescription& e : models) {
    // A fresh bus holding only this model, so the camera opened below is that model.
    attach({e.model});
    Camera camera(kAnyInterface, qorv::kAnyCameraNumber);
    const qorv::Description d = camera.getDescription();
    SCOPED_TRACE(e.model);
    // The description's serial matches the one the camera reports on its own.
    EXPECT_EQ(d.serial, camera.getSerial());
    EXPECT_EQ(d.type, e.type);
    EXPECT_EQ(d.interface_type, e.interface);
    EXPECT_DOUBLE_EQ(d.min_exposure_time_s, e.minExposure);
    EXPECT_DOUBLE_EQ(d.max_exposure_time_s, e.maxExposure);
    EXPECT_DOUBLE_EQ(d.min_exposure_step_s, e.exposureStep);
    // Every model has a minimum delay of zero and no horizontal ROI symmetry, so those two are
    // checked without table columns.
    EXPECT_DOUBLE_EQ(d.min_delay_time_s, 0.0);
    EXPECT_DOUBLE_EQ(d.max_delay_time_s, e.maxDelay);
    EXPECT_DOUBLE_EQ(d.min_delay_step_s, e.delayStep);
    EXPECT_EQ(d.min_width, e.minWidth);
    EXPECT_EQ(d.min_height, e.minHeight);
    EXPECT_EQ(d.max_width, e.maxWidth);
    EXPECT_EQ(d.max_height, e.maxHeight);
    EXPECT_EQ(d.roi_step_horz, e.stepHorz);
    EXPECT_EQ(d.roi_step_vert, e.stepVert);
    EXPECT_FALSE(d.roi_symmetric_horz);
    EXPECT_EQ(d.roi_symmetric_vert, e.symmetricVert);
    EXPECT_EQ(d.bit_resolution, e.bits);
    EXPECT_EQ(d.has_timestamp_mode, e.timestamp);
    EXPECT_FALSE(d.has_timestamp_mode_ascii_only);
    EXPECT_EQ(d.pixelrate_vec, e.pixelRates);
    EXPECT_EQ(d.conversion_factor_vec, e.conversionFactors);
    EXPECT_EQ(d.has_trigger_mode_extexpctrl, e.extExpCtrl);
    EXPECT_EQ(d.has_acquire_mode, e.acquire);
    EXPECT_EQ(d.has_ext_acquire_mode, e.extAcquire);
    EXPECT_EQ(d.has_metadata_mode, e.metadata);
    EXPECT_EQ(d.has_ram, e.ram);
    // The camera's own hasRam, isColored and raw format answers must agree with the description it
    // gives.
    EXPECT_EQ(camera.hasRam(), e.ram);
    EXPECT_EQ(d.binning_horz_vec, e.binningHorz);
    EXPECT_EQ(d.binning_vert_vec, e.binningVert);
    EXPECT_EQ(d.has_average_binning, e.averageBinning);
    EXPECT_EQ(d.pixel_format_vec, e.pixelFormats);
    EXPECT_EQ(d.is_colored, e.colored);
    EXPECT_EQ(camera.isColored(), e.colored);
    EXPECT_EQ(camera.getRawFormat(), e.rawFormat);
  }
}

TEST_F(CameraOpenTest, PixelFormatParameterDecidesTheRawFormat) {
  attach({"mono16"});
  Camera camera(kAnyInterface, qorv::kAnyCameraNumber);
  EXPECT_EQ(camera.getRawFormat(), RawFormat::Word);
  qorv::Configuration config;
  config.pixel_format = 16;  // 8-bit pixels
  camera.setConfiguration(config);
  // The raw format follows the configured pixel format, not the model's bit resolution: the 16-bit
  // model now delivers bytes.
  EXPECT_EQ(camera.getRawFormat(), RawFormat::Byte);
  EXPECT_EQ(camera.getConfiguration().pixel_format, 16u);
}

TEST_F(CameraOpenTest, SensorInfoCarriesColourMatrixDepthAndDarkOffset) {
  attach({"color", "mono16"});
  Camera color(kAnyInterface, qorv::kAnyCameraNumber);
  Camera mono(kAnyInterface, qorv::kAnyCameraNumber);
  const SensorInfo c = color.getSensorInfo();
  EXPECT_EQ(c.wSize, sizeof(SensorInfo));
  EXPECT_EQ(c.iSensorInfoBits, 3);  // colour, attribute 0
  EXPECT_DOUBLE_EQ(c.strColorCoeff.da11, 1.62);
  EXPECT_DOUBLE_EQ(c.strColorCoeff.da12, -0.47);
  EXPECT_EQ(c.iDataBits, 12);
  EXPECT_EQ(c.iDarkOffset, 64);
  // The sensor info carries the same library handle the core opened the camera with.
  EXPECT_EQ(c.hCamera, qorv::CameraTestPeer::handle(color));
  const SensorInfo m = mono.getSensorInfo();
  // The mono model reports different info bits, an identity colour matrix, 16 data bits and a dark
  // offset of 100.
  EXPECT_EQ(m.iSensorInfoBits, 2);
  EXPECT_DOUBLE_EQ(m.strColorCoeff.da11, 1.0);
  EXPECT_DOUBLE_EQ(m.strColorCoeff.da12, 0.0);
  EXPECT_DOUBLE_EQ(m.strColorCoeff.da33, 1.0);
  EXPECT_EQ(m.iDataBits, 16);
  EXPECT_EQ(m.iDarkOffset, 100);
}

TEST_F(CameraOpenTest, CloseReportsFailuresAndDeletesSharedConvertersOnce) {
  struct Case {
    const char* call;
    uint32_t code;
    const char* kind;
  };
  // The kind printed for a converter failure depends on the code: 0x8000A001 is an error and
  // 0xC000A001 a warning.
  const Case cases[] = {
      {"conv_delete", 0x8000A001, "error"},
      {"conv_delete", 0xC000A001, "warning"},
      {"tq5_close_camera", 0xC0002002, "error"},  // the camera close always says error
  };
  for (const Case& c : cases) {
    attach({"color"});  // a fresh bus: a refused close left the camera open
    auto camera = std::make_unique<Camera>(kAnyInterface, qorv::kAnyCameraNumber);
    qorv::sim::resetCallCounts();
    injectFault(c.call, static_cast<int32_t>(c.code));
    // Close reports a failure as a line on standard output rather than throwing, so stdout is
    // captured around the destruction.
    testing::internal::CaptureStdout();
    camera.reset();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, std::string("Close with ") + c.kind + ": " +
                          qorv::CameraException(c.code).errorText() + "\n")
        << c.call;
    // Even after a failing delete, each of the three converters is deleted once and the camera is
    // closed once.
    EXPECT_EQ(callCount("conv_delete"), 3u);  // Mono8, BGR8, BGR16
    EXPECT_EQ(callCount("tq5_close_camera"), 1u);
  }
}

}  // namespace
