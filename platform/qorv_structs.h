/*
 * Declares the opaque handles of the camera, recorder and conversion libraries, and the parameter
 * and metadata blocks passed to those libraries by pointer. A caller sets up a block, puts its
 * full size in the leading size field where there is one, passes it to a library call and reads it
 * back field by field, so its byte layout must match the library's. Reserved and dummy members pad
 * each block to the library's size. ImageMetadata and ImageTimestamp are byte-packed and the rest
 * use natural alignment, and the assertions at the end pin sizes and key offsets on the build's
 * own compiler.
 */
#pragma once
// Raw structures exchanged with the camera maker's libraries. Every block begins
// with a 16-bit size field that the caller sets to the full size before a call.
// Layouts are fixed by the libraries: the static_asserts below pin them.

#include <cstddef>
#include <cstdint>

extern "C" {

// These point to structs that are only declared, so code can pass and compare the handles but
// never dereference them. Having three distinct types keeps a recorder handle from being passed
// where a camera handle is expected.
typedef struct Tq5Camera* TQ5_CAMERA;       // camera access library handle
typedef struct RecRecorder* REC_RECORDER;   // recorder library handle
typedef struct ConvConverter* CONV_HANDLE;  // conversion library handle

// Sixteen uint16_t fields fill the first 32 bytes, so dwPixelRateDESC starts at 32. Its 16 bytes
// plus the 80 of ZZdwDummypr bring wConvFactDESC to 128, and the other pinned offsets follow the
// same running sum.
struct QORV_Description {
  uint16_t wSize;
  uint16_t wSensorTypeDESC;
  uint16_t wSensorSubTypeDESC;
  uint16_t wMaxHorzResStdDESC;
  uint16_t wMaxVertResStdDESC;
  uint16_t wMaxHorzResExtDESC;
  uint16_t wMaxVertResExtDESC;
  uint16_t wDynResDESC;
  uint16_t wMaxBinHorzDESC;
  uint16_t wBinHorzSteppingDESC;
  uint16_t wMaxBinVertDESC;
  uint16_t wBinVertSteppingDESC;
  uint16_t wRoiHorStepsDESC;
  uint16_t wRoiVertStepsDESC;
  uint16_t wNumADCsDESC;
  uint16_t wMinSizeHorzDESC;
  uint32_t dwPixelRateDESC[4];
  uint32_t ZZdwDummypr[20];
  uint16_t wConvFactDESC[4];
  int16_t sCoolingSetpoints[10];
  uint16_t ZZwDummycv[8];
  uint16_t wSoftRoiHorStepsDESC;
  uint16_t wSoftRoiVertStepsDESC;
  uint16_t wIRDESC;
  uint16_t wMinSizeVertDESC;
  uint32_t dwMinDelayDESC;
  uint32_t dwMaxDelayDESC;
  uint32_t dwMinDelayStepDESC;
  uint32_t dwMinExposureDESC;
  uint32_t dwMaxExposureDESC;
  uint32_t dwMinExposureStepDESC;
  uint32_t dwMinDelayIRDESC;
  uint32_t dwMaxDelayIRDESC;
  uint32_t dwMinExposureIRDESC;
  uint32_t dwMaxExposureIRDESC;
  // The four uint16_t from 172 end at 180, then ten uint32_t timing limits take 40 bytes, which
  // places wTimeTableDESC at 220.
  uint16_t wTimeTableDESC;
  uint16_t wDoubleImageDESC;
  int16_t sMinCoolSetDESC;
  int16_t sMaxCoolSetDESC;
  int16_t sDefaultCoolSetDESC;
  uint16_t wPowerDownModeDESC;
  uint16_t wOffsetRegulationDESC;
  uint16_t wColorPatternDESC;
  uint16_t wPatternTypeDESC;
  uint16_t wDummy1;
  uint16_t wDummy2;
  uint16_t wNumCoolingSetpoints;
  // Twelve 16-bit fields from 220 end at 244, which is 4-aligned, so this word starts there with
  // no padding.
  uint32_t dwGeneralCapsDESC1;
  uint32_t dwGeneralCapsDESC2;
  uint32_t dwExtSyncFrequency[4];
  uint32_t dwGeneralCapsDESC3;
  uint32_t dwGeneralCapsDESC4;
  // These 160 reserved bytes from offset 276 make the total 436.
  uint32_t ZZdwDummy[40];
};

// dwGeneralCapsDESC1 bits
enum : uint32_t {
  kCaps1NoiseFilter = 0x1,
  kCaps1TimestampAsciiOnly = 0x8,
  kCaps1NoExtExpCtrl = 0x80,
  kCaps1NoTimestamp = 0x100,
  kCaps1NoAcquireMode = 0x200,
  kCaps1NoCamRam = 0x1000,
  kCaps1Metadata = 0x4000,
  kCaps1ColorMatrix = 0x20000,
  kCaps1ExtAcquireMode = 0x200000,
  kCaps1RoiVertSymmetric = 0x800000,
  kCaps1RoiHorzSymmetric = 0x1000000,
  kCaps1ExtendedDescription = 0x10000000,
  kCaps1HwioSignals = 0x40000000,
};
// dwGeneralCapsDESC3 bits
enum : uint32_t {
  kCaps3AverageBinning = 0x4000,
  kCaps3PixelFormatParameter = 0x20000,
};

// Eight bytes of type words and 12 bytes of serial, hardware and firmware words come before a
// 1344-byte reserved tail, 1364 bytes in all.
struct CameraTypeInfo {
  uint16_t wSize;
  uint16_t wCamType;
  uint16_t wCamSubType;
  uint16_t wInterfaceType;
  uint32_t dwSerialNumber;
  uint32_t dwHWVersion;
  uint32_t dwFWVersion;
  uint8_t bReserved[1344];
};

struct OpenRequest {
  uint16_t wSize;
  uint16_t wInterfaceType;
  uint16_t wCameraNumber;
  uint16_t wCameraNumAtInterface;
  uint8_t bReserved[104];
};

struct ExtendedDescription {
  uint16_t wSize;
  uint16_t wDummy;
  uint32_t dwReserved[4];
  uint16_t wMinSizeHorzStdDESC;
  uint16_t wMinSizeVertStdDESC;
  uint16_t wMinSizeHorzExtDESC;
  uint16_t wMinSizeVertExtDESC;
  uint8_t bReserved[164];
};

struct CamRamInfo {
  uint16_t wSize;
  uint16_t wDummy;
  uint32_t dwRamSize;  // in pages
  uint16_t wPageSize;  // pixels per page
  uint16_t wMaxSegments;
  uint8_t bReserved[176];
};

// dwParameter starts at 16, after eight uint16_t. With the two four-word arrays and three reserved
// words, the block is 60 bytes.
struct SignalSetting {
  uint16_t wSize;
  uint16_t wDummy;
  uint16_t wEnabled;
  uint16_t wType;
  uint16_t wPolarity;
  uint16_t wFilterSetting;
  uint16_t wSelected;
  uint16_t wDummy2;
  uint32_t dwParameter[4];
  uint32_t dwSignalFunctionality[4];
  uint32_t dwReserved[3];
};

enum : uint32_t { kSignalFunctionalityRollingShutter = 7 };

struct SignalDescription {
  uint16_t wSize;
  uint16_t wDummy;
  char strSignalName[4][25];
  uint16_t wSignalDefinitions;
  uint16_t wSignalTypes;
  uint16_t wSignalPolarity;
  uint16_t wSignalFilter;
  uint32_t dwDummy[22];
};

struct ColorCoefficients {
  double da11, da12, da13;
  double da21, da22, da23;
  double da31, da32, da33;
};

// iCamNum ends at 100, but hCamera is a pointer aligned to 8 and starts at 104. So the pinned size
// of 264 and the offsets from 104 onward hold only where pointers are 8 bytes wide.
struct SensorInfo {
  uint16_t wSize;
  uint16_t wDummy;
  int32_t iConversionFactor;
  int32_t iDataBits;
  int32_t iSensorInfoBits;
  int32_t iDarkOffset;
  uint16_t wIMAGE_SIZE_X_Offset;
  uint16_t wIMAGE_SIZE_Y_Offset;
  ColorCoefficients strColorCoeff;
  int32_t iCamNum;
  TQ5_CAMERA hCamera;
  uint32_t dwzzDummy1[38];
};

// Eight int32_t after the 4-byte head put iGamma at 36, where a value of 220 means a gamma of 2.2.
// The 224 reserved bytes from 40 give 264.
struct ConverterSettings {
  uint16_t wSize;
  uint16_t wDummy;
  int32_t iScale;
  int32_t iMin;        // display minimum
  int32_t iMax;        // display maximum
  int32_t iColorTemp;  // kelvin
  int32_t iColorTint;
  int32_t iColorSaturation;
  int32_t iColorVibrance;
  int32_t iContrast;
  int32_t iGamma;  // gamma x 100
  int32_t iReserved[56];
};

// Five doubles, 40 bytes, with no leading size field.
struct CompressionParameters {
  double dGainK;
  double dDarkNoise_e;
  double dDSNU_e;
  double dPRNU_pct;
  double dLightSourceNoise_pct;
};

#pragma pack(push, 1)
// The block is packed to one byte, so dwCAMERA_SERIAL_NO falls at 42 where natural alignment would
// push it to 44, and the block ends at 69 bytes with bREADOUT_MODE at 68. A pointer or reference
// bound to one of these unaligned members would be misaligned.
struct ImageMetadata {
  uint16_t wSize;
  uint16_t wVersion;
  uint8_t bIMAGE_COUNTER_BCD[4];
  uint8_t bIMAGE_TIME_US_BCD[3];
  uint8_t bIMAGE_TIME_SEC_BCD;
  uint8_t bIMAGE_TIME_MIN_BCD;
  uint8_t bIMAGE_TIME_HOUR_BCD;
  uint8_t bIMAGE_TIME_DAY_BCD;
  uint8_t bIMAGE_TIME_MON_BCD;
  uint8_t bIMAGE_TIME_YEAR_BCD;
  uint8_t bIMAGE_TIME_STATUS;
  uint16_t wEXPOSURE_TIME_BASE;
  uint32_t dwEXPOSURE_TIME;
  uint32_t dwFRAMERATE_MILLIHZ;
  int16_t sSENSOR_TEMPERATURE;
  uint16_t wIMAGE_SIZE_X;
  uint16_t wIMAGE_SIZE_Y;
  uint8_t bBINNING_X;
  uint8_t bBINNING_Y;
  uint32_t dwSENSOR_READOUT_FREQUENCY;
  uint16_t wSENSOR_CONV_FACTOR;
  uint32_t dwCAMERA_SERIAL_NO;
  uint16_t wCAMERA_TYPE;
  uint8_t bBIT_RESOLUTION;
  uint8_t bSYNC_STATUS;
  uint16_t wDARK_OFFSET;
  uint8_t bTRIGGER_MODE;
  uint8_t bDOUBLE_IMAGE_MODE;
  uint8_t bCAMERA_SYNC_MODE;
  uint8_t bIMAGE_TYPE;
  uint16_t wCOLOR_PATTERN;
  uint16_t wCAMERA_SUBTYPE;
  uint32_t dwEVENT_NUMBER;
  uint16_t wIMAGE_SIZE_X_Offset;
  uint16_t wIMAGE_SIZE_Y_Offset;
  uint8_t bREADOUT_MODE;
};

// Also packed: dwImgCounter sits at offset 2 right after wSize, and six uint16_t date fields from
// 6 to 18 leave dwMicroSeconds at 18, 22 bytes in all.
struct ImageTimestamp {
  uint16_t wSize;
  uint32_t dwImgCounter;
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint32_t dwMicroSeconds;
};
#pragma pack(pop)

}  // extern "C"

