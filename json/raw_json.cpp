/*
 * Dumps the camera libraries' raw structures to JSON without interpreting them. Each structure has
 * a constant table that names its fields and gives each field's byte offset, element kind and
 * array length. `dump` walks a table over the structure's bytes. For each field it builds the
 * value from single bytes in little-endian order, so alignment and host byte order do not matter.
 * `fitsIn` checks at compile time that every table stays within its structure. The only reading
 * direction is `CompressionParameters`, which is read member by member.
 */
#include "json/raw_json.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

using nlohmann::json;

namespace {

// Each kind fixes an element's width and signedness, as `widthOf` and `readElement` apply them.
enum class Kind { U8, U16, U32, I16, I32, F64 };

// One member of a dump: where the field lies and how wide it is. count 0 is a
// scalar, n > 0 a fixed array of n elements.
struct Field {
  const char* key;
  size_t offset;
  Kind kind;
  size_t count = 0;
};

// Bytes per element. The switch covers every kind, so the trailing 0 is never reached.
constexpr size_t widthOf(Kind kind) {
  switch (kind) {
    case Kind::U8:
      return 1;
    case Kind::U16:
    case Kind::I16:
      return 2;
    case Kind::U32:
    case Kind::I32:
      return 4;
    case Kind::F64:
      return 8;
  }
  return 0;
}

// Builds the value from the highest byte down, shifting each earlier byte up by 8 bits. With bytes
// 0x34 0x12 and width 2, the result is 0x1234.
uint64_t readLittleEndian(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | bytes[offset + i];
  return value;
}

// The unsigned kinds are written as their value. A signed kind is cut to its width, so a raw
// 0xFFFE read as I16 becomes -2. F64 reinterprets all eight bytes as a double.
json readElement(std::span<const uint8_t> bytes, size_t offset, Kind kind) {
  const uint64_t raw = readLittleEndian(bytes, offset, widthOf(kind));
  switch (kind) {
    case Kind::U8:
    case Kind::U16:
    case Kind::U32:
      return raw;
    case Kind::I16:
      return static_cast<int16_t>(raw);
    case Kind::I32:
      return static_cast<int32_t>(raw);
    case Kind::F64:
      return std::bit_cast<double>(raw);
  }
  return nullptr;
}

// A scalar field becomes one member. An array field places element i at offset + i times the
// width. For example, "dwPixelRateDESC" at 32 with four U32 elements covers bytes 32 to 47, and
// the next field starts at 48.
json dump(std::span<const uint8_t> bytes, std::span<const Field> fields) {
  json j = json::object();
  for (const Field& field : fields) {
    if (field.count == 0) {
      j[field.key] = readElement(bytes, field.offset, field.kind);
      continue;
    }
    json elements = json::array();
    for (size_t i = 0; i < field.count; ++i) {
      elements.push_back(readElement(bytes, field.offset + i * widthOf(field.kind), field.kind));
    }
    j[field.key] = std::move(elements);
  }
  return j;
}

// A view of the structure's whole object representation, including any padding, which the tables
// simply skip over.
template <typename Structure>
std::span<const uint8_t> bytesOf(const Structure& structure) {
  return {reinterpret_cast<const uint8_t*>(&structure), sizeof(Structure)};
}

// Offsets are byte positions within `QORV_Description`. Each array ends where the next field
// begins: 48 plus 20 times 4 is 128, where "wConvFactDESC" starts.
constexpr Field kDescriptionFields[] = {
    {"wSize", 0, Kind::U16},
    {"wSensorTypeDESC", 2, Kind::U16},
    {"wSensorSubTypeDESC", 4, Kind::U16},
    {"wMaxHorzResStdDESC", 6, Kind::U16},
    {"wMaxVertResStdDESC", 8, Kind::U16},
    {"wMaxHorzResExtDESC", 10, Kind::U16},
    {"wMaxVertResExtDESC", 12, Kind::U16},
    {"wDynResDESC", 14, Kind::U16},
    {"wMaxBinHorzDESC", 16, Kind::U16},
    {"wBinHorzSteppingDESC", 18, Kind::U16},
    {"wMaxBinVertDESC", 20, Kind::U16},
    {"wBinVertSteppingDESC", 22, Kind::U16},
    {"wRoiHorStepsDESC", 24, Kind::U16},
    {"wRoiVertStepsDESC", 26, Kind::U16},
    {"wNumADCsDESC", 28, Kind::U16},
    {"wMinSizeHorzDESC", 30, Kind::U16},
    {"dwPixelRateDESC", 32, Kind::U32, 4},
    {"ZZdwDummypr", 48, Kind::U32, 20},
    {"wConvFactDESC", 128, Kind::U16, 4},
    // All ten set points, whatever wNumCoolingSetpoints says.
    {"sCoolingSetpoints", 136, Kind::I16, 10},
    {"ZZwDummycv", 156, Kind::U16, 8},
    {"wSoftRoiHorStepsDESC", 172, Kind::U16},
    {"wSoftRoiVertStepsDESC", 174, Kind::U16},
    {"wIRDESC", 176, Kind::U16},
    {"wMinSizeVertDESC", 178, Kind::U16},
    {"dwMinDelayDESC", 180, Kind::U32},
    {"dwMaxDelayDESC", 184, Kind::U32},
    {"dwMinDelayStepDESC", 188, Kind::U32},
    {"dwMinExposureDESC", 192, Kind::U32},
    {"dwMaxExposureDESC", 196, Kind::U32},
    {"dwMinExposureStepDESC", 200, Kind::U32},
    {"dwMinDelayIRDESC", 204, Kind::U32},
    {"dwMaxDelayIRDESC", 208, Kind::U32},
    {"dwMinExposureIRDESC", 212, Kind::U32},
    {"dwMaxExposureIRDESC", 216, Kind::U32},
    {"wTimeTableDESC", 220, Kind::U16},
    {"wDoubleImageDESC", 222, Kind::U16},
    {"sMinCoolSetDESC", 224, Kind::I16},
    {"sMaxCoolSetDESC", 226, Kind::I16},
    {"sDefaultCoolSetDESC", 228, Kind::I16},
    {"wPowerDownModeDESC", 230, Kind::U16},
    {"wOffsetRegulationDESC", 232, Kind::U16},
    {"wColorPatternDESC", 234, Kind::U16},
    {"wPatternTypeDESC", 236, Kind::U16},
    {"wDummy1", 238, Kind::U16},
    {"wDummy2", 240, Kind::U16},
    {"wNumCoolingSetpoints", 242, Kind::U16},
    {"dwGeneralCapsDESC1", 244, Kind::U32},
    {"dwGeneralCapsDESC2", 248, Kind::U32},
    {"dwExtSyncFrequency", 252, Kind::U32, 4},
    {"dwGeneralCapsDESC3", 268, Kind::U32},
    {"dwGeneralCapsDESC4", 272, Kind::U32},
    {"ZZdwDummy", 276, Kind::U32, 40},
};

// Byte-packed: the serial number straddles a 4-byte boundary at offset 42.
constexpr Field kMetadataFields[] = {
    {"wSize", 0, Kind::U16},
    {"wVersion", 2, Kind::U16},
    {"bIMAGE_COUNTER_BCD", 4, Kind::U8, 4},
    {"bIMAGE_TIME_US_BCD", 8, Kind::U8, 3},
    {"bIMAGE_TIME_SEC_BCD", 11, Kind::U8},
    {"bIMAGE_TIME_MIN_BCD", 12, Kind::U8},
    {"bIMAGE_TIME_HOUR_BCD", 13, Kind::U8},
    {"bIMAGE_TIME_DAY_BCD", 14, Kind::U8},
    {"bIMAGE_TIME_MON_BCD", 15, Kind::U8},
    {"bIMAGE_TIME_YEAR_BCD", 16, Kind::U8},
    {"bIMAGE_TIME_STATUS", 17, Kind::U8},
    {"wEXPOSURE_TIME_BASE", 18, Kind::U16},
    {"dwEXPOSURE_TIME", 20, Kind::U32},
    {"dwFRAMERATE_MILLIHZ", 24, Kind::U32},
    {"sSENSOR_TEMPERATURE", 28, Kind::I16},
    {"wIMAGE_SIZE_X", 30, Kind::U16},
    {"wIMAGE_SIZE_Y", 32, Kind::U16},
    {"bBINNING_X", 34, Kind::U8},
    {"bBINNING_Y", 35, Kind::U8},
    {"dwSENSOR_READOUT_FREQUENCY", 36, Kind::U32},
    {"wSENSOR_CONV_FACTOR", 40, Kind::U16},
    {"dwCAMERA_SERIAL_NO", 42, Kind::U32},
    {"wCAMERA_TYPE", 46, Kind::U16},
    {"bBIT_RESOLUTION", 48, Kind::U8},
    {"bSYNC_STATUS", 49, Kind::U8},
    {"wDARK_OFFSET", 50, Kind::U16},
    {"bTRIGGER_MODE", 52, Kind::U8},
    {"bDOUBLE_IMAGE_MODE", 53, Kind::U8},
    {"bCAMERA_SYNC_MODE", 54, Kind::U8},
    {"bIMAGE_TYPE", 55, Kind::U8},
    {"wCOLOR_PATTERN", 56, Kind::U16},
    {"wCAMERA_SUBTYPE", 58, Kind::U16},
    {"dwEVENT_NUMBER", 60, Kind::U32},
    {"wIMAGE_SIZE_X_Offset", 64, Kind::U16},
    {"wIMAGE_SIZE_Y_Offset", 66, Kind::U16},
    {"bREADOUT_MODE", 68, Kind::U8},
};

// "dwImgCounter" sits at offset 2, which is not a multiple of 4. The bytewise read handles this
// where a direct 32-bit load could not be assumed to.
constexpr Field kTimestampFields[] = {
    {"wSize", 0, Kind::U16},    {"dwImgCounter", 2, Kind::U32}, {"wYear", 6, Kind::U16},
    {"wMonth", 8, Kind::U16},   {"wDay", 10, Kind::U16},        {"wHour", 12, Kind::U16},
    {"wMinute", 14, Kind::U16}, {"wSecond", 16, Kind::U16},     {"dwMicroSeconds", 18, Kind::U32},
};

// Bytes 24 to 95 hold the embedded colour coefficients, which `to_json` for `SensorInfo` dumps
// separately. The last array covers 112 plus 38 times 4, ending at 264.
constexpr Field kSensorInfoFields[] = {
    {"wSize", 0, Kind::U16},
    {"wDummy", 2, Kind::U16},
    {"iConversionFactor", 4, Kind::I32},
    {"iDataBits", 8, Kind::I32},
    {"iSensorInfoBits", 12, Kind::I32},
    {"iDarkOffset", 16, Kind::I32},
    {"wIMAGE_SIZE_X_Offset", 20, Kind::U16},
    {"wIMAGE_SIZE_Y_Offset", 22, Kind::U16},
    {"iCamNum", 96, Kind::I32},
    {"dwzzDummy1", 112, Kind::U32, 38},
};
// Nine doubles of 8 bytes each take 72 bytes, so the coefficients end at 96, where "iCamNum"
// begins.
constexpr size_t kColorCoefficientsOffset = 24;

// These offsets are relative to the start of `ColorCoefficients`. That is what lets one table
// serve both the standalone structure and the copy embedded in `SensorInfo`.
constexpr Field kColorCoefficientFields[] = {
    {"da11", 0, Kind::F64},  {"da12", 8, Kind::F64},  {"da13", 16, Kind::F64},
    {"da21", 24, Kind::F64}, {"da22", 32, Kind::F64}, {"da23", 40, Kind::F64},
    {"da31", 48, Kind::F64}, {"da32", 56, Kind::F64}, {"da33", 64, Kind::F64},
};

// Every table must stay inside its structure.
constexpr bool fitsIn(std::span<const Field> fields, size_t size) {
  // A scalar counts as one element. The largest table entry, "ZZdwDummy", needs 276 plus 40 times
  // 4, which is 436 bytes.
  for (const Field& field : fields) {
    const size_t count = field.count == 0 ? 1 : field.count;
    if (field.offset + count * widthOf(field.kind) > size) return false;
  }
  return true;
}
// Because these checks run at compile time, a table that reaches past its structure stops the
// build. This is what keeps the unchecked span indexing within bounds.
static_assert(fitsIn(kDescriptionFields, sizeof(QORV_Description)));
static_assert(fitsIn(kMetadataFields, sizeof(ImageMetadata)));
static_assert(fitsIn(kTimestampFields, sizeof(ImageTimestamp)));
static_assert(fitsIn(kSensorInfoFields, sizeof(SensorInfo)));
static_assert(fitsIn(kColorCoefficientFields, sizeof(ColorCoefficients)));

}  // namespace

