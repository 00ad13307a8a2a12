/*
 * Checks the JSON writers for the fixed-layout camera structures by building each structure from
 * bytes placed at hand-counted offsets. Bytes writes little-endian integers and doubles into a
 * zeroed buffer the size of the structure, then copies the buffer into a structure value. Tests
 * then compare single members, array lengths, key counts and the sorted order of the dump. A
 * patterned fill also checks JSON members against the structure's own fields. Reading is tested
 * only for CompressionParameters, including that a failed read leaves its target unchanged.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "json/raw_json.h"
#include "support/json_expect.h"

namespace {

using nlohmann::json;
using qorv::testing::expectJsonError;

// A structure built from bytes laid out by hand, so that the dump is checked
// against the libraries' layout rather than against the C declarations.
template <typename Structure>
class Bytes {
 public:
  // Zero fill makes every field that is not written read as 0. This is why middle array elements
  // and unset matrix entries appear as 0 below.
  Bytes() { bytes_.fill(0); }
  Bytes& u8(size_t offset, uint8_t value) {
    // at() throws std::out_of_range for an offset past sizeof(Structure), so a miscounted offset
    // fails the test instead of writing outside the array.
    bytes_.at(offset) = value;
    return *this;
  }
  Bytes& le(size_t offset, uint64_t value, size_t width) {
    // Byte i takes bits 8i to 8i+7. For example u16(0, 436) with 436 = 0x01B4 stores 0xB4 then
    // 0x01, which reads back as 436 on a little-endian host.
    for (size_t i = 0; i < width; ++i) bytes_.at(offset + i) = static_cast<uint8_t>(value >> 8 * i);
    return *this;
  }
  Bytes& u16(size_t offset, uint16_t value) { return le(offset, value, 2); }
  Bytes& u32(size_t offset, uint32_t value) { return le(offset, value, 4); }
  Bytes& f64(size_t offset, double value) {
    uint64_t bits;
    // memcpy copies the double's bit pattern into an integer of the same size, so le() can write
    // it like any other 8-byte value.
    std::memcpy(&bits, &value, sizeof(bits));
    return le(offset, bits, 8);
  }
  Bytes& pattern() {
    // Byte i holds (i*7+3) mod 256, so byte 0 is 3 and byte 1 is 10. Neighbouring fields then read
    // as different nonzero values, and a member read from the wrong offset shows up.
    for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<uint8_t>(i * 7 + 3);
    return *this;
  }
  Structure get() const {
    Structure structure;
    // memcpy overwrites the whole default-initialised structure, so no field keeps an
    // indeterminate value.
    std::memcpy(&structure, bytes_.data(), sizeof(Structure));
    return structure;
  }

 private:
  std::array<uint8_t, sizeof(Structure)> bytes_;
};

void expectArrayLengths(const json& j, std::initializer_list<std::pair<const char*, size_t>> rows) {
  for (const auto& [key, length] : rows) {
    // ASSERT returns only from this helper, so later rows are skipped once a key is not an array.
    ASSERT_TRUE(j.at(key).is_array()) << key;
    EXPECT_EQ(j.at(key).size(), length) << key;
  }
}

// The count says three set points, but all ten are written. Values such as -32768 check that each
// one is read as int16.
TEST(JsonRawTest, DescriptionWritesAllTenCoolingSetPointsSigned) {
  Bytes<QORV_Description> bytes;
  // 436 is also the structure size, since ZZdwDummy[39] at 432 ends at 436.
  bytes.u16(0, 436).u16(242, 3);  // wNumCoolingSetpoints 3
  const int16_t setPoints[10] = {-5, 0, 15, -30, 1, 2, 3, 4, 5, -32768};
  for (size_t i = 0; i < 10; ++i) bytes.u16(136 + 2 * i, static_cast<uint16_t>(setPoints[i]));
  // -40 is stored as 0xFFD8 and must come back as -40, not 65496.
  bytes.u16(224, static_cast<uint16_t>(-40));  // sMinCoolSetDESC
  const json j = bytes.get();

  EXPECT_EQ(j.at("sCoolingSetpoints").dump(), "[-5,0,15,-30,1,2,3,4,5,-32768]");
  EXPECT_EQ(j.at("sMinCoolSetDESC").dump(), "-40");
  EXPECT_EQ(j.at("wNumCoolingSetpoints"), 3);
  EXPECT_EQ(j.at("wSize"), 436);
  // 53 is the number of top-level keys, counting each array as one key.
  EXPECT_EQ(j.size(), 53u);
  expectArrayLengths(j, {{"ZZdwDummy", 40},
                         {"ZZdwDummypr", 20},
                         {"ZZwDummycv", 8},
                         {"dwPixelRateDESC", 4},
                         {"wConvFactDESC", 4},
                         {"dwExtSyncFrequency", 4},
                         {"sCoolingSetpoints", 10}});
}

TEST(JsonRawTest, DescriptionReadsEachFieldAtItsOffset) {
  Bytes<QORV_Description> bytes;
  // dwPixelRateDESC[3] at 44 is 32 + 3*4. wConvFactDESC[3] at 134 puts element 0 at 128.
  bytes
      .u32(32, 0x12345678)   // dwPixelRateDESC[0]
      .u32(44, 272250000)    // dwPixelRateDESC[3]
      .u16(134, 0xBEEF)      // wConvFactDESC[3]
      .u16(174, 16)          // wSoftRoiVertStepsDESC
      .u32(244, 0xF0000001)  // dwGeneralCapsDESC1
      .u32(268, 0x4000)      // dwGeneralCapsDESC3
      .u32(272, 9)           // dwGeneralCapsDESC4
      .u32(432, 0xFFFFFFFF)  // ZZdwDummy[39]
      .u16(220, 1);          // wTimeTableDESC
  const json j = bytes.get();
  // 0x12345678 is 305419896. Elements 1 and 2 were never written, so they stay 0.
  EXPECT_EQ(j.at("dwPixelRateDESC").dump(), "[305419896,0,0,272250000]");
  EXPECT_EQ(j.at("wConvFactDESC")[3], 0xBEEF);
  EXPECT_EQ(j.at("wSoftRoiVertStepsDESC"), 16);
  // 0xF0000001 has its top bit set, so it must stay unsigned.
  EXPECT_EQ(j.at("dwGeneralCapsDESC1"), 0xF0000001u);
  EXPECT_EQ(j.at("dwGeneralCapsDESC3"), 0x4000);
  EXPECT_EQ(j.at("dwGeneralCapsDESC4"), 9);
  EXPECT_EQ(j.at("ZZdwDummy")[39], 0xFFFFFFFFu);

  const std::string text = j.dump();
  // Keys sort by byte value, and 'Z' (0x5A) comes before any lowercase letter, so ZZdwDummy opens
  // the dump and its prefix sibling ZZdwDummypr comes next.
  EXPECT_EQ(text.rfind(R"({"ZZdwDummy":[)", 0), 0u) << text.substr(0, 40);
  EXPECT_NE(text.find(R"(],"ZZdwDummypr":[)"), std::string::npos);
  // wTimeTableDESC is the last key in sorted order, so the dump must end with its value and the
  // closing brace.
  EXPECT_NE(text.find(R"("wSoftRoiVertStepsDESC":16,"wTimeTableDESC":1})"), std::string::npos);
}

TEST(JsonRawTest, DescriptionMatchesTheDeclaredStructure) {
  // Patterned bytes give each field a distinct value. Each JSON member is then compared with the
  // compiler's own field, which checks the writer against the declared layout rather than against
  // hand-counted offsets.
  const QORV_Description d = Bytes<QORV_Description>().pattern().get();
  const json j = d;
  EXPECT_EQ(j.at("wSize"), d.wSize);
  EXPECT_EQ(j.at("wMinSizeHorzDESC"), d.wMinSizeHorzDESC);
  EXPECT_EQ(j.at("ZZdwDummypr")[19], d.ZZdwDummypr[19]);
  EXPECT_EQ(j.at("ZZwDummycv")[7], d.ZZwDummycv[7]);
  EXPECT_EQ(j.at("wMinSizeVertDESC"), d.wMinSizeVertDESC);
  EXPECT_EQ(j.at("dwMaxExposureIRDESC"), d.dwMaxExposureIRDESC);
  EXPECT_EQ(j.at("sDefaultCoolSetDESC"), d.sDefaultCoolSetDESC);
  EXPECT_EQ(j.at("wPatternTypeDESC"), d.wPatternTypeDESC);
  EXPECT_EQ(j.at("wNumCoolingSetpoints"), d.wNumCoolingSetpoints);
  EXPECT_EQ(j.at("dwExtSyncFrequency")[3], d.dwExtSyncFrequency[3]);
  EXPECT_EQ(j.at("ZZdwDummy")[0], d.ZZdwDummy[0]);
}

TEST(JsonRawTest, MetadataWritesRawBcdBytesAndPackedFields) {
  Bytes<ImageMetadata> bytes;
  // The BCD bytes are written as raw byte values and not decoded: 0x12 shows as 18, 0x99 as 153
  // and 0x59 as 89.
  bytes.u16(0, 69)
      .u8(4, 0x12)
      .u8(5, 0x34)
      .u8(6, 0x56)
      .u8(7, 0x78)  // bIMAGE_COUNTER_BCD
      .u8(8, 0x99)
      .u8(9, 0x01)
      .u8(10, 0x50)                        // bIMAGE_TIME_US_BCD
      .u8(11, 0x59)                        // bIMAGE_TIME_SEC_BCD
      .u16(28, static_cast<uint16_t>(-5))  // sSENSOR_TEMPERATURE
      .u8(34, 2)                           // bBINNING_X
      .u16(40, 0xA1A2)                     // wSENSOR_CONV_FACTOR
      .u32(42, 0x12345678)                 // dwCAMERA_SERIAL_NO across the 4-byte boundary
      .u16(46, 0x1340)                     // wCAMERA_TYPE
      .u8(68, 7);                          // bREADOUT_MODE
  const json j = bytes.get();

  EXPECT_EQ(j.at("bIMAGE_COUNTER_BCD").dump(), "[18,52,86,120]");
  EXPECT_EQ(j.at("bIMAGE_TIME_US_BCD").dump(), "[153,1,80]");
  EXPECT_EQ(j.at("bIMAGE_TIME_SEC_BCD"), 89);
  EXPECT_EQ(j.at("sSENSOR_TEMPERATURE").dump(), "-5");
  EXPECT_EQ(j.at("wSENSOR_CONV_FACTOR"), 0xA1A2);
  EXPECT_EQ(j.at("dwCAMERA_SERIAL_NO"), 0x12345678);
  EXPECT_EQ(j.at("wCAMERA_TYPE"), 0x1340);
  EXPECT_EQ(j.at("bREADOUT_MODE"), 7);
  EXPECT_EQ(j.size(), 36u);
  EXPECT_EQ(j.dump().rfind(R"({"bBINNING_X":2,"bBINNING_Y":0,"bBIT_RESOLUTION":0,)", 0), 0u);

  const ImageMetadata patterned = Bytes<ImageMetadata>().pattern().get();
  const json p = patterned;
  EXPECT_EQ(p.at("dwEVENT_NUMBER"), patterned.dwEVENT_NUMBER);
  EXPECT_EQ(p.at("wIMAGE_SIZE_Y_Offset"), patterned.wIMAGE_SIZE_Y_Offset);
  EXPECT_EQ(p.at("dwSENSOR_READOUT_FREQUENCY"), patterned.dwSENSOR_READOUT_FREQUENCY);
}

TEST(JsonRawTest, TimestampWritesItsNineFields) {
  Bytes<ImageTimestamp> bytes;
  // Fields sit back to back at offsets 0, 2, 6, 8 … 18. 0xCAFEF00D writes as 3405705229, so the
  // counter is unsigned.
  bytes.u16(0, 22)
      .u32(2, 0xCAFEF00D)
      .u16(6, 2024)
      .u16(8, 12)
      .u16(10, 31)
      .u16(12, 23)
      .u16(14, 59)
      .u16(16, 58)
      .u32(18, 999999);
  EXPECT_EQ(json(bytes.get()).dump(),
            R"({"dwImgCounter":3405705229,"dwMicroSeconds":999999,"wDay":31,"wHour":23,)"
            R"("wMinute":59,"wMonth":12,"wSecond":58,"wSize":22,"wYear":2024})");
}

TEST(JsonRawTest, SensorInfoHidesTheHandleAndNestsTheColourMatrix) {
  Bytes<SensorInfo> bytes;
  // The matrix doubles sit 8 bytes apart, row by row: da11 at 24, da22 at 56, da33 at 88.
  bytes.u16(0, 264)
      .u32(4, static_cast<uint32_t>(-46))  // iConversionFactor
      .u32(16, static_cast<uint32_t>(-1))  // iDarkOffset
      .f64(24, 1.25)                       // da11
      .f64(56, -0.5)                       // da22
      .f64(88, 3.0)                        // da33
      .u32(96, 2)                          // iCamNum
      .le(104, 0xDEADBEEFCAFEull, 8)       // hCamera
      .u32(112 + 4 * 37, 0x55);            // dwzzDummy1[37]
  const json j = bytes.get();

  EXPECT_EQ(j.at("hCamera").dump(), "0");
  EXPECT_TRUE(j.at("hCamera").is_number_unsigned());
  // The 32-bit patterns for -46 and -1 must read back signed.
  EXPECT_EQ(j.at("iConversionFactor").dump(), "-46");
  EXPECT_EQ(j.at("iDarkOffset").dump(), "-1");
  EXPECT_EQ(j.at("iCamNum"), 2);
  EXPECT_EQ(j.at("strColorCoeff").dump(),
            R"({"da11":1.25,"da12":0.0,"da13":0.0,"da21":0.0,"da22":-0.5,"da23":0.0,)"
            R"("da31":0.0,"da32":0.0,"da33":3.0})");
  // dwzzDummy1 starts at 112, so element 37 is at 112 + 4*37 = 260.
  ASSERT_EQ(j.at("dwzzDummy1").size(), 38u);
  EXPECT_EQ(j.at("dwzzDummy1")[37], 0x55);
  // 12 keys, with the nine matrix entries counted as one nested object.
  EXPECT_EQ(j.size(), 12u);
  const std::string text = j.dump();
  EXPECT_EQ(text.rfind(R"({"dwzzDummy1":[)", 0), 0u);
  // The sorted order puts strColorCoeff before wDummy, because 's' comes before 'w'.
  EXPECT_LT(text.find(R"("strColorCoeff")"), text.find(R"("wDummy")"));

  // The matrix also converts on its own, with nine keys.
  const ColorCoefficients identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(json(identity).size(), 9u);
  EXPECT_EQ(json(identity).at("da22"), 1.0);
}

TEST(JsonRawTest, CompressionParametersReadAsFloatingPoint) {
  // Integers are read as doubles, and the unknown key other is ignored.
  const auto read = json::parse(R"({"dGainK":2,"dDarkNoise_e":-1,"dDSNU_e":0.5,)"
                                R"("dPRNU_pct":3,"dLightSourceNoise_pct":4.25,"other":"x"})")
                        .get<CompressionParameters>();
  EXPECT_EQ(read.dGainK, 2.0);
  EXPECT_EQ(read.dDarkNoise_e, -1.0);
  EXPECT_EQ(read.dDSNU_e, 0.5);
  EXPECT_EQ(read.dPRNU_pct, 3.0);
  EXPECT_EQ(read.dLightSourceNoise_pct, 4.25);
}

// Each case must raise the library's error id and message: 403 for a missing key, 302 for a wrong
// type, 304 for at() on a non-object.
TEST(JsonRawTest, CompressionParametersFailuresLeaveTheTargetAlone) {
  struct Case {
    const char* text;
    int id;
    std::string message;
  };
  const Case cases[] = {
      {R"({"dGainK":2,"dDarkNoise_e":1,"dDSNU_e":1,"dLightSourceNoise_pct":1})", 403,
       "key 'dPRNU_pct' not found"},
      {R"({"dDarkNoise_e":1})", 403, "key 'dGainK' not found"},
      {R"({"dGainK":"2","dDarkNoise_e":1,"dDSNU_e":1,"dPRNU_pct":1,"dLightSourceNoise_pct":1})",
       302, "type must be number, but is string"},
      {R"({"dGainK":2,"dDarkNoise_e":1,"dDSNU_e":1,"dPRNU_pct":1,"dLightSourceNoise_pct":true})",
       302, "type must be number, but is boolean"},
      {R"([2,1,1,1,1])", 304, "cannot use at() with array"},
  };
  for (const Case& c : cases) {
    // 9 appears in none of the inputs, so any member the reader changed would show.
    CompressionParameters target{9, 9, 9, 9, 9};
    expectJsonError([&] { json::parse(c.text).get_to(target); }, c.id, c.message, c.text);
    EXPECT_EQ(target.dGainK, 9.0) << c.text;
    EXPECT_EQ(target.dDSNU_e, 9.0) << c.text;
  }
}

}  // namespace