// Compile-time checks of the layouts above: a changed field type, order or packing stops the build
// here rather than shifting what the libraries read.
static_assert(sizeof(QORV_Description) == 436);
static_assert(offsetof(QORV_Description, dwPixelRateDESC) == 32);
static_assert(offsetof(QORV_Description, wConvFactDESC) == 128);
static_assert(offsetof(QORV_Description, sCoolingSetpoints) == 136);
static_assert(offsetof(QORV_Description, wSoftRoiHorStepsDESC) == 172);
static_assert(offsetof(QORV_Description, dwMinDelayDESC) == 180);
static_assert(offsetof(QORV_Description, wTimeTableDESC) == 220);
static_assert(offsetof(QORV_Description, wColorPatternDESC) == 234);
static_assert(offsetof(QORV_Description, dwGeneralCapsDESC1) == 244);
static_assert(offsetof(QORV_Description, dwExtSyncFrequency) == 252);
static_assert(offsetof(QORV_Description, dwGeneralCapsDESC3) == 268);
static_assert(offsetof(QORV_Description, ZZdwDummy) == 276);
static_assert(sizeof(CameraTypeInfo) == 1364);
static_assert(offsetof(CameraTypeInfo, dwSerialNumber) == 8);
static_assert(sizeof(OpenRequest) == 112);
static_assert(sizeof(ExtendedDescription) == 192);
static_assert(offsetof(ExtendedDescription, wMinSizeHorzStdDESC) == 20);
static_assert(offsetof(ExtendedDescription, wMinSizeHorzExtDESC) == 24);
static_assert(sizeof(CamRamInfo) == 188);
static_assert(offsetof(CamRamInfo, dwRamSize) == 4);
static_assert(sizeof(SignalSetting) == 60);
static_assert(offsetof(SignalSetting, wEnabled) == 4);
static_assert(offsetof(SignalSetting, wPolarity) == 8);
static_assert(offsetof(SignalSetting, wSelected) == 12);
static_assert(offsetof(SignalSetting, dwParameter) == 16);
static_assert(offsetof(SignalSetting, dwSignalFunctionality) == 32);
static_assert(sizeof(SignalDescription) == 200);
static_assert(offsetof(SignalDescription, strSignalName) == 4);
static_assert(sizeof(ColorCoefficients) == 72);
static_assert(sizeof(SensorInfo) == 264);
static_assert(offsetof(SensorInfo, strColorCoeff) == 24);
static_assert(offsetof(SensorInfo, iCamNum) == 96);
static_assert(offsetof(SensorInfo, hCamera) == 104);
static_assert(offsetof(SensorInfo, dwzzDummy1) == 112);
static_assert(sizeof(ConverterSettings) == 264);
static_assert(offsetof(ConverterSettings, iMin) == 8);
static_assert(offsetof(ConverterSettings, iGamma) == 36);
static_assert(sizeof(CompressionParameters) == 40);
static_assert(sizeof(ImageMetadata) == 69);
static_assert(offsetof(ImageMetadata, dwCAMERA_SERIAL_NO) == 42);
static_assert(offsetof(ImageMetadata, bREADOUT_MODE) == 68);
static_assert(sizeof(ImageTimestamp) == 22);
static_assert(offsetof(ImageTimestamp, dwImgCounter) == 2);
static_assert(offsetof(ImageTimestamp, dwMicroSeconds) == 18);
