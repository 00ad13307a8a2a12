/*
 * Tests Image, which describes a crop, a data format and a raw format, and owns two pixel buffers
 * held as variants of 8-bit or 16-bit vectors. The raw buffer holds one sample per pixel, except
 * for compressed data, which has none. The data buffer holds converted output sized by the data
 * format, and is absent when the raw samples already serve as output. reshape sizes both buffers
 * for a new description: it resizes a buffer of matching width in place and empties one of the
 * wrong width. makeFresh forgets the description but keeps the memory. Byte views pick which
 * buffer is sent out and which is read in.
 */
#include "camera/image.h"

#include <gtest/gtest.h>

#include <string>

#include "camera/camera_exception.h"

namespace qorv {
namespace {

enum class Width { None, Bits8, Bits16 };

// Width::None means the variant holds neither vector, as in a default image.
Width widthOf(const PixelBuffer& buffer) {
  if (std::holds_alternative<std::vector<uint8_t>>(buffer)) return Width::Bits8;
  if (std::holds_alternative<std::vector<uint16_t>>(buffer)) return Width::Bits16;
  return Width::None;
}

// Counts elements, not bytes: a 16-bit buffer of 30 samples gives 30.
size_t countOf(const PixelBuffer& buffer) {
  if (auto* bytes = std::get_if<std::vector<uint8_t>>(&buffer)) return bytes->size();
  if (auto* words = std::get_if<std::vector<uint16_t>>(&buffer)) return words->size();
  return 0;
}

// 10 x 3 pixels: P = 30, S = 12 x 3 = 36.
const Roi kCrop{5, 7, 14, 9};

// A default Image reports Roi{}, whose x0 is all ones, no format, no metadata, no timestamp and
// neither buffer.
TEST(ImageTest, DefaultImageIsEmpty) {
  const Image image;
  EXPECT_EQ(image.roi(), Roi{});
  EXPECT_EQ(image.roi().x0, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(image.dataFormat(), DataFormat::Undefined);
  EXPECT_EQ(image.recorderImageNumber(), 0u);
  EXPECT_EQ(image.metadata(), nullptr);
  EXPECT_EQ(image.timestamp(), nullptr);
  EXPECT_EQ(widthOf(image.rawBuffer()), Width::None);
  EXPECT_EQ(widthOf(image.dataBuffer()), Width::None);
  EXPECT_EQ(image.rawElementCount(), 0u);
  EXPECT_TRUE(image.outputView().empty());
}

TEST(ImageTest, ReshapeSizesBuffersPerFormat) {
  struct Case {
    const char* name;
    Roi crop;
    DataFormat format;
    RawFormat raw;
    Width rawWidth;
    size_t rawCount;
    Width dataWidth;
    size_t dataCount;
  };
  // Mono8 and the three-channel formats pad each row to a multiple of 4 pixels: 10 becomes 12, so
  // Mono8 has 12 × 3 = 36 elements and BGR8 has 12 × 3 × 3 = 108. Four-channel formats need no
  // padding, giving 10 × 4 × 3 = 120. Mono16 and Mono8 from byte raw need no data buffer.
  // CompressedMono8 has no raw buffer and P = 30 data bytes.
  const Case cases[] = {
      {"Mono8 word", kCrop, DataFormat::Mono8, RawFormat::Word, Width::Bits16, 30, Width::Bits8,
       36},
      {"Mono8 byte", kCrop, DataFormat::Mono8, RawFormat::Byte, Width::Bits8, 30, Width::None, 0},
      {"Mono16", kCrop, DataFormat::Mono16, RawFormat::Word, Width::Bits16, 30, Width::None, 0},
      {"BGR8", kCrop, DataFormat::BGR8, RawFormat::Word, Width::Bits16, 30, Width::Bits8, 108},
      {"RGB8 byte", kCrop, DataFormat::RGB8, RawFormat::Byte, Width::Bits8, 30, Width::Bits8, 108},
      {"BGRA8", kCrop, DataFormat::BGRA8, RawFormat::Word, Width::Bits16, 30, Width::Bits8, 120},
      {"RGBA8", kCrop, DataFormat::RGBA8, RawFormat::Word, Width::Bits16, 30, Width::Bits8, 120},
      {"BGR16", kCrop, DataFormat::BGR16, RawFormat::Word, Width::Bits16, 30, Width::Bits16, 108},
      {"RGB16", kCrop, DataFormat::RGB16, RawFormat::Word, Width::Bits16, 30, Width::Bits16, 108},
      {"CompressedMono8", kCrop, DataFormat::CompressedMono8, RawFormat::Word, Width::None, 0,
       Width::Bits8, 30},
      {"Undefined byte", kCrop, DataFormat::Undefined, RawFormat::Byte, Width::Bits8, 30,
       Width::None, 0},
      // A width that is a multiple of 4 needs no row padding.
      {"BGR8 8x2", Roi{1, 1, 8, 2}, DataFormat::BGR8, RawFormat::Word, Width::Bits16, 16,
       Width::Bits8, 48},
      {"Mono8 1x1", Roi{3, 3, 3, 3}, DataFormat::Mono8, RawFormat::Word, Width::Bits16, 1,
       Width::Bits8, 4},
  };
  for (const Case& c : cases) {
    const Image image(c.crop, c.format, c.raw);
    EXPECT_EQ(widthOf(image.rawBuffer()), c.rawWidth) << c.name;
    EXPECT_EQ(countOf(image.rawBuffer()), c.rawCount) << c.name;
    EXPECT_EQ(image.rawElementCount(), c.rawCount) << c.name;
    EXPECT_EQ(widthOf(image.dataBuffer()), c.dataWidth) << c.name;
    EXPECT_EQ(countOf(image.dataBuffer()), c.dataCount) << c.name;
    EXPECT_EQ(image.roi(), c.crop) << c.name;
    EXPECT_EQ(image.dataFormat(), c.format) << c.name;
    EXPECT_EQ(image.rawFormat(), c.raw) << c.name;
    // fits is true for exactly the description just given.
    EXPECT_TRUE(image.fits(c.crop, c.format, c.raw)) << c.name;
  }
}

TEST(ImageTest, ReshapeKeepsMatchingBuffersAndReplacesOthers) {
  Image image(kCrop, DataFormat::Mono16, RawFormat::Word);
  image.raw16()[0] = 4242;
  image.raw16()[29] = 7;

  // Mono16 -> Mono8 from 16-bit raw: the raw list stays, a data list appears.
  image.reshape(kCrop, DataFormat::Mono8, RawFormat::Word);
  ASSERT_EQ(image.raw16().size(), 30u);
  EXPECT_EQ(image.raw16()[0], 4242);
  EXPECT_EQ(image.raw16()[29], 7);
  EXPECT_EQ(image.data8().size(), 36u);

  // A larger crop resizes in place: old elements stay, new ones are zero.
  image.data8()[0] = 9;
  // The crop grows to 20 × 3 = 60 pixels. Both vectors grow in place, so element 0 keeps its value
  // and new elements are zero-filled.
  image.reshape(Roi{1, 1, 20, 3}, DataFormat::Mono8, RawFormat::Word);
  ASSERT_EQ(image.raw16().size(), 60u);
  EXPECT_EQ(image.raw16()[0], 4242);
  EXPECT_EQ(image.raw16()[59], 0);
  EXPECT_EQ(image.data8()[0], 9);

  // 8-bit raw replaces the 16-bit list; a 16-bit data list replaces the 8-bit one.
  image.reshape(kCrop, DataFormat::Mono8, RawFormat::Byte);
  EXPECT_TRUE(image.raw16().empty());
  ASSERT_EQ(image.raw8().size(), 30u);
  EXPECT_EQ(image.raw8()[0], 0);
  EXPECT_EQ(widthOf(image.dataBuffer()), Width::None);
  // RGB16 data is 12 × 3 × 3 = 108 16-bit elements, and the 8-bit data list is emptied.
  image.reshape(kCrop, DataFormat::RGB16, RawFormat::Word);
  EXPECT_EQ(image.data16().size(), 108u);
  EXPECT_TRUE(image.data8().empty());
}

TEST(ImageTest, ReshapeKeepsMetadataAndNumber) {
  Image image(kCrop, DataFormat::Mono16, RawFormat::Word);
  ImageMetadata block{};
  block.wSize = sizeof(ImageMetadata);
  block.dwCAMERA_SERIAL_NO = 1234;
  image.setMetadata(block);
  image.setRecorderImageNumber(17);
  // reshape leaves the metadata block and the recorder number alone. Only dropMetadata clears the
  // metadata.
  image.reshape(kCrop, DataFormat::BGR8, RawFormat::Word);
  ASSERT_NE(image.metadata(), nullptr);
  // Fields of the packed blocks are read by value: a reference to one would be
  // misaligned.
  EXPECT_EQ(uint32_t{image.metadata()->dwCAMERA_SERIAL_NO}, 1234u);
  EXPECT_EQ(image.recorderImageNumber(), 17u);
  image.dropMetadata();
  EXPECT_EQ(image.metadata(), nullptr);

  EXPECT_EQ(image.timestamp(), nullptr);
  // The timestamp is set and cleared independently of the metadata.
  image.setTimestamp(ImageTimestamp{22, 5, 2024, 1, 2, 3, 4, 5, 6});
  ASSERT_NE(image.timestamp(), nullptr);
  EXPECT_EQ(uint32_t{image.timestamp()->dwImgCounter}, 5u);
  image.dropTimestamp();
  EXPECT_EQ(image.timestamp(), nullptr);
}

TEST(ImageTest, MakeFreshForgetsTheDescriptionButKeepsTheMemory) {
  Image image(kCrop, DataFormat::Mono8, RawFormat::Word);
  image.raw16()[0] = 4242;
  image.setMetadata(ImageMetadata{});
  image.setTimestamp(ImageTimestamp{});
  image.setRecorderImageNumber(17);
  const uint16_t* pixels = image.raw16().data();

  // makeFresh resets the crop, data format, number, metadata and timestamp, but keeps the raw
  // format and both vectors.
  image.makeFresh();
  EXPECT_EQ(image.roi(), Roi{});
  EXPECT_EQ(image.dataFormat(), DataFormat::Undefined);
  EXPECT_EQ(image.rawFormat(), RawFormat::Word);
  EXPECT_EQ(image.recorderImageNumber(), 0u);
  EXPECT_EQ(image.metadata(), nullptr);
  EXPECT_EQ(image.timestamp(), nullptr);
  EXPECT_FALSE(image.fits(kCrop, DataFormat::Mono8, RawFormat::Word));

  // The next reshape to the same sizes takes the old buffers as they are.
  image.reshape(kCrop, DataFormat::Mono8, RawFormat::Word);
  // The same storage comes back with its old samples, such as 4242, so a fresh image is not zeroed
  // and writers must fill every sample.
  EXPECT_EQ(image.raw16().data(), pixels);
  EXPECT_EQ(image.raw16()[0], 4242);
  EXPECT_EQ(image.data8().size(), 36u);
}

TEST(ImageTest, FitsOnlyTheSameCropFormatAndRawWidth) {
  const Image image(kCrop, DataFormat::BGR8, RawFormat::Word);
  EXPECT_TRUE(image.fits(kCrop, DataFormat::BGR8, RawFormat::Word));
  EXPECT_FALSE(image.fits(kCrop, DataFormat::RGB8, RawFormat::Word));
  EXPECT_FALSE(image.fits(kCrop, DataFormat::BGR8, RawFormat::Byte));
  // Roi{1,1,11,3} is 11 × 3 = 33 pixels, a different size from the 30 of kCrop.
  EXPECT_FALSE(image.fits(Roi{1, 1, 11, 3}, DataFormat::BGR8, RawFormat::Word));
  // Same size elsewhere: the image would report the wrong crop.
  EXPECT_FALSE(image.fits(Roi{6, 7, 15, 9}, DataFormat::BGR8, RawFormat::Word));
  // A default image fits nothing, not even its own empty description.
  EXPECT_FALSE(Image().fits(Roi{}, DataFormat::Undefined, RawFormat::Word));
}

// Corners must be in order and below 0x10000, and Roi{} itself is refused. A refused reshape
// throws kErrInvalidArgument before touching anything.
TEST(ImageTest, ReshapeRefusesCropsTheRecorderCannotAddress) {
  const Roi bad[] = {{5, 1, 4, 1}, {1, 5, 1, 4}, {1, 1, 0x10000, 1}, {1, 1, 1, 0x10000}, Roi{}};
  for (const Roi& crop : bad) {
    Image image(kCrop, DataFormat::Mono16, RawFormat::Word);
    try {
      image.reshape(crop, DataFormat::Mono16, RawFormat::Word);
      ADD_FAILURE() << "no exception for x0 " << crop.x0 << " x1 " << crop.x1;
    } catch (const CameraException& e) {
      EXPECT_EQ(e.code(), kErrInvalidArgument);
    }
    // The crop and the 30 raw elements are unchanged after the refusal.
    EXPECT_EQ(image.roi(), kCrop);
    EXPECT_EQ(image.rawElementCount(), 30u);
  }
}

// Asks for the raw view of the width the image lacks. It then checks that what() is the class name
// followed by the message, that the code is kErrUnknownValue and that the error text is empty.
void expectViewThrows(const Image& image, bool want16, const std::string& message) {
  try {
    if (want16) {
      image.raw16View();
    } else {
      image.raw8View();
    }
    ADD_FAILURE() << "no exception: " << message;
  } catch (const CameraException& e) {
    EXPECT_EQ(std::string(e.what()), "qorv::CameraException: " + message);
    EXPECT_EQ(e.code(), kErrUnknownValue);
    EXPECT_EQ(e.errorText(), "");
  }
}

TEST(ImageTest, RawViewsThrowWithoutTheirWidth) {
  expectViewThrows(Image(kCrop, DataFormat::Mono8, RawFormat::Byte), true,
                   "Image raw data does not contain 16bit data");
  expectViewThrows(Image(kCrop, DataFormat::Mono16, RawFormat::Word), false,
                   "Image raw data does not contain 8bit data");
  expectViewThrows(Image(), true, "Image raw data does not contain 16bit data");
  expectViewThrows(Image(), false, "Image raw data does not contain 8bit data");
}

// Raw views are windows on the vectors, not copies: the view's data pointer is the vector's own.
TEST(ImageTest, RawViewsPointIntoTheBuffers) {
  Image word(kCrop, DataFormat::BGR8, RawFormat::Word);
  word.raw16()[3] = 0xBEEF;
  EXPECT_EQ(word.raw16View().data(), word.raw16().data());
  EXPECT_EQ(word.raw16View()[3], 0xBEEF);

  Image byte(kCrop, DataFormat::Mono8, RawFormat::Byte);
  byte.raw8()[2] = 77;
  EXPECT_EQ(byte.raw8View().size(), 30u);
  EXPECT_EQ(byte.raw8View()[2], 77);

  // The 8-bit view of a compressed image is its compressed stream.
  Image compressed(kCrop, DataFormat::CompressedMono8, RawFormat::Word);
  compressed.data8()[0] = 5;
  EXPECT_EQ(compressed.raw8View().data(), compressed.data8().data());
  EXPECT_EQ(compressed.raw8View().size(), 30u);
  // rawElementCount stays 0 for compressed images even though raw8View covers 30 bytes of the data
  // buffer.
  EXPECT_EQ(compressed.rawElementCount(), 0u);
}

TEST(ImageTest, OutputAndInputViewsChooseTheirBuffer) {
  struct Case {
    const char* name;
    DataFormat format;
    RawFormat raw;
    bool outputIsRaw;
    size_t outputBytes;
    bool inputIsRaw;
    size_t inputBytes;
  };
  // Bytes for 10 × 3: Mono16 raw is 30 × 2 = 60, and RGB16 data is 108 × 2 = 216. Output comes
  // from the raw buffer only when there is no data buffer. Input comes from the raw buffer except
  // for compressed data, where both views use the data buffer.
  const Case cases[] = {
      {"Mono16", DataFormat::Mono16, RawFormat::Word, true, 60, true, 60},
      {"Mono8 word", DataFormat::Mono8, RawFormat::Word, false, 36, true, 60},
      {"Mono8 byte", DataFormat::Mono8, RawFormat::Byte, true, 30, true, 30},
      {"BGRA8", DataFormat::BGRA8, RawFormat::Word, false, 120, true, 60},
      {"RGB16", DataFormat::RGB16, RawFormat::Word, false, 216, true, 60},
      {"CompressedMono8", DataFormat::CompressedMono8, RawFormat::Byte, false, 30, false, 30},
  };
  for (const Case& c : cases) {
    Image image(kCrop, c.format, c.raw);
    const PixelBuffer& out = c.outputIsRaw ? image.rawBuffer() : image.dataBuffer();
    const PixelBuffer& in = c.inputIsRaw ? image.rawBuffer() : image.dataBuffer();
    const auto address = [](const PixelBuffer& b) -> const void* {
      if (auto* bytes = std::get_if<std::vector<uint8_t>>(&b)) return bytes->data();
      // std::get throws bad_variant_access when the variant holds neither vector. Every case here
      // has one of them.
      return std::get<std::vector<uint16_t>>(b).data();
    };
    EXPECT_EQ(image.outputView().size(), c.outputBytes) << c.name;
    EXPECT_EQ(static_cast<const void*>(image.outputView().data()), address(out)) << c.name;
    EXPECT_EQ(image.inputView().size(), c.inputBytes) << c.name;
    EXPECT_EQ(static_cast<const void*>(image.inputView().data()), address(in)) << c.name;
  }
}

// Two samples, 0x1234 and 0xABCD, come out low byte first as 34 12 CD AB.
TEST(ImageTest, SixteenBitSamplesAreLittleEndianBytes) {
  Image image(Roi{1, 1, 2, 1}, DataFormat::Mono16, RawFormat::Word);
  image.raw16()[0] = 0x1234;
  image.raw16()[1] = 0xABCD;
  const auto bytes = image.outputView();
  ASSERT_EQ(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0x34);
  EXPECT_EQ(bytes[1], 0x12);
  EXPECT_EQ(bytes[2], 0xCD);
  EXPECT_EQ(bytes[3], 0xAB);
}

// isColorFormat is true for the six three- and four-channel formats and false for the rest. The
// member version answers for the image's own data format.
TEST(ImageTest, ColourFormats) {
  const DataFormat colour[] = {DataFormat::BGR8, DataFormat::BGRA8, DataFormat::BGR16,
                               DataFormat::RGB8, DataFormat::RGBA8, DataFormat::RGB16};
  const DataFormat plain[] = {DataFormat::Undefined, DataFormat::Mono8, DataFormat::Mono16,
                              DataFormat::CompressedMono8};
  for (DataFormat f : colour) EXPECT_TRUE(isColorFormat(f)) << static_cast<int>(f);
  for (DataFormat f : plain) EXPECT_FALSE(isColorFormat(f)) << static_cast<int>(f);
  EXPECT_TRUE(Image(kCrop, DataFormat::RGBA8, RawFormat::Word).isColorFormat());
  EXPECT_FALSE(Image(kCrop, DataFormat::Mono8, RawFormat::Word).isColorFormat());
}

}  // namespace
}  // namespace qorv
