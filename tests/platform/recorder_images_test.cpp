// What the simulated recorder's images show: the scene through exposure,
// region of interest, binning, the colour mosaic and double images; time
// stamps and metadata; compression; automatic exposure; camera memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/error_codes.h"
#include "platform/qorv_recorder.h"
#include "platform/sim/sim_camera.h"
#include "platform/tq5_cam.h"
#include "recorder_fixture.h"

namespace {

using namespace qorv::platform;
using namespace qorv::platform::sim;

// Mean of a block of a row-major image.
double blockMean(const std::vector<uint16_t>& pixels, uint32_t width, uint32_t x0, uint32_t y0,
                 uint32_t w, uint32_t h) {
  // Indexes y * width + x, so the block must lie inside the image.
  double sum = 0;
  for (uint32_t y = y0; y < y0 + h; ++y)
    for (uint32_t x = x0; x < x0 + w; ++x) sum += pixels[y * width + x];
  return sum / (w * h);
}

class ImageTest : public RecorderTest {
 protected:
  // One image of a fresh sequence record.
  std::vector<uint16_t> recordOne() {
    // Each call goes through create, which deletes the previous recorder, so every image comes
    // from a fresh record.
    recordMemory(kSubModeSequence, 1);
    EXPECT_TRUE(waitStopped());
    return image(0);
  }
};

TEST_F(ImageTest, BrightnessFollowsExposureAndSaturatesAtTheBitDepth) {
  open("mono16");
  setRoi(1, 1, 256, 64);
  // The offset is removed so that the ratio compares signal alone. The exposure grows four times
  // from 0.002 s to 0.008 s, so the ratio should be 4.
  const double offset = 100;  // the model's dark offset
  setExposure(0.002);
  double dim = mean(recordOne()) - offset;
  setExposure(0.008);
  double bright = mean(recordOne()) - offset;
  EXPECT_GT(dim, 0);
  EXPECT_NEAR(bright / dim, 4.0, 0.2);
  setExposure(1.0);
  std::vector<uint16_t> saturated = recordOne();
  EXPECT_EQ(*std::max_element(saturated.begin(), saturated.end()), 65535);
  // More than 90 % of the 256 × 64 = 16384 pixels, that is over 14745, must be at the 16-bit
  // maximum.
  EXPECT_GT(std::count(saturated.begin(), saturated.end(), 65535), 256 * 64 * 9 / 10);
}

TEST_F(ImageTest, SceneIsAGradientWithASpotThatMovesFromFrameToFrame) {
  open("mono16");
  setRoi(1, 1, 2048, 2048);
  recordMemory(kSubModeSequence, 16);
  ASSERT_TRUE(waitStopped());
  auto spotAt = [&](uint32_t index) {
    std::vector<uint16_t> pixels = image(index);
    // The bottom-right 64 × 64 block must be more than twice as bright as the top-left one.
    EXPECT_GT(blockMean(pixels, 2048, 1920, 1920, 64, 64),
              2 * blockMean(pixels, 2048, 64, 64, 64, 64))
        << "brighter toward the bottom right";
    // The brightest 32 x 32 block.
    double best = 0;
    std::pair<int, int> at;
    // Scans a 64 × 64 grid of 32-pixel blocks and keeps the top-left corner of the brightest. On a
    // tie, the first block found wins.
    for (uint32_t y = 0; y < 2048; y += 32)
      for (uint32_t x = 0; x < 2048; x += 32)
        if (double m = blockMean(pixels, 2048, x, y, 32, 32); m > best) best = m, at = {x, y};
    return at;
  };
  auto first = spotAt(0);
  auto later = spotAt(15);
  // Distance between the corners of the brightest blocks of images 0 and 15.
  double moved = std::hypot(first.first - later.first, first.second - later.second);
  EXPECT_GT(moved, 200);  // a quarter turn of a 512-pixel circle
}

TEST_F(ImageTest, SameSettingsGiveTheSameImages) {
  open("mono16");
  setRoi(1, 1, 128, 32);
  std::vector<uint16_t> first = recordOne();
  std::vector<uint16_t> second = recordOne();
  // The simulation is deterministic, so vector equality compares every pixel.
  EXPECT_EQ(first, second);
}

TEST_F(ImageTest, RegionOfInterestAndBinningShowTheSameScene) {
  open("mono16");
  setRoi(1, 1, 512, 512);
  std::vector<uint16_t> full = recordOne();
  // 1-based inclusive corners (257,129) to (384,256) are 0-based offsets 256 and 128 in the full
  // image. That is why the full-image block is read at 256 + x, 128 + y, with a tolerance of 40
  // counts.
  setRoi(257, 129, 384, 256);  // 128 x 128 from column 257, row 129
  std::vector<uint16_t> part = recordOne();
  for (uint32_t y = 0; y < 128; y += 32)
    for (uint32_t x = 0; x < 128; x += 32)
      EXPECT_NEAR(blockMean(part, 128, x, y, 32, 32),
                  blockMean(full, 512, 256 + x, 128 + y, 32, 32), 40)
          << x << "," << y;

  auto binned = [&](uint16_t word) {
    // The same word bins both axes. setRoi then re-arms the camera with a 256 × 256 region that
    // covers the same 512 × 512 sensor area as `full`.
    EXPECT_EQ(tq5_set_binning(camera_, word, word), 0);
    setRoi(1, 1, 256, 256);  // 512 x 512 sensor pixels binned 2 x 2
    return recordOne();
  };
  const double offset = 100;
  std::vector<uint16_t> summed = binned(2);
  std::vector<uint16_t> averaged = binned(0x1002);
  double unbinned = blockMean(full, 512, 0, 0, 512, 512) - offset;
  // Per these checks, word 0x1002 averages 2 × 2 pixels, keeping the signal level, and word 2 sums
  // them, giving about four times the signal.
  EXPECT_NEAR((mean(averaged) - offset) / unbinned, 1.0, 0.05);
  EXPECT_NEAR((mean(summed) - offset) / unbinned, 4.0, 0.2);
}

TEST_F(ImageTest, ColourSensorShowsItsBayerMosaicInPhase) {
  open("color");  // phase 1: red at even sensor columns and rows
  setRoi(1, 1, 1920, 64);
  std::vector<uint16_t> pixels = recordOne();
  // The scene is redder to the right and bluer to the left.
  auto site = [&](uint32_t x0, uint32_t dx, uint32_t dy) {
    double sum = 0;
    int n = 0;
    for (uint32_t y = dy; y < 64; y += 2)
      for (uint32_t x = x0 + dx; x < x0 + 128; x += 2, ++n) sum += pixels[y * 1920 + x];
    return sum / n;
  };
  EXPECT_GT(site(1792, 0, 0), 1.3 * site(1792, 1, 1)) << "red above blue on the right";
  EXPECT_GT(site(0, 1, 1), 1.3 * site(0, 0, 0)) << "blue above red on the left";
  // The two green sites on the right must agree within 5 %.
  EXPECT_NEAR(site(1792, 1, 0) / site(1792, 0, 1), 1.0, 0.05) << "green on both other sites";
}

TEST_F(ImageTest, DoubleImageStacksTwoImages) {
  open("camram");
  setRoi(1, 1, 1008, 1008);
  uint32_t on[2] = {1, 1};
  // Parameter 3 with both values 1 is armed here. The test expects it to double the image height
  // to 2 × 1008 = 2016 rows.
  ASSERT_EQ(tq5_set_parameter(camera_, 3, on, 2), 0);
  ASSERT_EQ(tq5_arm(camera_), 0);
  std::vector<uint16_t> pixels = recordOne();
  ASSERT_EQ(height(), 2016);
  ASSERT_EQ(pixels.size(), 1008u * 2016u);
  double top = blockMean(pixels, 1008, 0, 0, 1008, 1008);
  double bottom = blockMean(pixels, 1008, 0, 1008, 1008, 1008);
  // Both halves must have nearly the same mean.
  EXPECT_NEAR(top / bottom, 1.0, 0.05);
}

TEST_F(ImageTest, TimestampModesWriteBcdPixelsAndText) {
  open("mono16");
  setRoi(1, 1, 256, 16);
  for (uint16_t mode : {0, 1, 2, 3}) {
    ASSERT_EQ(tq5_set_timestamp_mode(camera_, mode), 0);
    ASSERT_EQ(tq5_arm(camera_), 0);
    recordMemory(kSubModeSequence, 2);
    ASSERT_TRUE(waitStopped());
    std::vector<uint16_t> pixels = image(1);
    ImageTimestamp first{}, second{};
    // wSize is set before each call, as with the metadata structure.
    first.wSize = second.wSize = sizeof(ImageTimestamp);
    std::vector<uint16_t> out(256 * 16);
    ASSERT_EQ(
        rec_copy_image(recorder_, camera_, 0, 1, 1, 256, 16, out.data(), nullptr, nullptr, &first),
        0);
    ASSERT_EQ(
        rec_copy_image(recorder_, camera_, 1, 1, 1, 256, 16, out.data(), nullptr, nullptr, &second),
        0);
    // Per these checks, modes 1 and 2 fill the counter, and modes 2 and 3 draw text.
    bool binary = mode == 1 || mode == 2;
    EXPECT_EQ(+second.dwImgCounter, binary ? 2u : 0u) << mode;
    if (binary) {
      EXPECT_EQ(pixels[3], 0x02) << "counter BCD, least significant byte last";
      EXPECT_EQ(pixels[4], 0x20) << "century";
      EXPECT_GE(+second.wYear, 2024);
      EXPECT_GE(+second.wMonth, 1);
      EXPECT_LE(+second.wMonth, 12);
      // Seconds since midnight. t2 < 1 allows for the clock wrapping between the two images.
      double t1 =
          first.wHour * 3600.0 + first.wMinute * 60 + first.wSecond + first.dwMicroSeconds * 1e-6;
      double t2 = second.wHour * 3600.0 + second.wMinute * 60 + second.wSecond +
                  second.dwMicroSeconds * 1e-6;
      EXPECT_TRUE(t2 > t1 || t2 < 1) << "later, unless midnight passed";
    }
    // The text is drawn at full scale from the third row on.
    long lit = std::count(pixels.begin() + 2 * 256, pixels.begin() + 10 * 256, 65535);
    EXPECT_EQ(lit > 100, mode >= 2) << mode;
  }
}

TEST_F(ImageTest, MetadataDescribesTheFrame) {
  open("mono16");
  setRoi(1, 1, 128, 32);
  setExposure(0.0015);
  uint16_t size = 0, version = 0;
  ASSERT_EQ(tq5_set_metadata_mode(camera_, 1, &size, &version), 0);
  ASSERT_EQ(tq5_arm(camera_), 0);
  recordMemory(kSubModeSequence, 12);
  ASSERT_TRUE(waitStopped());
  ImageMetadata m{};
  m.wSize = sizeof m;
  std::vector<uint16_t> out(128 * 32);
  uint32_t number = 0;
  // Index 11 is the twelfth image, so its number is 12, and its BCD counter reads 0x12, 0x00 with
  // the low byte first.
  ASSERT_EQ(rec_copy_image(recorder_, camera_, 11, 1, 1, 128, 32, out.data(), &number, &m, nullptr),
            0);
  EXPECT_EQ(number, 12u);
  EXPECT_EQ(+m.wSize, 69);
  EXPECT_EQ(+m.bIMAGE_COUNTER_BCD[0], 0x12);
  EXPECT_EQ(+m.bIMAGE_COUNTER_BCD[1], 0x00);
  EXPECT_EQ(+m.wEXPOSURE_TIME_BASE, 0);
  // 0.0015 s at base 0 gives 1500000, that is, nanoseconds.
  EXPECT_EQ(+m.dwEXPOSURE_TIME, 1500000u);
  EXPECT_EQ(+m.wIMAGE_SIZE_X, 128);
  EXPECT_EQ(+m.wIMAGE_SIZE_Y, 32);
  EXPECT_EQ(+m.bBINNING_X, 1);
  EXPECT_EQ(+m.dwCAMERA_SERIAL_NO, 1000000u);
  EXPECT_EQ(+m.sSENSOR_TEMPERATURE, 5);
  EXPECT_EQ(+m.bBIT_RESOLUTION, 16);
  EXPECT_EQ(+m.wDARK_OFFSET, 100);
  EXPECT_GT(+m.dwFRAMERATE_MILLIHZ, 0u);
  EXPECT_LE(+m.bIMAGE_TIME_MON_BCD, 0x12);
}

TEST_F(ImageTest, CompressionIsANoiseEquivalentSquareRoot) {
  open("mono16");
  setRoi(1, 1, 256, 64);
  setExposure(0.015);
  recordMemory(kSubModeSequence, 1);
  ASSERT_TRUE(waitStopped());
  std::vector<uint16_t> raw = image(0);
  std::vector<uint8_t> packed(raw.size());
  // The first structure fails on its first field being 0, the second on a NaN second field.
  CompressionParameters bad{0, 1, 1, 0, 0};
  EXPECT_EQ(rec_set_compression(recorder_, camera_, &bad), kErrRecCompression);
  bad = {2, NAN, 0, 0, 0};
  EXPECT_EQ(rec_set_compression(recorder_, camera_, &bad), kErrRecCompression);

  // Shot noise alone: 255 sqrt(s / smax) with s the signal above the dark offset.
  CompressionParameters shot{0.5, 0, 0, 0, 0};
  ASSERT_EQ(rec_set_compression(recorder_, camera_, &shot), 0);
  ASSERT_EQ(rec_copy_compressed(recorder_, camera_, 0, 1, 1, 256, 64, packed.data(), nullptr,
                                nullptr, nullptr),
            0);
  const double smax = 65535 - 100;
  for (size_t i = 0; i < raw.size(); i += 97) {
    // raw[i] - 100 is computed in int and can go negative, so it is clamped to 0. For example, raw
    // 16458 gives s = 16358, s / smax ≈ 0.25 and an expected value of about 127.5.
    double s = std::max(0, raw[i] - 100);
    EXPECT_NEAR(packed[i], 255 * std::sqrt(s / smax), 1.5) << raw[i];
  }
  // Dark noise flattens the curve near black: fewer levels for small signals.
  CompressionParameters dark{0.5, 50, 20, 0, 0};
  ASSERT_EQ(rec_set_compression(recorder_, camera_, &dark), 0);
  std::vector<uint8_t> flat(raw.size());
  ASSERT_EQ(rec_copy_compressed(recorder_, camera_, 0, 1, 1, 256, 64, flat.data(), nullptr, nullptr,
                                nullptr),
            0);
  // The darkest pixel is where the dark-noise curve must fall below the shot-noise one.
  size_t darkest = std::min_element(raw.begin(), raw.end()) - raw.begin();
  EXPECT_LT(flat[darkest], packed[darkest]);
  // Monotony is checked only between neighbours where the raw value rises.
  for (size_t i = 1; i < raw.size(); ++i)
    if (raw[i] > raw[i - 1]) {
      ASSERT_GE(flat[i], flat[i - 1]) << "monotonic";
    }
}

TEST_F(ImageTest, AutoExposureBringsTheImageToTheTargetWithinItsLimits) {
  open("mono16");
  setRoi(1, 1, 256, 64);
  setExposure(0.001);
  // Each run uses a 4-image ring with automatic exposure on and stops after at least 40 images.
  // maxUs is passed as the upper exposure limit.
  auto run = [&](uint32_t maxUs) {
    ASSERT_EQ(create(kRecTypeMemory), 0);
    ASSERT_EQ(init(4, kSubModeRing), 0);
    ASSERT_EQ(rec_set_auto_exposure_region(recorder_, camera_, 1, 0, nullptr, 0), 0);
    ASSERT_EQ(rec_set_auto_exposure(recorder_, camera_, 1, 3, 100, maxUs, 1), 0);
    ASSERT_EQ(rec_start(recorder_, camera_), 0);
    ASSERT_TRUE(waitCount(40));
    EXPECT_EQ(status().autoExposure, 1);
    ASSERT_EQ(rec_stop(recorder_, camera_), 0);
    EXPECT_EQ(status().autoExposure, 0);
  };
  // Reads the exposure the simulation actually applies, not the value requested.
  auto exposure = [&] { return findCamera(camera_)->snapshot().exposureS; };
  auto brightness = [&] {
    std::vector<uint16_t> pixels = image(kLatestImage);
    // Mean of the central 128 × 32 block of the 256 × 64 image, scaled to 0..1 above the dark
    // offset. The first run must reach 0.4 ± 0.05.
    return (blockMean(pixels, 256, 64, 16, 128, 32) - 100) / (65535 - 100);
  };
  run(50000);
  EXPECT_GT(exposure(), 0.004);
  EXPECT_NEAR(brightness(), 0.4, 0.05);
  setExposure(0.001);
  // A 2000 µs limit caps the exposure at 0.002 s, so the image stays below 0.3.
  run(2000);
  EXPECT_LE(exposure(), 0.002 + 1e-9);
  EXPECT_LT(brightness(), 0.3);
}

class CamRamRecorderTest : public RecorderTest {
 protected:
  void SetUp() override {
    open("camram");
    setRoi(1, 1, 1008, 1008);  // 249 pages per image
    // Segment 1 gets 3 × 249 pages, which is three images, and segment 2 gets 498 pages, which is
    // two.
    const uint32_t sizes[4] = {3 * 249, 249 * 2, 0, 0};
    ASSERT_EQ(tq5_set_segment_sizes(camera_, sizes), 0);
    // Storage mode 0 here; switching to mode 1 later makes rec_start fail with kErrRecStorageMode.
    ASSERT_EQ(tq5_set_storage_mode(camera_, 0), 0);
    ASSERT_EQ(tq5_arm(camera_), 0);
  }

