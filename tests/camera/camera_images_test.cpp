// Image retrieval on the simulated cameras: the preconditions, crops, format
// routing and conversion flags, buffer reuse, batches and averages.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "camera/conversion_rules.h"
#include "camera_core_fixture.h"
#include "platform/sim/sim_control.h"
#include "support/camera_failure.h"
#include "support/camera_refusal.h"

using qorv::Camera;
using qorv::ConvertControlColor;
using qorv::ConvertControlMono;
using qorv::DataFormat;
using qorv::Image;
using qorv::RawFormat;
using qorv::RecordMode;
using qorv::Roi;
using qorv::platform::callCount;

namespace {

// Passed as trigger_mode, so the camera records only when trigger() is called, as the batch test
// below needs.
constexpr uint16_t kSoftwareTrigger = 1;
// Parameters for CompressedMono8 requests; the tests only need them to be present.
const CompressionParameters kCompression{2.0, 5.0, 1.0, 0.5, 0.0};

class CameraImagesTest : public CameraCoreTest {
 protected:
  // A camera with a small frame and a short exposure.
  Camera& open(const char* model, Roi roi = {1, 1, 128, 64}, uint16_t triggerMode = 0) {
    Camera& camera = CameraCoreTest::open(model);
    qorv::Configuration config;
    config.roi = roi;
    config.exposure_time_s = 1e-4;
    config.trigger_mode = triggerMode;
    camera.setConfiguration(config);
    qorv::platform::resetCallCounts();
    return camera;
  }
};

// Sums the four converter entry points, so 0 shows that no conversion ran and 1 that exactly one
// did.
uint64_t conversions() {
  return callCount("conv_to_mono8") + callCount("conv_to_color8") + callCount("conv_to_pseudo8") +
         callCount("conv_to_color16");
}

// Before any record, each retrieval is refused with kErrNoRecorder and a message naming the call
// that was made.
TEST_F(CameraImagesTest, RetrievalNeedsARecord) {
  Camera& camera = open("mono16");
  Image image;
  std::vector<Image> list;
  const std::string before = "Camera has not recorded yet. Call \"record(...)\" before ";
  expectCameraRefusal([&] { camera.image(image, 0, DataFormat::Mono16, nullptr); },
                      before + "\"image(...)\"", qorv::kErrNoRecorder);
  expectCameraRefusal([&] { camera.images(list, DataFormat::Mono16, 0, nullptr); },
                      before + "\"images(...)\"", qorv::kErrNoRecorder);
  expectCameraRefusal([&] { camera.imageAverage(image, DataFormat::Mono16); },
                      before + "\"imageAverage(...)\"", qorv::kErrNoRecorder);
}

// A camera with byte raw data refuses every format here except Mono8 and CompressedMono8, and the
// batch call refuses CompressedMono8 too. Undefined resolves to Mono8 without a converter call.
// recorderImageNumber is the index plus one, so index 1 gives 2.
TEST_F(CameraImagesTest, EightBitCameraDeliversOnlyMono8) {
  Camera& camera = open("mono8");
  camera.record(2, RecordMode::sequence, {}, 0);
  Image image;
  const std::string byteOnly = "RawFormat::Byte can not be represented in specified DataFormat!";
  expectCameraRefusal([&] { camera.image(image, 0, DataFormat::BGR8, nullptr); }, byteOnly,
                      qorv::kErrInvalidArgument);
  expectCameraRefusal([&] { camera.image(image, 0, DataFormat::Mono16, nullptr); }, byteOnly,
                      qorv::kErrInvalidArgument);
  std::vector<Image> list;
  expectCameraRefusal([&] { camera.images(list, DataFormat::CompressedMono8, 0, &kCompression); },
                      byteOnly, qorv::kErrInvalidArgument);

  camera.image(image, 1, DataFormat::Undefined, nullptr);
  EXPECT_EQ(image.dataFormat(), DataFormat::Mono8);
  EXPECT_EQ(image.raw8View().size(), 128u * 64u);
  EXPECT_EQ(image.recorderImageNumber(), 2u);
  EXPECT_EQ(conversions(), 0u);

  camera.image(image, 0, DataFormat::CompressedMono8, &kCompression);  // allowed for one image
  EXPECT_EQ(image.raw8View().size(), 128u * 64u);
}

TEST_F(CameraImagesTest, UndefinedOnASixteenBitCameraIsMono16) {
  Camera& camera = open("mono16");
  camera.record(1, RecordMode::sequence, {}, 0);
  Image image;
  camera.image(image, 0, DataFormat::Undefined, nullptr);
  EXPECT_EQ(image.dataFormat(), DataFormat::Mono16);
  EXPECT_EQ(image.raw16View().size(), 128u * 64u);
}

// Mono16 output is the raw buffer itself. Corners are inclusive, so crop 11,21,40,30 is 30 × 10
// pixels. Its pixel x,y is frame pixel (y + 20) × 128 + x + 10, because the frame starts at 1,1.
TEST_F(CameraImagesTest, Mono16IsTheRawPixelsOfTheCrop) {
  Camera& camera = open("mono16");
  camera.record(2, RecordMode::sequence, {}, 0);
  Image full;
  camera.image(full, 1, DataFormat::Mono16, nullptr);
  EXPECT_EQ(full.roi(), (Roi{1, 1, 128, 64}));
  EXPECT_EQ(full.outputView().data(), reinterpret_cast<const uint8_t*>(full.raw16View().data()));
  EXPECT_EQ(conversions(), 0u);

  const Roi crop{11, 21, 40, 30};
  Image part;
  camera.image(part, crop, 1, DataFormat::Mono16, nullptr);
  ASSERT_EQ(part.raw16View().size(), 30u * 10u);
  const std::span<const uint16_t> whole = full.raw16View(), cut = part.raw16View();
  for (uint64_t y = 0; y < 10; ++y)
    for (uint64_t x = 0; x < 30; ++x)
      ASSERT_EQ(cut[y * 30 + x], whole[(y + 20) * 128 + x + 10]) << x << "," << y;
}

// On mono16 the 8-bit colour formats go to the pseudo-colour converter, while both 16-bit colour
// formats are refused with different messages. A refusal runs no converter. On color, Mono8 still
// goes to the mono converter.
TEST_F(CameraImagesTest, FormatsGoToTheirConverters) {
  struct Case {
    const char* model;
    DataFormat format;
    const char* converter;  // null: refused with `refusal`
    const char* refusal;
  };
  const Case cases[] = {
      {"mono16", DataFormat::Mono8, "conv_to_mono8", nullptr},
      {"mono16", DataFormat::BGR8, "conv_to_pseudo8", nullptr},
      {"mono16", DataFormat::RGBA8, "conv_to_pseudo8", nullptr},
      {"mono16", DataFormat::BGR16, nullptr,
       "DataFormat::BGR16 is not supported for mono cameras!"},
      {"mono16", DataFormat::RGB16, nullptr, "Data format is not supported by the camera!"},
      {"color", DataFormat::Mono8, "conv_to_mono8", nullptr},
      {"color", DataFormat::BGR8, "conv_to_color8", nullptr},
      {"color", DataFormat::BGRA8, "conv_to_color8", nullptr},
      {"color", DataFormat::RGB16, "conv_to_color16", nullptr},
  };
  for (const Case& c : cases) {
    // Each case reopens the camera, which also resets the call counts, so the counts below cover
    // this case alone.
    Camera& camera = open(c.model);
    camera.record(1, RecordMode::sequence, {}, 0);
    Image image;
    if (c.converter == nullptr) {
      expectCameraRefusal([&] { camera.image(image, 0, c.format, nullptr); }, c.refusal,
                          qorv::kErrInvalidArgument);
      EXPECT_EQ(conversions(), 0u) << c.model << " " << c.refusal;
    } else {
      camera.image(image, 0, c.format, nullptr);
      EXPECT_EQ(callCount(c.converter), 1u) << c.model << " " << c.converter;
      EXPECT_EQ(conversions(), 1u) << c.model << " " << c.converter;
      EXPECT_EQ(image.dataFormat(), c.format);
    }
  }
}

// As the cases show, the default colour control yields its add_conv_flags plus five fixed bits,
// and qorv_debayer_algorithm adds 0x400000. With its four options off, a mono control yields only
// 0x1000. Channel order adds 0x100 for an alpha channel and 0x200 for RGB order, so RGBA8 adds
// 0x300, while both 16-bit formats get neither alpha bit.
TEST_F(CameraImagesTest, FlagsFollowTheControlAndTheChannelOrder) {
  ConvertControlColor color;  // sharpen, adaptive sharpen, flip, auto range on
  color.add_conv_flags = 0x40;
  EXPECT_EQ(qorv::conversionFlags(color, DataFormat::BGR8),
            0x40u | 0x1000 | 0x100000 | 0x200000 | 0x1 | 0x20);
  color.qorv_debayer_algorithm = true;
  EXPECT_EQ(qorv::conversionFlags(color, DataFormat::RGBA8),
            0x40u | 0x1000 | 0x100000 | 0x200000 | 0x1 | 0x20 | 0x400000 | 0x300);

  ConvertControlMono mono;
  mono.sharpen = mono.adaptive_sharpen = mono.flip_vertical = mono.auto_minmax = false;
  EXPECT_EQ(qorv::conversionFlags(mono, DataFormat::Mono8), 0x1000u);
  struct Case {
    DataFormat format;
    uint32_t order;
  };
  for (const Case c : {Case{DataFormat::BGR8, 0}, Case{DataFormat::BGRA8, 0x100},
                       Case{DataFormat::RGB8, 0x200}, Case{DataFormat::RGBA8, 0x300},
                       Case{DataFormat::BGR16, 0}, Case{DataFormat::RGB16, 0x200}}) {
    qorv::ConvertControlPseudoColor pseudo;
    pseudo.sharpen = pseudo.adaptive_sharpen = pseudo.flip_vertical = pseudo.auto_minmax = false;
    EXPECT_EQ(qorv::conversionFlags(pseudo, c.format), 0x1000u | c.order)
        << static_cast<int>(c.format);
  }
}

// The same recorded image is fetched as BGR8 and as RGB8. Per pixel, byte i of BGR8 must equal
// byte i + 2 of RGB8, and the middle bytes must match. differing counts the pixels whose outer
// bytes differ, since a grey pixel would look the same with or without the swap.
TEST_F(CameraImagesTest, ChannelOrderReachesTheConverter) {
  Camera& camera = open("color");
  camera.record(1, RecordMode::sequence, {}, 0);
  Image bgr, rgb;
  camera.image(bgr, 0, DataFormat::BGR8, nullptr);
  camera.image(rgb, 0, DataFormat::RGB8, nullptr);
  const std::span<uint8_t> b = bgr.data8(), r = rgb.data8();
  ASSERT_EQ(b.size(), r.size());
  size_t differing = 0;
  for (size_t i = 0; i + 2 < b.size(); i += 3) {
    ASSERT_EQ(b[i], r[i + 2]) << i;
    ASSERT_EQ(b[i + 1], r[i + 1]) << i;
    differing += b[i] != b[i + 2];
  }
  EXPECT_GT(differing, 0u);  // the scene is coloured, so the swap shows
}

// Counts are reset after record, so the zero sum shows that the refusal comes before the recorder
// is asked to compress. With parameters, the image holds one byte per pixel and is numbered 1 for
// index 0, without a converter call.
TEST_F(CameraImagesTest, CompressionNeedsItsParameters) {
  Camera& camera = open("mono16");
  camera.record(1, RecordMode::sequence, {}, 0);
  qorv::platform::resetCallCounts();
  Image image;
  expectCameraRefusal([&] { camera.image(image, 0, DataFormat::CompressedMono8, nullptr); },
                      "Compression parameters are required for DataFormat::CompressedMono8!",
                      qorv::kErrInvalidArgument);
  EXPECT_EQ(callCount("rec_set_compression") + callCount("rec_copy_compressed"), 0u);

  camera.image(image, 0, DataFormat::CompressedMono8, &kCompression);
  EXPECT_EQ(image.raw8View().size(), 128u * 64u);
  EXPECT_EQ(image.recorderImageNumber(), 1u);
  EXPECT_EQ(conversions(), 0u);
}

// A second fetch in the same format keeps the addresses of both the output and the raw buffer.
// Switching to BGRA8 resizes the output to 4 bytes per pixel, 4 × 128 × 64 = 32768.
TEST_F(CameraImagesTest, RepeatedFetchesReuseTheBuffers) {
  Camera& camera = open("mono16");
  camera.record(2, RecordMode::sequence, {}, 0);
  Image image;
  camera.image(image, 0, DataFormat::Mono8, nullptr);
  const uint8_t* data = image.data8().data();
  const uint16_t* raw = image.raw16().data();
  camera.image(image, 1, DataFormat::Mono8, nullptr);
  EXPECT_EQ(image.data8().data(), data);
  EXPECT_EQ(image.raw16().data(), raw);
  EXPECT_EQ(image.recorderImageNumber(), 2u);

  camera.image(image, 1, DataFormat::BGRA8, nullptr);  // another format reshapes
  EXPECT_EQ(image.dataFormat(), DataFormat::BGRA8);
  EXPECT_EQ(image.data8().size(), 4u * 128u * 64u);
}

// With both modes on, an image carries metadata whose width matches the 128-pixel ROI, and a
// timestamp counter of 2 for index 1. An average clears both on the same Image. After recording
// with the modes off, a fetched image has neither.
TEST_F(CameraImagesTest, MetadataAndTimestampFollowTheRecord) {
  Camera& camera = open("mono16");
  qorv::Configuration config;
  config.metadata_mode = 1;
  config.timestamp_mode = 1;
  camera.setConfiguration(config);
  camera.record(2, RecordMode::sequence, {}, 0);
  Image image;
  camera.image(image, 1, DataFormat::Mono16, nullptr);
  ASSERT_NE(image.metadata(), nullptr);
  ASSERT_NE(image.timestamp(), nullptr);
  EXPECT_EQ(image.metadata()->wSize, sizeof(ImageMetadata));
  EXPECT_EQ(image.metadata()->wIMAGE_SIZE_X, 128u);
  EXPECT_EQ(image.timestamp()->dwImgCounter, 2u);

  camera.imageAverage(image, DataFormat::Mono16);
  EXPECT_EQ(image.metadata(), nullptr);
  EXPECT_EQ(image.timestamp(), nullptr);

  config.metadata_mode = 0;
  config.timestamp_mode = 0;
  camera.setConfiguration(config);
  camera.record(1, RecordMode::sequence, {}, 0);
  camera.image(image, 0, DataFormat::Mono16, nullptr);
  EXPECT_EQ(image.metadata(), nullptr);
  EXPECT_EQ(image.timestamp(), nullptr);
}

// Images run from the start index to the recorder capacity, numbered index + 1: capacity 10 and
// start 6 give 4 images, numbered 7 to 10. A list passed with a size is filled at that size, so
// two images from 8 end at 10, while three from 8 would pass the capacity and are refused.
TEST_F(CameraImagesTest, BatchRunsFromTheStartIndexToTheCapacity) {
  Camera& camera = open("mono16");
  camera.record(10, RecordMode::sequence, {}, 0);
  std::vector<Image> list;
  camera.images(list, DataFormat::Mono16, 6, nullptr);
  ASSERT_EQ(list.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(list[i].recorderImageNumber(), 7 + i);

  // A given list is filled as it is; a crop reshapes it.
  std::vector<Image> two(2);
  camera.images(two, Roi{1, 1, 16, 8}, DataFormat::Mono8, 8, nullptr);
  EXPECT_EQ(two[1].recorderImageNumber(), 10u);
  EXPECT_EQ(two[1].data8().size(), 16u * 8u);

  const std::string tooBig =
      "Image vector is too big to hold latest recorded images starting from start_index!";
  std::vector<Image> three(3);
  expectCameraRefusal([&] { camera.images(three, DataFormat::Mono16, 8, nullptr); }, tooBig,
                      qorv::kErrInvalidArgument);
  // A start above the capacity is refused before any image is made for it.
  for (uint64_t start : {11ull, 0x100000000ull, ~0ull}) {
    std::vector<Image> empty;
    expectCameraRefusal([&] { camera.images(empty, DataFormat::Mono16, start, nullptr); }, tooBig,
                        qorv::kErrInvalidArgument);
    // The list stays empty even for a start beyond 32 bits or the largest 64-bit value.
    EXPECT_TRUE(empty.empty()) << start;
  }
  std::vector<Image> none;
  camera.images(none, DataFormat::Mono16, 10, nullptr);  // nothing left from 10
  EXPECT_TRUE(none.empty());
}

// Only two images are triggered into a capacity of 8 before stop, so a list of three cannot be
// filled; with the record stopped, it is refused with kErrNoMemory. A running record of 6, by
// contrast, makes the call wait until all six exist.
TEST_F(CameraImagesTest, BatchWaitsForARunningRecordAndRefusesAStoppedShortOne) {
  Camera& camera = open("mono16", {1, 1, 128, 64}, kSoftwareTrigger);
  camera.record(8, RecordMode::sequence_non_blocking, {}, 0);
  ASSERT_TRUE(camera.trigger());
  ASSERT_TRUE(camera.trigger());
  // Waits for the first image, then polls until two are counted, so stop() comes only after both
  // triggered images are recorded.
  camera.waitForFirstImage(true, 10);
  while (camera.getRecordedImageCount() < 2) camera.waitForNewImage(true, 10);
  camera.stop();
  std::vector<Image> three(3);
  expectCameraRefusal(
      [&] { camera.images(three, DataFormat::Mono16, 0, nullptr); },
      "Image vector is too big to hold currently recorded images and record has stopped!",
      qorv::kErrNoMemory);

  Camera& running = open("mono16");
  running.record(6, RecordMode::sequence_non_blocking, {}, 0);
  std::vector<Image> all(6);
  running.images(all, DataFormat::Mono16, 0, nullptr);  // returns once all six are there
  EXPECT_EQ(all[5].recorderImageNumber(), 6u);
}

// While a ring buffer record runs, a batch is refused with kErrNotSupportedNow and the list is
// left empty. Once the record stops after four images, the same call returns all four.
TEST_F(CameraImagesTest, RingBufferRefusesABatchWhileRecording) {
  Camera& camera = open("mono16");
  camera.record(4, RecordMode::ring_buffer, {}, 0);
  std::vector<Image> list;
  expectCameraRefusal([&] { camera.images(list, DataFormat::Mono16, 0, nullptr); },
                      "Camera::images() is not supported in RecordMode::ring_buffer during record",
                      qorv::kErrNotSupportedNow);
  EXPECT_TRUE(list.empty());
  while (camera.getRecordedImageCount() < 4) camera.waitForNewImage(true, 10);
  camera.stop();
  camera.images(list, DataFormat::Mono16, 0, nullptr);  // stopped: the ring can be read
  EXPECT_EQ(list.size(), 4u);
}

// A ring of capacity 4 records at least 6 images, so older ones have been overwritten, and the
// average covers only the 4 held images. Each sampled pixel of the average must be within 1 of the
// mean of the four held values.
TEST_F(CameraImagesTest, AverageCoversTheImagesTheRecorderHolds) {
  Camera& camera = open("mono16");
  camera.record(4, RecordMode::ring_buffer, {}, 0);
  while (camera.getRecordedImageCount() < 6) camera.waitForNewImage(true, 10);
  camera.stop();
  ASSERT_GT(camera.getRecordedImageCount(), camera.getRecorderBufferSize());

  Image average;
  camera.imageAverage(average, DataFormat::Mono16);
  EXPECT_EQ(average.recorderImageNumber(), 3u);  // indexes 0 to 3 of a capacity of 4
  std::vector<Image> held(4);
  camera.images(held, DataFormat::Mono16, 0, nullptr);
  const std::span<const uint16_t> mean = average.raw16View();
  // Stepping by 97 samples the 8192-pixel frame at 85 spread-out points instead of checking every
  // pixel.
  for (size_t p = 0; p < mean.size(); p += 97) {
    // A uint32_t sum holds four 16-bit values without overflow: at most 4 × 65535 = 262140.
    uint32_t sum = 0;
    for (const Image& each : held) sum += each.raw16View()[p];
    EXPECT_NEAR(mean[p], sum / 4.0, 1.0) << p;
  }

  Image converted;
  // An average can be cropped and converted: crop 1,1,32,16 gives one Mono8 byte per pixel, 32 ×
  // 16 in all, while CompressedMono8 is refused for averages.
  camera.imageAverage(converted, Roi{1, 1, 32, 16}, DataFormat::Mono8);
  EXPECT_EQ(converted.data8().size(), 32u * 16u);
  expectCameraRefusal([&] { camera.imageAverage(converted, DataFormat::CompressedMono8); },
                      "DataFormat::CompressedMono8 is not supported for average images!",
                      qorv::kErrInvalidArgument);
}

}  // namespace
