// Opening cameras on the simulated bus, their identity, description, raw
// format and sensor info, and what close reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "camera_core_fixture.h"
#include "camera_test_peer.h"
#include "platform/qorv_structs.h"
#include "platform/sim/models.h"
#include "platform/sim/sim_control.h"
#include "support/camera_failure.h"

using qorv::Camera;
using qorv::InterfaceType;
using qorv::RawFormat;
using qorv::platform::callCount;
using qorv::platform::injectFault;
using qorv::platform::sim::SimModel;

namespace {

class CameraOpenTest : public CameraCoreTest {};

TEST_F(CameraOpenTest, OpensCamerasInInterfaceOrderUntilNoneIsLeft) {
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
  std::vector<std::unique_ptr<Camera>> cameras;
  for (const Expected& e : expected) {
    cameras.push_back(std::make_unique<Camera>(kAnyInterface, qorv::kAnyCameraNumber));
    EXPECT_EQ(cameras.back()->getName(), e.name);
    EXPECT_EQ(cameras.back()->getInterface(), e.interface) << e.name;
    EXPECT_EQ(cameras.back()->getSerial(), e.serial) << e.name;
  }

  qorv::platform::resetCallCounts();
  auto failure = cameraFailure([] { Camera extra(kAnyInterface, qorv::kAnyCameraNumber); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), 0x80002001u);
  EXPECT_EQ(callCount("tq5_open_camera"), 9u * 64u);
}

TEST_F(CameraOpenTest, NoCameraCodesTryEveryNumberOtherCodesSkipTheInterface) {
  attach({"mono16"});
  struct Case {
    uint32_t code;
    uint64_t attempts;
  };
  const Case cases[] = {
      {0x80002001, 576},
      {0x80AB2001, 576},  // other bits outside 0x8000FFFF: still "no camera here"
      {0x80002003, 9},
  };
  for (const Case& c : cases) {
    qorv::platform::resetCallCounts();
    injectFault("tq5_open_camera", static_cast<int32_t>(c.code), 1000);
    auto failure = cameraFailure([] { Camera camera(kAnyInterface, qorv::kAnyCameraNumber); });
    qorv::platform::clearFaults();
    ASSERT_TRUE(failure) << std::hex << c.code;
    EXPECT_EQ(failure->code(), c.code);
    EXPECT_EQ(callCount("tq5_open_camera"), c.attempts) << std::hex << c.code;
  }
}

TEST_F(CameraOpenTest, FailureAfterOpenReleasesTheCamera) {
  attach({"mono16"});
  injectFault("tq5_get_camera_name", static_cast<int32_t>(0x80002002));
  auto failure = cameraFailure([] { Camera camera(kAnyInterface, qorv::kAnyCameraNumber); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), 0x80002002u);
  // Left open, the only camera would now answer "already open".
  Camera camera(kAnyInterface, qorv::kAnyCameraNumber);
  EXPECT_EQ(camera.getName(), "sim-mono16");
}

// The leading entries of a list that a zero ends.
template <typename T, size_t N>
std::vector<T> untilZero(const std::array<T, N>& list) {
  return {list.begin(), std::find(list.begin(), list.end(), T{0})};
}

// Binning factors up to the maximum: every one at stepping 1, doubling at 2.
std::vector<uint16_t> binningUpTo(uint16_t max, uint16_t stepping) {
  std::vector<uint16_t> factors;
  for (uint16_t f = 1; f <= max; f = stepping == 2 ? f * 2 : f + 1) factors.push_back(f);
  return factors;
}

// The pixel formats a model offers: its mask's bits where the camera has the
// pixel-format parameter, otherwise the one format of its bit depth.
std::vector<uint32_t> pixelFormatsOf(const SimModel& model) {
  if (!model.pixelFormatParameter) {
    const std::map<uint16_t, uint32_t> formatOfDepth = {
        {8, 16}, {10, 8}, {12, 4}, {14, 2}, {16, 1}};
    return {formatOfDepth.at(model.bitDepth)};
  }
  std::vector<uint32_t> formats;
  for (uint32_t bit = 1; bit != 0; bit <<= 1)
    if (model.pixelFormatMask & bit) formats.push_back(bit);
  return formats;
}

// The core's description against the model's own row: units converted (ns
// and ms to seconds, conversion factors from hundredths), lists cut at their
// zero end, binning factors spelled out, flags from the capability bits. The
// camera opens in the standard sensor format without the infrared mode.
TEST_F(CameraOpenTest, DescriptionIsTheModelsRowConverted) {
  for (const SimModel& m : qorv::platform::sim::allModels()) {
    SCOPED_TRACE(m.model);
    Camera& camera = open(std::string(m.model));
    const qorv::Description d = camera.getDescription();
    EXPECT_EQ(d.serial, m.serialBase);  // first on the bus
    EXPECT_EQ(d.serial, camera.getSerial());
    EXPECT_EQ(d.type, m.camType);
    EXPECT_EQ(d.sub_type, m.camSubType);
    EXPECT_EQ(d.interface_type, static_cast<InterfaceType>(m.interfaceType));
    EXPECT_DOUBLE_EQ(d.min_exposure_time_s, m.minExposureNs * 1e-9);
    EXPECT_DOUBLE_EQ(d.max_exposure_time_s, m.maxExposureMs * 1e-3);
    EXPECT_DOUBLE_EQ(d.min_exposure_step_s, m.exposureStepNs * 1e-9);
    EXPECT_DOUBLE_EQ(d.min_delay_time_s, m.minDelayNs * 1e-9);
    EXPECT_DOUBLE_EQ(d.max_delay_time_s, m.maxDelayMs * 1e-3);
    EXPECT_DOUBLE_EQ(d.min_delay_step_s, m.delayStepNs * 1e-9);
    EXPECT_EQ(d.min_width, m.minWidth);
    EXPECT_EQ(d.min_height, m.minHeight);
    EXPECT_EQ(d.max_width, m.widthStd);
    EXPECT_EQ(d.max_height, m.heightStd);
    EXPECT_EQ(d.roi_step_horz, m.roiStepHorz);
    EXPECT_EQ(d.roi_step_vert, m.roiStepVert);
    EXPECT_EQ(d.roi_symmetric_horz, (m.caps1 & kCaps1RoiHorzSymmetric) != 0);
    EXPECT_EQ(d.roi_symmetric_vert, m.roiSymmetricVert);
    EXPECT_EQ(d.bit_resolution, m.bitDepth);
    EXPECT_EQ(d.has_timestamp_mode, (m.caps1 & kCaps1NoTimestamp) == 0);
    EXPECT_EQ(d.has_timestamp_mode_ascii_only, (m.caps1 & kCaps1TimestampAsciiOnly) != 0);
    EXPECT_EQ(d.pixelrate_vec, untilZero(m.pixelRates));
    std::vector<double> factors;
    for (uint16_t hundredths : untilZero(m.conversionFactors))
      factors.push_back(hundredths / 100.0);
    EXPECT_EQ(d.conversion_factor_vec, factors);
    EXPECT_EQ(d.has_trigger_mode_extexpctrl, (m.caps1 & kCaps1NoExtExpCtrl) == 0);
    EXPECT_EQ(d.has_acquire_mode, (m.caps1 & kCaps1NoAcquireMode) == 0);
    EXPECT_EQ(d.has_ext_acquire_mode, (m.caps1 & kCaps1ExtAcquireMode) != 0);
    EXPECT_EQ(d.has_metadata_mode, (m.caps1 & kCaps1Metadata) != 0);
    EXPECT_EQ(d.has_ram, m.camRamPages != 0);
    EXPECT_EQ(camera.hasRam(), m.camRamPages != 0);
    EXPECT_EQ(d.binning_horz_vec, binningUpTo(m.maxBinHorz, m.binHorzStepping));
    EXPECT_EQ(d.binning_vert_vec, binningUpTo(m.maxBinVert, m.binVertStepping));
    EXPECT_EQ(d.has_average_binning, m.averageBinning);
    EXPECT_EQ(d.pixel_format_vec, pixelFormatsOf(m));
    EXPECT_EQ(d.is_colored, m.color);
    EXPECT_EQ(camera.isColored(), m.color);
    EXPECT_EQ(camera.getRawFormat(), m.bitDepth <= 8 ? RawFormat::Byte : RawFormat::Word);
  }
}

// A few documented facts of each model written out, so that a wrong row in
// the model table fails here and not only in what is derived from it.
TEST_F(CameraOpenTest, DescriptionKeepsTheDocumentedFactsOfEachModel) {
  const struct {
    const char* model;
    uint64_t width, height;
    uint16_t bits;
    RawFormat rawFormat;
    std::vector<uint16_t> binningHorz;
    std::vector<uint32_t> pixelFormats;
    bool colored, ram;
  } cases[] = {
      {"mono16", 2048, 2048, 16, RawFormat::Word, {1, 2, 3, 4}, {1, 16}, false, false},
      {"color", 1920, 1200, 12, RawFormat::Word, {1, 2}, {4}, true, false},
      {"mono8", 1280, 1024, 8, RawFormat::Byte, {1}, {16}, false, false},
      {"camram", 1008, 1008, 12, RawFormat::Word, {1, 2, 4}, {4}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    Camera& camera = open(c.model);
    const qorv::Description d = camera.getDescription();
    EXPECT_EQ(d.max_width, c.width);
    EXPECT_EQ(d.max_height, c.height);
    EXPECT_EQ(d.bit_resolution, c.bits);
    EXPECT_EQ(camera.getRawFormat(), c.rawFormat);
    EXPECT_EQ(d.binning_horz_vec, c.binningHorz);
    EXPECT_EQ(d.pixel_format_vec, c.pixelFormats);
    EXPECT_EQ(d.is_colored, c.colored);
    EXPECT_EQ(d.has_ram, c.ram);
  }
  // Two lists and two flags where a model differs from the others.
  const qorv::Description mono16 = open("mono16").getDescription();
  EXPECT_EQ(mono16.binning_vert_vec, (std::vector<uint16_t>{1, 2, 4}));
  EXPECT_EQ(mono16.conversion_factor_vec, (std::vector<double>{0.46, 1.0}));
  EXPECT_TRUE(mono16.has_average_binning);
  EXPECT_FALSE(open("mono8").getDescription().has_timestamp_mode);
}

TEST_F(CameraOpenTest, PixelFormatParameterDecidesTheRawFormat) {
  Camera& camera = open("mono16");
  EXPECT_EQ(camera.getRawFormat(), RawFormat::Word);
  qorv::Configuration config;
  config.pixel_format = 16;  // 8-bit pixels
  camera.setConfiguration(config);
  EXPECT_EQ(camera.getRawFormat(), RawFormat::Byte);
  EXPECT_EQ(camera.getConfiguration().pixel_format, 16u);
}

std::array<double, 9> entriesOf(const ColorCoefficients& m) {
  return {m.da11, m.da12, m.da13, m.da21, m.da22, m.da23, m.da31, m.da32, m.da33};
}

TEST_F(CameraOpenTest, SensorInfoCarriesEachModelsColourMatrixDepthAndDarkOffset) {
  for (const SimModel& m : qorv::platform::sim::allModels()) {
    SCOPED_TRACE(m.model);
    Camera& camera = open(std::string(m.model));
    const SensorInfo info = camera.getSensorInfo();
    EXPECT_EQ(info.wSize, sizeof(SensorInfo));
    // Bit 0: colour sensor; bit 1: sensor attribute 0.
    EXPECT_EQ(info.iSensorInfoBits, (m.color ? 1 : 0) | (m.sensorAttribute == 0 ? 2 : 0));
    EXPECT_EQ(entriesOf(info.strColorCoeff), std::to_array(m.colorMatrix));
    EXPECT_EQ(info.iDataBits, m.bitDepth);
    EXPECT_EQ(info.iDarkOffset, m.darkOffset);
    EXPECT_EQ(info.hCamera, qorv::CameraTestPeer::handle(camera));
  }
  // As documented: the colour camera's matrix is not the identity; its dark
  // offset is 64, the 16-bit camera's 100.
  const SensorInfo c = open("color").getSensorInfo();
  EXPECT_EQ(c.iSensorInfoBits, 3);
  EXPECT_NE(c.strColorCoeff.da12, 0.0);
  EXPECT_EQ(c.iDarkOffset, 64);
  const SensorInfo m = open("mono16").getSensorInfo();
  EXPECT_EQ(m.iSensorInfoBits, 2);
  EXPECT_EQ(entriesOf(m.strColorCoeff), (std::array<double, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(m.iDarkOffset, 100);
}

TEST_F(CameraOpenTest, CloseReportsFailuresAndDeletesSharedConvertersOnce) {
  struct Case {
    const char* call;
    uint32_t code;
    const char* kind;
  };
  const Case cases[] = {
      {"conv_delete", 0x8000A001, "error"},
      {"conv_delete", 0xC000A001, "warning"},
      {"tq5_close_camera", 0xC0002002, "error"},  // the camera close always says error
  };
  for (const Case& c : cases) {
    attach({"color"});  // a fresh bus: a refused close left the camera open
    auto camera = std::make_unique<Camera>(kAnyInterface, qorv::kAnyCameraNumber);
    qorv::platform::resetCallCounts();
    injectFault(c.call, static_cast<int32_t>(c.code));
    testing::internal::CaptureStdout();
    camera.reset();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, std::string("Close with ") + c.kind + ": " +
                          qorv::CameraException(c.code).errorText() + "\n")
        << c.call;
    EXPECT_EQ(callCount("conv_delete"), 3u);  // Mono8, BGR8, BGR16
    EXPECT_EQ(callCount("tq5_close_camera"), 1u);
  }
}

}  // namespace
