// The simulated camera access library: attachment, the open search as the
// camera core runs it, identity, descriptions and error texts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/error_codes.h"
#include "platform/qorv_structs.h"
#include "platform/result.h"
#include "platform/sim/models.h"
#include "platform/sim/sim_control.h"
#include "platform/tq5_cam.h"
#include "sim_camera_fixture.h"

namespace {

using qorv::platform::callCount;
using qorv::platform::sim::attachCameras;
using qorv::platform::sim::SimModel;

// Fetches a code's text into 100 characters and fails the test if the call fails.
std::string errorText(uint32_t code) {
  char text[100] = {};
  EXPECT_EQ(tq5_get_error_text(code, text, sizeof text), 0);
  return text;
}

// These tests start the library themselves, so tq5_startup reads QORV_SIM_CAMERAS. The variable is
// removed afterwards so that other tests get the default bus.
class EnvironmentTest : public ::testing::Test {
 protected:
  void TearDown() override {
    tq5_cleanup();
    unsetenv("QORV_SIM_CAMERAS");
  }
};

TEST_F(EnvironmentTest, DefaultAttachesMono16AndColorAndGigEOpensFirst) {
  unsetenv("QORV_SIM_CAMERAS");
  ASSERT_EQ(tq5_startup(), 0);
  OpenSearch search = openNext();
  ASSERT_EQ(search.result, 0);
  // The search tries interface 5, where the color camera sits, before 8, where mono16 sits.
  EXPECT_EQ(cameraName(search.camera), "sim-color");
  // The color camera is still open and answers as no camera, so the search goes on to mono16.
  search = openNext();
  ASSERT_EQ(search.result, 0);
  EXPECT_EQ(cameraName(search.camera), "sim-mono16");
}

TEST_F(EnvironmentTest, ListChoosesCamerasInOrder) {
  struct Case {
    const char* value;
    std::vector<std::string> namesInOpenOrder;
  } cases[] = {
      {"", {}},
      {"mono8", {"sim-mono8"}},
      {" camram , mono8 ,", {"sim-mono8", "sim-camram"}},
      {"mono16,color,mono8,camram", {"sim-color", "sim-mono8", "sim-camram", "sim-mono16"}},
  };
  for (const Case& c : cases) {
    setenv("QORV_SIM_CAMERAS", c.value, 1);
    ASSERT_EQ(tq5_startup(), 0) << c.value;
    std::vector<std::string> opened;
    // Each camera stays open, so every search finds the next one until none is left.
    for (OpenSearch s = openNext(); s.result == 0; s = openNext())
      opened.push_back(cameraName(s.camera));
    EXPECT_EQ(opened, c.namesInOpenOrder) << c.value;
    tq5_cleanup();
  }
}

TEST_F(EnvironmentTest, UnknownModelFailsStartupAndTheTextNamesIt) {
  setenv("QORV_SIM_CAMERAS", "mono16,mono12x", 1);
  int32_t code = tq5_startup();
  ASSERT_TRUE(qorv::failed(code));
  // The text for the failed startup names the model it did not know.
  EXPECT_NE(errorText(code).find("mono12x"), std::string::npos) << errorText(code);
  OpenRequest request = openRequest(8, 0);
  TQ5_CAMERA camera = nullptr;
  // After a failed startup, opening is refused as not started; interface 8 is arbitrary.
  EXPECT_EQ(tq5_open_camera(&camera, &request), qorv::platform::kErrNotStarted);
}

TEST_F(SimCameraTest, SearchExhaustsAfter576AttemptsWithNoCameraCode) {
  attach({"mono8"});
  ASSERT_EQ(openNext().result, 0);
  // The counts are reset so that only the calls of the second search are counted.
  qorv::platform::resetCallCounts();
  OpenSearch search = openNext();
  EXPECT_EQ(static_cast<uint32_t>(search.result) & 0x8000FFFF, 0x80002001u);
  // The one camera is already open, so all nine interfaces answer no camera for all 64 numbers: 9
  // * 64 = 576.
  EXPECT_EQ(search.attempts, 576);
  EXPECT_EQ(callCount("tq5_open_camera"), 576u);
}

TEST_F(SimCameraTest, OpenCameraCannotBeOpenedTwiceAndReopensAfterClose) {
  attach({"mono16"});
  OpenRequest request = openRequest(8, 0);
  TQ5_CAMERA first = nullptr, second = nullptr;
  ASSERT_EQ(tq5_open_camera(&first, &request), 0);
  // An open camera answers a second open as no camera.
  EXPECT_EQ(tq5_open_camera(&second, &request), qorv::platform::kErrNoCamera);
  ASSERT_EQ(tq5_close_camera(first), 0);
  ASSERT_EQ(tq5_open_camera(&second, &request), 0);
  // Reopening gives a new handle, and the closed one stays invalid.
  EXPECT_NE(first, second);
  char name[260];
  EXPECT_EQ(tq5_get_camera_name(first, name, sizeof name), qorv::platform::kErrInvalidHandle);
  EXPECT_EQ(tq5_close_camera(first), qorv::platform::kErrInvalidHandle);
  EXPECT_EQ(tq5_get_camera_name(second, name, sizeof name), 0);
  tq5_close_camera(second);
}

// The serial is the model's base plus the camera's bus position. The two mono16 cameras sit at
// positions 0 and 2, giving 1000000 and 1000002, and the color camera at position 1 gives 2000001.
// The number counts only cameras on the requested interface, except with kAnyInterface, where it
// counts along the bus.
TEST_F(SimCameraTest, CameraNumberCountsCamerasOnTheInterface) {
  attach({"mono16", "color", "mono16"});
  struct Case {
    uint16_t interfaceType, number;
    int32_t result;
    uint32_t serial;
  } cases[] = {
      {8, 0, 0, 1000000},
      {8, 1, 0, 1000002},
      {8, 2, qorv::platform::kErrNoCamera, 0},
      {5, 0, 0, 2000001},
      {6, 0, qorv::platform::kErrNoCamera, 0},
      {kAnyInterface, 1, 0, 2000001},  // bus order
  };
  for (const Case& c : cases) {
    OpenRequest request = openRequest(c.interfaceType, c.number);
    TQ5_CAMERA camera = nullptr;
    ASSERT_EQ(tq5_open_camera(&camera, &request), c.result) << c.interfaceType << "/" << c.number;
    if (c.result != 0) continue;
    EXPECT_EQ(cameraType(camera).dwSerialNumber, c.serial);
    // Closed each time so that the next open of the same camera succeeds.
    tq5_close_camera(camera);
  }
}

TEST_F(SimCameraTest, WrongSizeFieldsAreRefused) {
  attach({"camram"});
  OpenRequest request = openRequest(7, 0);
  // A size field that does not match the struct makes the open fail with kErrStructSize.
  request.wSize = 111;
  TQ5_CAMERA camera = nullptr;
  EXPECT_EQ(tq5_open_camera(&camera, &request), qorv::platform::kErrStructSize);
  camera = openFirst();
  QORV_Description description{};
  description.wSize = 435;
  EXPECT_EQ(tq5_get_description(camera, &description), qorv::platform::kErrStructSize);
  CameraTypeInfo type{};
  // A size field left at zero is refused as well.
  EXPECT_EQ(tq5_get_camera_type(camera, &type), qorv::platform::kErrStructSize);
  ExtendedDescription extended{};
  extended.wSize = 190;
  EXPECT_EQ(tq5_get_description_ext(camera, &extended, 3), qorv::platform::kErrStructSize);
  EXPECT_EQ(tq5_get_description(camera, nullptr), qorv::platform::kErrNullPointer);
}

// Each model's identity and description are its row in the model table, and
// the row's capability bits agree with what the row says in its own fields.
TEST_F(SimCameraTest, EachModelDescribesItselfByItsRow) {
  // One model at a time, each alone on a fresh bus, so it sits at bus position 0.
  for (const SimModel& m : qorv::platform::sim::allModels()) {
    SCOPED_TRACE(m.model);
    attach({std::string(m.model)});
    TQ5_CAMERA camera = openFirst();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(cameraName(camera), m.cameraName);
    CameraTypeInfo type = cameraType(camera);
    EXPECT_EQ(type.dwSerialNumber, m.serialBase);  // at bus position 0
    EXPECT_EQ(type.wInterfaceType, m.interfaceType);
    EXPECT_EQ(type.wCamType, m.camType);
    EXPECT_EQ(type.wCamSubType, m.camSubType);

    QORV_Description d = description(camera);
    EXPECT_EQ(d.wSize, 436);
    EXPECT_EQ(d.wSensorTypeDESC & 1, m.color ? 1 : 0);
    EXPECT_EQ(d.wColorPatternDESC & 0xF, m.colorPattern & 0xF);
    EXPECT_EQ(d.wMaxHorzResStdDESC, m.widthStd);
    EXPECT_EQ(d.wMaxVertResStdDESC, m.heightStd);
    EXPECT_EQ(d.wMaxHorzResExtDESC, m.widthExt);
    EXPECT_EQ(d.wMaxVertResExtDESC, m.heightExt);
    EXPECT_EQ(d.wDynResDESC, m.bitDepth);
    EXPECT_EQ(d.wMaxBinHorzDESC, m.maxBinHorz);
    EXPECT_EQ(d.wBinHorzSteppingDESC, m.binHorzStepping);
    EXPECT_EQ(d.wMaxBinVertDESC, m.maxBinVert);
    EXPECT_EQ(d.wBinVertSteppingDESC, m.binVertStepping);
    EXPECT_EQ(d.wRoiHorStepsDESC, m.roiStepHorz);
    EXPECT_EQ(d.wRoiVertStepsDESC, m.roiStepVert);
    EXPECT_EQ(d.wMinSizeHorzDESC, m.minWidth);
    EXPECT_EQ(d.wMinSizeVertDESC, m.minHeight);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(d.dwPixelRateDESC[i], m.pixelRates[i]) << i;
      EXPECT_EQ(d.wConvFactDESC[i], m.conversionFactors[i]) << i;
    }
    EXPECT_NE(d.dwPixelRateDESC[0], 0u);
    EXPECT_NE(d.wConvFactDESC[0], 0u);
    EXPECT_EQ(d.dwMinExposureDESC, m.minExposureNs);
    EXPECT_EQ(d.dwMaxExposureDESC, m.maxExposureMs);
    EXPECT_EQ(d.dwMinExposureStepDESC, m.exposureStepNs);
    // The maximum is given in milliseconds and the minimum in nanoseconds. Widening to 64 bits
    // before multiplying by 1000000 keeps the product from overflowing.
    EXPECT_LT(d.dwMinExposureDESC, d.dwMaxExposureDESC * 1000000ull);
    EXPECT_EQ(d.dwMinDelayDESC, m.minDelayNs);
    EXPECT_EQ(d.dwMaxDelayDESC, m.maxDelayMs);
    EXPECT_EQ(d.dwMinDelayStepDESC, m.delayStepNs);
    EXPECT_EQ(d.wIRDESC, m.infrared ? 1 : 0);
    EXPECT_EQ(d.wDoubleImageDESC, m.doubleImage ? 1 : 0);
    EXPECT_EQ(d.dwGeneralCapsDESC1, m.caps1);
    EXPECT_EQ(d.dwGeneralCapsDESC3, m.caps3);

    // The bits against the row's own fields.
    const auto has = [&](uint32_t bit) { return (d.dwGeneralCapsDESC1 & bit) != 0; };
    EXPECT_EQ(has(kCaps1ColorMatrix), m.color);
    EXPECT_EQ(has(kCaps1NoCamRam), m.camRamPages == 0);
    EXPECT_EQ(has(kCaps1RoiVertSymmetric), m.roiSymmetricVert);
    // No model sets the horizontal symmetry bit.
    EXPECT_FALSE(has(kCaps1RoiHorzSymmetric));
    EXPECT_EQ(has(kCaps1HwioSignals), m.signalCount > 0);
    EXPECT_EQ(has(kCaps1NoTimestamp), m.maxTimestampMode == 0);
    EXPECT_EQ(has(kCaps1NoAcquireMode), m.maxAcquireMode == 0);
    // The bit is set exactly when the model's highest trigger mode is below 3.
    EXPECT_EQ(has(kCaps1NoExtExpCtrl), m.maxTriggerMode < 3);
    EXPECT_EQ((d.dwGeneralCapsDESC3 & kCaps3AverageBinning) != 0, m.averageBinning);
    EXPECT_EQ((d.dwGeneralCapsDESC3 & kCaps3PixelFormatParameter) != 0, m.pixelFormatParameter);

    ExtendedDescription extended{};
    extended.wSize = sizeof extended;
    int32_t code = tq5_get_description_ext(camera, &extended, 3);
    // The extended description is answered only by models that set its capability bit; the others
    // answer kErrNotSupported.
    if (has(kCaps1ExtendedDescription)) {
      ASSERT_EQ(code, 0);
      EXPECT_EQ(extended.wMinSizeHorzStdDESC, m.minWidth);
      EXPECT_EQ(extended.wMinSizeVertStdDESC, m.minHeight);
      EXPECT_EQ(extended.wMinSizeHorzExtDESC, m.minWidthExt);
      EXPECT_EQ(extended.wMinSizeVertExtDESC, m.minHeightExt);
      EXPECT_GT(extended.wMinSizeVertExtDESC, 0);
    } else {
      EXPECT_EQ(code, qorv::platform::kErrNotSupported);
    }
    tq5_close_camera(camera);
    // Cleaned up so that the next model starts on an empty library.
    tq5_cleanup();
  }
}

