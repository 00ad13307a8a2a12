// The simulated conversion library's pseudo-colour tables: each file type
// loads its format, the built-in map and the shipped examples, and bad files
// are refused with their code and keep the map that was loaded.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conv_fixture.h"
#include "platform/error_codes.h"
#include "platform/qorv_conv.h"
#include "platform/result.h"
#include "support/temporary_directory.h"

namespace {

using namespace qorv::platform;

class ConvLut : public ::testing::Test {
 protected:
  // Returns the written file's path as a string so that callers can hand its c_str() straight to
  // conv_load_lut.
  std::string write(const std::string& name, const std::string& content) {
    return dir_.write(name, content).string();
  }

  // The colour of display level `level`, read through a pseudo-colour conversion.
  Rgb colourOf(int level, uint32_t order = kConvFlagRGB) {
    std::vector<uint16_t> raw = {static_cast<uint16_t>(level)};
    // strideOf(1, 3) is (1 + 3) & ~3 = 4 pixels of 3 bytes, 12 bytes for the one padded row. The
    // 0xAA fill shows any byte the conversion leaves unwritten.
    std::vector<uint8_t> out(strideOf(1, 3), 0xAA);
    EXPECT_EQ(conv_to_pseudo8(converter_.get(), kSettings | order, 0, 1, 1, raw.data(), out.data()),
              0);
    // Any order other than RGB is read with the BGR positions, which fits order 0, BGR, as the
    // tests pass it.
    const OrderCase& o = order == kConvFlagRGB ? kRgb : kBgr;
    // The whole buffer serves as the stride because only row 0 is read.
    return pixelAt(out, o, out.size(), 0, 0);
  }

  const qorv::test::TemporaryDirectory dir_{"conv_lut"};
  const Converter converter_ = levelsAsRaw(kConvPseudo8, makeSensor(false));
};

// Copies the values' bytes as they lie in memory, giving the content of a binary table file.
template <typename V>
std::string littleEndian(const std::vector<V>& values) {
  std::string bytes(values.size() * sizeof(V), '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());  // the test host is little-endian
  return bytes;
}

TEST_F(ConvLut, EachTypeLoadsItsFormat) {
  // Entry i is (i, 255 - i, 7) in every format.
  std::string lt1;
  std::vector<uint16_t> lt2;
  std::vector<float> lt4;
  for (int i = 0; i < 256; ++i) {
    for (int v : {i, 255 - i, 7}) {
      lt1.push_back(static_cast<char>(v));
      // Multiplying by 257 spreads 0..255 over 0..65535 (100 becomes 25700), so a 16-bit entry
      // reads back as the same display value.
      lt2.push_back(static_cast<uint16_t>(v * 257));
      lt4.push_back(v / 255.0f);
    }
  }
  struct Case {
    int type;
    std::string name;
    std::string content;
  } cases[] = {{3, "map.lt1", lt1},
               {2, "map.lt2", littleEndian(lt2)},
               {0, "map.lt4", littleEndian(lt4)},
               {1, "map.lut", "# two entries, resampled\n0, 255, 7\n255 0 7\n"}};
  for (const Case& k : cases) {
    ASSERT_EQ(conv_load_lut(converter_.get(), k.type, write(k.name, k.content).c_str()), 0)
        << k.name;
    EXPECT_EQ(colourOf(0), (Rgb{0, 255, 7})) << k.name;
    // Level 100 gives (100, 155, 7) in every format, including the two-entry text file, which is
    // resampled linearly between (0, 255, 7) and (255, 0, 7).
    EXPECT_EQ(colourOf(100), (Rgb{100, 155, 7})) << k.name;
    EXPECT_EQ(colourOf(255), (Rgb{255, 0, 7})) << k.name;
    // Order 0 is BGR, and colourOf reads that with the BGR positions, so the same triple shows the
    // channels were swapped on output.
    EXPECT_EQ(colourOf(100, 0), (Rgb{100, 155, 7})) << k.name << " in BGR";
  }
}

TEST_F(ConvLut, BuiltInMapAndTheShippedExample) {
  // Before any load the converter uses its built-in map: black at 0, white at 255, colours
  // between.
  EXPECT_EQ(colourOf(0), (Rgb{0, 0, 0}));
  EXPECT_EQ(colourOf(64), (Rgb{80, 0, 160}));
  EXPECT_EQ(colourOf(192), (Rgb{255, 170, 0}));
  EXPECT_EQ(colourOf(255), (Rgb{255, 255, 255}));

  for (const char* name : {"rainbow.lut", "rainbow.lt1"}) {
    std::string path = std::string(QORV_SOURCE_DIR) + "/platform/converter/luts/" + name;
    // The suffix picks the type: 3 reads one byte per channel, 1 reads text.
    int type = std::string(name).ends_with(".lt1") ? 3 : 1;
    ASSERT_EQ(conv_load_lut(converter_.get(), type, path.c_str()), 0) << name;
    EXPECT_EQ(colourOf(0), (Rgb{0, 0, 255})) << name;
    EXPECT_EQ(colourOf(255), (Rgb{255, 0, 0})) << name;
  }
}

TEST_F(ConvLut, BadFilesAreRefusedAndKeepTheLoadedMap) {
  // 768 bytes are 256 entries of three channels, all 0x40 = 64, so every level is grey 64, which
  // each refusal below must keep.
  std::string good = write("good.lt1", std::string(768, '\x40'));
  ASSERT_EQ(conv_load_lut(converter_.get(), 3, good.c_str()), 0);
  // The short and long sizes miss the exact sizes by one byte: 767 against 768, and 1537 against 2
  // × 768 = 1536.
  struct Case {
    const char* name;
    int type;
    std::string path;
    int32_t code;
  } cases[] = {
      {"missing file", 3, (dir_ / "none.lt1").string(), kErrConvLutUnreadable},
      {"short binary", 3, write("short.lt1", std::string(767, 'x')), kErrConvLutFormat},
      {"long 16-bit", 2, write("long.lt2", std::string(1537, 'x')), kErrConvLutFormat},
      {"float above 1", 0, write("big.lt4", littleEndian(std::vector<float>(768, 2.0f))),
       kErrConvLutFormat},
      {"text value 300", 1, write("bad.lut", "0 0 0\n300 0 0\n"), kErrConvLutFormat},
      {"text with two values", 1, write("two.lut", "0 0 0\n1 2\n"), kErrConvLutFormat},
      {"text with one entry", 1, write("one.lut", "1 2 3\n"), kErrConvLutFormat},
      {"type 4", 4, good, kErrConvLutType},
      {"type -1", -1, good, kErrConvLutType},
  };
  for (const Case& k : cases) {
    int32_t result = conv_load_lut(converter_.get(), k.type, k.path.c_str());
    EXPECT_EQ(result, k.code) << k.name;
    EXPECT_TRUE(qorv::failed(result)) << k.name;
    // Level 10 still reads (64, 64, 64), so a refused load leaves the loaded map in place.
    EXPECT_EQ(colourOf(10), (Rgb{64, 64, 64})) << k.name;
  }
  EXPECT_EQ(conv_load_lut(converter_.get(), 3, nullptr), kErrConvNullPointer);
  Converter mono = create(kConvMono8, makeSensor(false));
  // Tables load only into a pseudo-colour converter; a monochrome one refuses with its own code.
  EXPECT_EQ(conv_load_lut(mono.get(), 3, good.c_str()), kErrConvWrongKind);
}

}  // namespace