void to_json(json& j, const QORV_Description& description) {
  j = dump(bytesOf(description), kDescriptionFields);
}

void to_json(json& j, const ImageMetadata& metadata) {
  j = dump(bytesOf(metadata), kMetadataFields);
}

void to_json(json& j, const ImageTimestamp& timestamp) {
  j = dump(bytesOf(timestamp), kTimestampFields);
}

void to_json(json& j, const ColorCoefficients& coefficients) {
  j = dump(bytesOf(coefficients), kColorCoefficientFields);
}

void to_json(json& j, const SensorInfo& info) {
  const std::span<const uint8_t> bytes = bytesOf(info);
  j = dump(bytes, kSensorInfoFields);
  // The coefficients are dumped from a subspan that starts at their offset, so the relative table
  // above is used unchanged.
  j["strColorCoeff"] = dump(bytes.subspan(kColorCoefficientsOffset, sizeof(ColorCoefficients)),
                            kColorCoefficientFields);
  // The library's handle of the open camera is never disclosed.
  j["hCamera"] = 0u;
}

// Members are read in the listed order, so when several are missing the error names "dGainK"
// first.
void from_json(const json& j, CompressionParameters& parameters) {
  CompressionParameters read{};
  j.at("dGainK").get_to(read.dGainK);
  j.at("dDarkNoise_e").get_to(read.dDarkNoise_e);
  j.at("dDSNU_e").get_to(read.dDSNU_e);
  j.at("dPRNU_pct").get_to(read.dPRNU_pct);
  j.at("dLightSourceNoise_pct").get_to(read.dLightSourceNoise_pct);
  parameters = read;
}