// The documented identities written out, so that a wrong row in the model
// table fails here too.
TEST_F(SimCameraTest, EachModelKeepsItsDocumentedIdentity) {
  // This table is kept apart from the model table, so both have to agree.
  const struct {
    const char* model;
    const char* name;
    uint32_t serial;  // at bus position 0
    uint16_t interfaceType, camType;
    uint16_t width, height;  // standard sensor format
    bool extendedDescription, metadata, sequenceAcquire;
  } cases[] = {
      {"mono16", "sim-mono16", 1000000, 8, 0x1400, 2048, 2048, false, true, true},
      {"color", "sim-color", 2000000, 5, 0x1500, 1920, 1200, false, false, false},
      {"mono8", "sim-mono8", 3000000, 6, 0x1600, 1280, 1024, false, false, false},
      {"camram", "sim-camram", 3000000000u, 7, 0x1700, 1008, 1008, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    TQ5_CAMERA camera = openModel(c.model);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(cameraName(camera), c.name);
    CameraTypeInfo type = cameraType(camera);
    EXPECT_EQ(type.dwSerialNumber, c.serial);
    EXPECT_EQ(type.wInterfaceType, c.interfaceType);
    EXPECT_EQ(type.wCamType, c.camType);
    QORV_Description d = description(camera);
    EXPECT_EQ(d.wMaxHorzResStdDESC, c.width);
    EXPECT_EQ(d.wMaxVertResStdDESC, c.height);
    const auto has = [&](uint32_t bit) { return (d.dwGeneralCapsDESC1 & bit) != 0; };
    EXPECT_EQ(has(kCaps1ExtendedDescription), c.extendedDescription);
    EXPECT_EQ(has(kCaps1Metadata), c.metadata);
    EXPECT_EQ(has(kCaps1ExtAcquireMode), c.sequenceAcquire);
    tq5_close_camera(camera);
  }
}

TEST_F(SimCameraTest, ColorModelHoldsANonIdentityMatrixOthersNone) {
  attach({"color", "mono16"});
  // The color camera opens first because the search reaches interface 5 before 8.
  TQ5_CAMERA color = openFirst();
  TQ5_CAMERA mono = openFirst();
  ColorCoefficients m{};
  ASSERT_EQ(tq5_get_color_matrix(color, &m), 0);
  EXPECT_NE(m.da12, 0.0);
  EXPECT_NE(m.da11, 1.0);
  // Each row summing to 1 maps equal red, green and blue values to the same values.
  EXPECT_NEAR(m.da11 + m.da12 + m.da13, 1.0, 1e-9);  // white stays white
  EXPECT_NEAR(m.da31 + m.da32 + m.da33, 1.0, 1e-9);
  EXPECT_EQ(tq5_get_color_matrix(mono, &m), qorv::platform::kErrNotSupported);
  uint16_t offset = 0;
  ASSERT_EQ(tq5_get_dark_offset(mono, &offset), 0);
  EXPECT_GT(offset, 0);
}

// Each code must have its own text, and no text may be the unknown-code fallback or 10 characters
// or fewer. Every text is compared with all the ones before it.
TEST(SimCameraErrorText, EveryCodeHasAReadableText) {
  const uint32_t codes[] = {0x80002001, 0x80002002, 0x80002003, 0x80002005, 0x80002006, 0x80002007,
                            0x80002008, 0x80002009, 0x8000200A, 0x8000200B, 0x8000200C, 0x8000200D,
                            0x8000200E, 0x8000200F, 0x80002010, 0x80002011, 0x80002012, 0x80002013,
                            0x80002014, 0x80002015, 0x80002016, 0x80002017, 0x80002018, 0x8000201A,
                            0x8000201B, 0x8000201C, 0x8000201D, 0x80001020, 0x80001025,
                            // The camera core's codes
                            qorv::kErrInvalidArgument, qorv::kErrNoMemory,
                            qorv::kErrNotSupportedNow, qorv::kErrLutFileMissing, qorv::kErrFilePath,
                            qorv::kErrSignalNotSupported, qorv::kErrWhileRecording,
                            qorv::kErrNoRecorder, qorv::kErrFeatureMissing, qorv::kErrUnknownValue,
                            qorv::kErrTimeout};
  std::vector<std::string> seen;
  for (uint32_t code : codes) {
    std::string text = errorText(code);
    EXPECT_EQ(text.find("Unknown error code"), std::string::npos) << std::hex << code;
    EXPECT_GT(text.size(), 10u) << std::hex << code;
    for (const std::string& other : seen) EXPECT_NE(text, other) << std::hex << code;
    seen.push_back(text);
  }
}

TEST(SimCameraErrorText, UnknownCodesNameTheCodeAndLongTextsAreCut) {
  EXPECT_EQ(errorText(0x12345678), "Unknown error code 0x12345678");
  char small[8];
  // An 8-byte buffer takes 7 characters and the terminator, and the cut text still returns 0.
  ASSERT_EQ(tq5_get_error_text(0x80002001, small, sizeof small), 0);
  EXPECT_EQ(std::string(small), "No came");
  EXPECT_EQ(tq5_get_error_text(0x80002001, nullptr, 100), qorv::platform::kErrNullPointer);
}

TEST_F(SimCameraTest, CameraNameNeedsRoomForItsTerminator) {
  attach({"camram"});
  TQ5_CAMERA camera = openFirst();
  char name[11];  // "sim-camram" is 10 characters
  // A buffer of exactly 10 characters leaves no room for the terminator.
  EXPECT_EQ(tq5_get_camera_name(camera, name, 10), qorv::platform::kErrBufferTooSmall);
  ASSERT_EQ(tq5_get_camera_name(camera, name, 11), 0);
  EXPECT_EQ(std::string(name), "sim-camram");
}

}  // namespace