  void setCamRamMode(uint16_t mode) {
    ASSERT_EQ(tq5_set_camram_mode(camera_, mode), 0);
    ASSERT_EQ(tq5_arm(camera_), 0);
  }

  uint32_t segmentImages() {
    uint32_t valid = 0, max = 0;
    // Only the count of valid images in segment 1 is returned; the maximum is ignored.
    EXPECT_EQ(tq5_get_segment_image_count(camera_, 1, &valid, &max), 0);
    return valid;
  }
};

TEST_F(CamRamRecorderTest, SegmentModeFillsTheSegmentAndAnotherRecorderReadsItBack) {
  setCamRamMode(0);
  ASSERT_EQ(create(kRecTypeCamRam), 0);
  // 747 pages / 249 pages per image = 3.
  EXPECT_EQ(capacity_, 3u);
  uint16_t segment = 1;
  ASSERT_EQ(init(3, 1, nullptr, &segment), 0);
  ASSERT_EQ(rec_start(recorder_, camera_), 0);
  ASSERT_TRUE(waitStopped());
  EXPECT_EQ(status().count, 3u);
  EXPECT_EQ(segmentImages(), 3u);
  std::vector<uint16_t> last = image(2);

  // A camera-memory recorder that never records reads what the segment holds.
  ASSERT_EQ(create(kRecTypeCamRam), 0);
  // This recorder is never started: init on the filled segment alone makes its images readable.
  ASSERT_EQ(init(capacity_, 1, nullptr, &segment), 0);
  uint32_t word = 0, capacity = 0;
  uint16_t w = 0, h = 0;
  ASSERT_EQ(rec_get_settings(recorder_, camera_, &word, &capacity, nullptr, &w, &h, nullptr), 0);
  EXPECT_EQ(word, 0x00030001u);
  EXPECT_EQ(capacity, 3u);
  EXPECT_EQ(w, 1008);
  EXPECT_EQ(h, 1008);
  EXPECT_EQ(status().count, 3u);
  uint32_t number = 0;
  EXPECT_EQ(image(2, 1, 1, 1008, 1008, &number), last);
  EXPECT_EQ(number, 3u);
  uint16_t other = 2;
  // Segment 2 holds only two images, so three are refused and two are accepted.
  EXPECT_EQ(init(3, 1, nullptr, &other), kErrRecCount);  // segment 2 holds two images
  EXPECT_EQ(init(2, 1, nullptr, &other), 0);
  EXPECT_EQ(status().count, 0u);
}

TEST_F(CamRamRecorderTest, RingModeKeepsTheNewestImagesInTheSegment) {
  setCamRamMode(1);
  ASSERT_EQ(create(kRecTypeCamRam), 0);
  uint16_t segment = 1;
  ASSERT_EQ(init(3, 1, nullptr, &segment), 0);
  ASSERT_EQ(rec_start(recorder_, camera_), 0);
  // Six images in a three-image segment force the ring to wrap at least once.
  ASSERT_TRUE(waitCount(6));
  ASSERT_EQ(rec_stop(recorder_, camera_), 0);
  RecStatus s = status();
  EXPECT_EQ(segmentImages(), 3u);
  // The segment keeps the newest three numbers. For example, count 7 gives first 5 and last 7.
  EXPECT_EQ(s.first, s.count - 2);
  EXPECT_EQ(s.last, s.count);
}

TEST_F(CamRamRecorderTest, StartNeedsTheActiveSegmentAndRecorderStorage) {
  setCamRamMode(0);
  ASSERT_EQ(create(kRecTypeCamRam), 0);
  uint16_t segment = 2;
  // Segment 2 passes init, but rec_start refuses it. Segment 5 and a missing segment are refused
  // already at init.
  ASSERT_EQ(init(2, 1, nullptr, &segment), 0);
  EXPECT_EQ(rec_start(recorder_, camera_), kErrRecSegment);
  segment = 5;
  EXPECT_EQ(init(2, 1, nullptr, &segment), kErrRecSegment);
  EXPECT_EQ(init(2, 1, nullptr, nullptr), kErrRecSegment);
  segment = 1;
  ASSERT_EQ(init(2, 1, nullptr, &segment), 0);
  ASSERT_EQ(tq5_set_storage_mode(camera_, 1), 0);
  ASSERT_EQ(tq5_arm(camera_), 0);
  EXPECT_EQ(rec_start(recorder_, camera_), kErrRecStorageMode);
  uint16_t recording = 1;
  // After the refused start, the camera must not be left recording.
  ASSERT_EQ(tq5_get_recording_state(camera_, &recording), 0);
  EXPECT_EQ(recording, 0);
}

}  // namespace
