#pragma once
// Every code the platform's libraries answer, and the texts that
// tq5_get_error_text gives for them and for the camera core's own codes.
//
// One table for all three libraries (error_codes.cpp): add a named
// constant here and a row there. Ranges, so codes never collide:
//   0x80002xxx  camera access library: bus, handles, arguments, state
//   0x80001020  camera access library: function not supported by this camera
//   0x80001025  camera access library: active camera-memory segment is empty
//   0x80006xxx  recorder library
//   0x8000Axxx  conversion library
//   0xA016xxxx, 0x8016xxxx, 0x00160000, 0x80004001  the camera core's codes
// The camera core reads a failure with all bits of 0x80001020 set from the
// pixel-rate and conversion-factor calls as "not supported", and one with all
// bits of 0x80001025 set from tq5_arm as "segment empty": apart from those two
// codes, no code here has bit 12 (0x1000) set.

#include <cstdint>
#include <string>

namespace qorv::platform {

// Camera access library
inline constexpr int32_t kErrNoCamera = static_cast<int32_t>(0x80002001);
inline constexpr int32_t kErrInvalidHandle = static_cast<int32_t>(0x80002002);
inline constexpr int32_t kErrNotStarted = static_cast<int32_t>(0x80002003);
inline constexpr int32_t kErrUnknownModel = static_cast<int32_t>(0x80002004);
inline constexpr int32_t kErrNullPointer = static_cast<int32_t>(0x80002005);
inline constexpr int32_t kErrStructSize = static_cast<int32_t>(0x80002006);
inline constexpr int32_t kErrBufferTooSmall = static_cast<int32_t>(0x80002007);
inline constexpr int32_t kErrBusyRecording = static_cast<int32_t>(0x80002008);
inline constexpr int32_t kErrNotArmed = static_cast<int32_t>(0x80002009);
inline constexpr int32_t kErrTimeBase = static_cast<int32_t>(0x8000200A);
inline constexpr int32_t kErrExposureRange = static_cast<int32_t>(0x8000200B);
inline constexpr int32_t kErrDelayRange = static_cast<int32_t>(0x8000200C);
inline constexpr int32_t kErrRoiOrder = static_cast<int32_t>(0x8000200D);
inline constexpr int32_t kErrRoiOutside = static_cast<int32_t>(0x8000200E);
inline constexpr int32_t kErrRoiStep = static_cast<int32_t>(0x8000200F);
inline constexpr int32_t kErrRoiTooSmall = static_cast<int32_t>(0x80002010);
inline constexpr int32_t kErrRoiSymmetric = static_cast<int32_t>(0x80002011);
inline constexpr int32_t kErrRoiBinning = static_cast<int32_t>(0x80002012);
inline constexpr int32_t kErrBinning = static_cast<int32_t>(0x80002013);
inline constexpr int32_t kErrPixelRate = static_cast<int32_t>(0x80002014);
inline constexpr int32_t kErrConversionFactor = static_cast<int32_t>(0x80002015);
inline constexpr int32_t kErrModeValue = static_cast<int32_t>(0x80002016);
inline constexpr int32_t kErrParameter = static_cast<int32_t>(0x80002017);
inline constexpr int32_t kErrSelector = static_cast<int32_t>(0x80002018);
inline constexpr int32_t kErrSegment = static_cast<int32_t>(0x8000201A);
inline constexpr int32_t kErrSegmentSizes = static_cast<int32_t>(0x8000201B);
inline constexpr int32_t kErrSignalIndex = static_cast<int32_t>(0x8000201C);
inline constexpr int32_t kErrSignalSetting = static_cast<int32_t>(0x8000201D);
inline constexpr int32_t kErrNoFeature = static_cast<int32_t>(0x8000201E);
inline constexpr int32_t kErrFeatureValue = static_cast<int32_t>(0x8000201F);
inline constexpr int32_t kErrNotSupported = static_cast<int32_t>(0x80001020);
inline constexpr int32_t kErrSegmentEmpty = static_cast<int32_t>(0x80001025);

// Recorder library
inline constexpr int32_t kErrRecInvalidHandle = static_cast<int32_t>(0x80006001);
inline constexpr int32_t kErrRecNullPointer = static_cast<int32_t>(0x80006002);
inline constexpr int32_t kErrRecCamera = static_cast<int32_t>(0x80006003);
inline constexpr int32_t kErrRecParameter = static_cast<int32_t>(0x80006004);
inline constexpr int32_t kErrRecType = static_cast<int32_t>(0x80006005);
inline constexpr int32_t kErrRecSubMode = static_cast<int32_t>(0x80006006);
inline constexpr int32_t kErrRecNotInitialised = static_cast<int32_t>(0x80006007);
inline constexpr int32_t kErrRecRunning = static_cast<int32_t>(0x80006008);
inline constexpr int32_t kErrRecCount = static_cast<int32_t>(0x80006009);
inline constexpr int32_t kErrRecFilePath = static_cast<int32_t>(0x8000600A);
inline constexpr int32_t kErrRecFileWrite = static_cast<int32_t>(0x8000600B);
inline constexpr int32_t kErrRecFileRead = static_cast<int32_t>(0x8000600C);
inline constexpr int32_t kErrRecIndex = static_cast<int32_t>(0x8000600D);
inline constexpr int32_t kErrRecCrop = static_cast<int32_t>(0x8000600E);
inline constexpr int32_t kErrRecEmptyRange = static_cast<int32_t>(0x8000600F);
inline constexpr int32_t kErrRecStructSize = static_cast<int32_t>(0x80006010);
inline constexpr int32_t kErrRecCompression = static_cast<int32_t>(0x80006011);
inline constexpr int32_t kErrRecSegment = static_cast<int32_t>(0x80006012);
inline constexpr int32_t kErrRecNoCamRam = static_cast<int32_t>(0x80006013);
inline constexpr int32_t kErrRecAutoExposure = static_cast<int32_t>(0x80006014);
inline constexpr int32_t kErrRecNoMemory = static_cast<int32_t>(0x80006015);
inline constexpr int32_t kErrRecFileTooLarge = static_cast<int32_t>(0x80006016);
inline constexpr int32_t kErrRecFrameSize = static_cast<int32_t>(0x80006017);
inline constexpr int32_t kErrRecStorageMode = static_cast<int32_t>(0x80006018);
inline constexpr int32_t kErrRecDiskReserve = static_cast<int32_t>(0x80006019);
// No whole frame for kFailingFramesLimit while frames kept failing.
inline constexpr int32_t kErrRecFramesFailing = static_cast<int32_t>(0x8000601B);
inline constexpr int32_t kErrRecFilterMissing = static_cast<int32_t>(0x8000601A);

// Conversion library
inline constexpr int32_t kErrConvNullPointer = static_cast<int32_t>(0x8000A001);
inline constexpr int32_t kErrConvStructSize = static_cast<int32_t>(0x8000A002);
inline constexpr int32_t kErrConvUnknownKind = static_cast<int32_t>(0x8000A003);
inline constexpr int32_t kErrConvWrongKind = static_cast<int32_t>(0x8000A004);
inline constexpr int32_t kErrConvImageSize = static_cast<int32_t>(0x8000A005);
inline constexpr int32_t kErrConvColorMode = static_cast<int32_t>(0x8000A006);
inline constexpr int32_t kErrConvValueRange = static_cast<int32_t>(0x8000A007);
inline constexpr int32_t kErrConvLutType = static_cast<int32_t>(0x8000A008);
inline constexpr int32_t kErrConvLutUnreadable = static_cast<int32_t>(0x8000A009);
inline constexpr int32_t kErrConvLutFormat = static_cast<int32_t>(0x8000A00A);
inline constexpr int32_t kErrConvCrop = static_cast<int32_t>(0x8000A00B);
inline constexpr int32_t kErrConvNotMeasurable = static_cast<int32_t>(0x8000A00C);
inline constexpr int32_t kErrConvInvalidHandle = static_cast<int32_t>(0x8000A00D);
inline constexpr int32_t kErrConvMeasureMode = static_cast<int32_t>(0x8000A00E);

// The readable text of a code; unknown codes get a generic text naming the code.
std::string errorText(uint32_t code);

// Some texts name what failed (the model name, a file): a row whose text holds
// "{}" shows the detail last recorded for its code there.
void recordErrorDetail(int32_t code, std::string detail);

}  // namespace qorv::platform

namespace qorv {

// The camera core's own codes, which CameraException carries. They never come
// out of the libraries, but tq5_get_error_text has their texts.
inline constexpr uint32_t kErrInvalidArgument = 0xA0163001;
inline constexpr uint32_t kErrNoMemory = 0xA0163006;
inline constexpr uint32_t kErrNotSupportedNow = 0xA0163013;
inline constexpr uint32_t kErrLutFileMissing = 0xA0163018;
inline constexpr uint32_t kErrFilePath = 0xA016301D;
inline constexpr uint32_t kErrSignalNotSupported = 0x80163020;
inline constexpr uint32_t kErrWhileRecording = 0x80163022;
inline constexpr uint32_t kErrNoRecorder = 0x80163024;
inline constexpr uint32_t kErrFeatureMissing = 0x80167006;
inline constexpr uint32_t kErrUnknownValue = 0x00160000;
inline constexpr uint32_t kErrTimeout = 0x80004001;

}  // namespace qorv
