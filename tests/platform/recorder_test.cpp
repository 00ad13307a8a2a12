// The simulated recorder library in host memory: record sub-modes, frame
// timing and triggers, crops and averages, capacity, settings, status under
// concurrent use, and refusals of bad input.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/error_codes.h"
#include "platform/qorv_recorder.h"
#include "platform/sim/sim_control.h"
#include "platform/tq5_cam.h"
#include "recorder_fixture.h"

namespace {

using namespace qorv::platform;
using namespace qorv::platform::sim;

// Every test here starts from one mono16 camera with a 128 x 32 region whose corners are given
// 1-based and inclusive, and a 1 ms exposure; the crop, capacity and settings checks below rely on
// that 128 x 32 size.
class MemoryRecorderTest : public RecorderTest {
 protected:
  void SetUp() override {
    open("mono16");
    setRoi(1, 1, 128, 32);
    setExposure(0.001);
  }
};

// A sequence recorder of five stops by itself after the fifth image, and it also ends the camera's
// recording. Buffer indexes run from 0 and image numbers from 1, so index 4 holds image 5.
TEST_F(MemoryRecorderTest, SequenceRecordsItsCountAndEndsTheCameraRecording) {
  recordMemory(kSubModeSequence, 5);
  ASSERT_TRUE(waitStopped());
  RecStatus s = status();
  EXPECT_EQ(s.count, 5u);
  EXPECT_EQ(s.capacity, 5u);
  EXPECT_EQ(s.lastError, 0u);
  EXPECT_EQ(s.first, 1u);
  EXPECT_EQ(s.last, 5u);
  // Starts at 1 so that the check below only passes if the call really wrote 0.
  uint16_t recording = 1;
  ASSERT_EQ(tq5_get_recording_state(camera_, &recording), 0);
  EXPECT_EQ(recording, 0);

  std::vector<uint16_t> previous;
  for (uint32_t index = 0; index < 5; ++index) {
    uint32_t number = 0;
    // The crop is the whole region, so each vector holds 128 * 32 pixels.
    std::vector<uint16_t> pixels = image(index, 1, 1, 128, 32, &number);
    EXPECT_EQ(number, index + 1);
    EXPECT_NE(pixels, previous) << index;  // every frame is a new exposure
    previous = pixels;
  }
  // kLatestImage reads the same image as the highest index, 4 here.
  EXPECT_EQ(image(kLatestImage), previous);
  std::vector<uint16_t> out(128 * 32);
  // Index 5 is one past the last image of five, so the copy is refused before anything is written.
  EXPECT_EQ(
      rec_copy_image(recorder_, camera_, 5, 1, 1, 128, 32, out.data(), nullptr, nullptr, nullptr),
      kErrRecIndex);
}

// The ring keeps recording past its four places until it is stopped. count counts every image
// recorded, not only those held. For example, with count 12 the ring holds images 9 to 12, and
// index 0 gives 9.
TEST_F(MemoryRecorderTest, RingBufferKeepsTheNewestImagesOldestFirst) {
  recordMemory(kSubModeRing, 4);
  ASSERT_TRUE(waitCount(10));
  ASSERT_EQ(rec_stop(recorder_, camera_), 0);
  RecStatus s = status();
  ASSERT_GE(s.count, 10u);  // every image recorded, more than the ring holds
  EXPECT_EQ(s.capacity, 4u);
  EXPECT_EQ(s.first, s.count - 3);
  EXPECT_EQ(s.last, s.count);
  for (uint32_t index = 0; index < 4; ++index) {
    uint32_t number = 0;
    // An 8 x 8 corner is enough here; only the image number is checked.
    image(index, 1, 1, 8, 8, &number);
    EXPECT_EQ(number, s.count - 3 + index);
  }
  uint32_t number = 0;
  image(kLatestImage, 1, 1, 8, 8, &number);
  EXPECT_EQ(number, s.count);
}

// Trigger mode 1 releases a frame only on tq5_force_trigger, so the test decides exactly when each
// of the five frames arrives. The FIFO holds three. Frames 4 and 5 find it full and are dropped.
TEST_F(MemoryRecorderTest, FifoHandsOutQueuedImagesAndDropsWhenFull) {
  ASSERT_EQ(tq5_set_trigger_mode(camera_, 1), 0);
  ASSERT_EQ(tq5_arm(camera_), 0);
  recordMemory(kSubModeFifo, 3);
  for (uint32_t frame = 1; frame <= 5; ++frame) {
    uint16_t triggered = 0;
    ASSERT_EQ(tq5_force_trigger(camera_, &triggered), 0);
    ASSERT_EQ(triggered, 1);
    // Every frame ends up either queued or dropped, so waiting for their sum to reach the trigger
    // count proves the frame was dealt with before the next trigger.
    ASSERT_TRUE(waitFor([frame](const RecStatus& s) { return s.count + s.dropped == frame; }));
  }
  RecStatus s = status();
  EXPECT_EQ(s.count, 3u);  // queued
  EXPECT_EQ(s.dropped, 2u);

  uint32_t number = 0;
  // Reading from a FIFO takes images out: after index 0 the queue holds images 2 and 3 only.
  image(0, 1, 1, 8, 8, &number);
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(status().count, 2u);
  image(1, 1, 1, 8, 8, &number);  // skips image 2
  // Reading index 1 took out image 3 and the image 2 ahead of it, which leaves the queue empty.
  EXPECT_EQ(number, 3u);
  EXPECT_EQ(status().count, 0u);
  std::vector<uint16_t> out(64);
  EXPECT_EQ(
      rec_copy_image(recorder_, camera_, 0, 1, 1, 8, 8, out.data(), nullptr, nullptr, nullptr),
      kErrRecIndex);
}

// A lent image is what a copy gives, and stays so while the ring buffer
// records over its place and after the recorder is gone.
TEST_F(MemoryRecorderTest, LentImageStaysAsCopiedWhileTheRecorderMovesOn) {
  // Software triggering lets the test count exactly how many frames pass into the two-place ring.
  ASSERT_EQ(tq5_set_trigger_mode(camera_, 1), 0);
  ASSERT_EQ(tq5_arm(camera_), 0);
  recordMemory(kSubModeRing, 2);
  // Triggers one frame at a time and waits for count to grow by one before the next, so no two
  // frames are in flight together.
  const auto trigger = [&](uint32_t frames) {
    for (uint32_t frame = 0; frame < frames; ++frame) {
      const uint32_t before = status().count;
      uint16_t triggered = 0;
      ASSERT_EQ(tq5_force_trigger(camera_, &triggered), 0);
      ASSERT_TRUE(waitCount(before + 1));
    }
  };
  trigger(2);
  // Rows 5 to 20 at full width: a loan needs whole rows, as the refusal in the bad-input test
  // shows.
  const std::vector<uint16_t> copied = image(0, 1, 5, 128, 20);
  const void* pixels = nullptr;
  void* loan = nullptr;
  uint32_t number = 0;
  // On success the library gives both a pixel pointer and a loan token; the token is handed back
  // with rec_return_image at the end.
  ASSERT_EQ(rec_lend_image(recorder_, camera_, 0, 1, 5, 128, 20, &pixels, &loan, &number, nullptr,
                           nullptr),
            0);
  EXPECT_EQ(number, 1u);
  // Reads the lent pixels afresh on each call, as many as the copy holds (128 * 16).
  const auto lent = [&] {
    const auto* first = static_cast<const uint16_t*>(pixels);
    return std::vector<uint16_t>(first, first + copied.size());
  };
  EXPECT_EQ(lent(), copied);
  trigger(4);  // every place of the ring written twice over
  // Index 0 of the ring now holds a newer exposure, so a fresh copy differs from the old one.
  EXPECT_NE(image(0, 1, 5, 128, 20), copied);
  EXPECT_EQ(lent(), copied);
  ASSERT_EQ(rec_delete(recorder_), 0);
  // rec_delete makes the handle invalid, as the bad-input test shows, so the member is cleared.
  recorder_ = nullptr;
  EXPECT_EQ(lent(), copied);
  rec_return_image(loan);
}

TEST_F(MemoryRecorderTest, FrameTimingFollowsExposure) {
  // Records four frames in sequence mode at the given exposure. It returns the wall time from
  // start to stop, in seconds, and the frame rate the status reports.
  auto framePeriod = [&](double exposure) {
    setExposure(exposure);
    auto start = std::chrono::steady_clock::now();
    recordMemory(kSubModeSequence, 4);
    EXPECT_TRUE(waitStopped());
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecStatus s = status();
    EXPECT_EQ(s.count, 4u);
    return std::make_pair(elapsed, s.frameRate);
  };
  auto [shortElapsed, shortRate] = framePeriod(0.001);
  auto [longElapsed, longRate] = framePeriod(0.050);
  // The measured time also includes starting and stopping, so only a lower bound of 0.2 s is
  // checked.
  EXPECT_GE(longElapsed, 4 * 0.050);  // four frames never come faster than their exposure
  // frameRate counts thousandths of a hertz: a 50 ms exposure allows at most 20 frames a second,
  // 20000.
  EXPECT_LT(longRate, 21000u);        // under 21 Hz
  EXPECT_GT(shortRate, longRate);
}

TEST_F(MemoryRecorderTest, SoftwareAndExternalTriggersReleaseOneFrameEach) {
  // Mode 1 is released by tq5_force_trigger and mode 2 by fireExternalTrigger. Each round sets the
  // mode, arms the camera and then records.
  for (uint16_t mode : {1, 2}) {
    ASSERT_EQ(tq5_set_trigger_mode(camera_, mode), 0);
    ASSERT_EQ(tq5_arm(camera_), 0);
    recordMemory(kSubModeRing, 10);
    for (uint32_t frame = 1; frame <= 3; ++frame) {
      if (mode == 1) {
        uint16_t triggered = 0;
        ASSERT_EQ(tq5_force_trigger(camera_, &triggered), 0);
      } else {
        fireExternalTrigger(0);
      }
      ASSERT_TRUE(waitCount(frame)) << mode;
    }
    ASSERT_EQ(rec_stop(recorder_, camera_), 0);
    // Exactly three images after three triggers shows the camera took no frames of its own between
    // triggers.
    EXPECT_EQ(status().count, 3u) << "no frame without a trigger, mode " << mode;
  }
}

// Crop corners are 1-based and inclusive, so pixel (x, y) sits at full[(y - 1) * 128 + (x - 1)].
// For example, crop {5, 3, 9, 4} is 5 wide and 2 high, and its first pixel is full[260].
TEST_F(MemoryRecorderTest, CropsAreCutFromTheImageAndRefusedOutsideIt) {
  recordMemory(kSubModeSequence, 1);
  ASSERT_TRUE(waitStopped());
  const std::vector<uint16_t> full = image(0);
  ASSERT_EQ(full.size(), 128u * 32u);
  struct Case {
    uint16_t x0, y0, x1, y1;
  } crops[] = {{1, 1, 128, 32}, {5, 3, 9, 4}, {128, 32, 128, 32}, {1, 17, 128, 17}};
  for (const Case& c : crops) {
    std::vector<uint16_t> crop = image(0, c.x0, c.y0, c.x1, c.y1);
    size_t i = 0;
    for (uint16_t y = c.y0; y <= c.y1; ++y)
      for (uint16_t x = c.x0; x <= c.x1; ++x, ++i)
        ASSERT_EQ(crop[i], full[(y - 1) * 128 + (x - 1)]) << c.x0 << "," << c.y0;
  }
  // Refused, in order: x0 of 0, y0 of 0, x0 past x1, y0 past y1, x1 past the 128-pixel width, and
  // y1 past the 32-pixel height.
  Case refused[] = {{0, 1, 4, 4}, {1, 0, 4, 4},    {5, 1, 4, 4},
                    {1, 5, 4, 4}, {1, 1, 129, 32}, {1, 1, 128, 33}};
  std::vector<uint16_t> out(full.size() * 2);
  for (const Case& c : refused)
    EXPECT_EQ(rec_copy_image(recorder_, camera_, 0, c.x0, c.y0, c.x1, c.y1, out.data(), nullptr,
                             nullptr, nullptr),
              kErrRecCrop)
        << c.x0 << "," << c.y0 << "," << c.x1 << "," << c.y1;
}

// The average is taken over an inclusive range of indexes and rounded to the nearest value, which
// is what (sum + 1) / n does for n of 2 or 3. For example, 10, 11 and 12 give 34 / 3 = 11, and 100
// and 101 give 202 / 2 = 101.
TEST_F(MemoryRecorderTest, AverageIsTheRoundedMeanOfTheRange) {
  recordMemory(kSubModeSequence, 3);
  ASSERT_TRUE(waitStopped());
  const uint16_t x0 = 10, y0 = 5, x1 = 17, y1 = 8;
  std::vector<std::vector<uint16_t>> frames;
  for (uint32_t index = 0; index < 3; ++index) frames.push_back(image(index, x0, y0, x1, y1));

  std::vector<uint16_t> average(frames[0].size());
  ASSERT_EQ(rec_copy_average(recorder_, camera_, 1, 2, x0, y0, x1, y1, average.data()), 0);
  for (size_t i = 0; i < average.size(); ++i)
    ASSERT_EQ(average[i], (frames[1][i] + frames[2][i] + 1) / 2) << i;
  // kLatestImage as the end takes in all three images.
  ASSERT_EQ(rec_copy_average(recorder_, camera_, 0, kLatestImage, x0, y0, x1, y1, average.data()),
            0);
  for (size_t i = 0; i < average.size(); ++i)
    ASSERT_EQ(average[i], (frames[0][i] + frames[1][i] + frames[2][i] + 1) / 3) << i;

  // A first index above the last is an empty range, not an index error.
  EXPECT_EQ(rec_copy_average(recorder_, camera_, 2, 1, x0, y0, x1, y1, average.data()),
            kErrRecEmptyRange);
  // Index 3 is past the last image, index 2.
  EXPECT_EQ(rec_copy_average(recorder_, camera_, 0, 3, x0, y0, x1, y1, average.data()),
            kErrRecIndex);
  // x1 of 200 is past the 128-pixel width.
  EXPECT_EQ(rec_copy_average(recorder_, camera_, 0, 2, x0, y0, 200, y1, average.data()),
            kErrRecCrop);
  // A recorder with nothing recorded: the camera core asks for 0 to 0xFFFFFFFF then.
  ASSERT_EQ(create(kRecTypeMemory), 0);
  // Initialised but never started, so nothing has been recorded.
  ASSERT_EQ(init(3, kSubModeSequence), 0);
  EXPECT_EQ(rec_copy_average(recorder_, camera_, 0, kLatestImage, x0, y0, x1, y1, average.data()),
            kErrRecEmptyRange);
}

// The capacity is the memory budget divided by the frame size, rounded down. A 2048 x 2048 frame
// of 16-bit pixels is 8 MiB, so the default 1024 MiB gives 128 and 40 MiB gives 5. A 1024 x 1024
// frame is 2 MiB, so 40 MiB gives 20. A 1 MiB budget holds no 8 MiB frame at all.
TEST_F(MemoryRecorderTest, CapacityIsTheMemoryBudgetOverTheFrameSize) {
  setRoi(1, 1, 2048, 2048);  // 8 MiB frames
  EXPECT_EQ(create(kRecTypeMemory), 0);
  EXPECT_EQ(capacity_, 128u);  // 1024 MiB by default
  // Each create reads the budget anew, so a value set before a create takes effect on it.
  setenv("QORV_SIM_RAM_MB", "40", 1);
  EXPECT_EQ(create(kRecTypeMemory), 0);
  EXPECT_EQ(capacity_, 5u);
  setRoi(1, 1, 1024, 1024);
  EXPECT_EQ(create(kRecTypeMemory), 0);
  EXPECT_EQ(capacity_, 20u);
  // init may ask for no more images than the capacity create reported.
  EXPECT_EQ(init(21, kSubModeSequence), kErrRecCount);
  EXPECT_EQ(init(20, kSubModeSequence), 0);
  setenv("QORV_SIM_RAM_MB", "1", 1);
  setRoi(1, 1, 2048, 2048);
  EXPECT_EQ(create(kRecTypeMemory), kErrRecNoMemory);
  // Removed so that later tests get the default budget again.
  unsetenv("QORV_SIM_RAM_MB");
}

// The settings word keeps the same upper half for every memory recorder, and its low half takes 1,
// 2 or 3 for sequence, ring and FIFO. The flag bit passed with the type shows up nowhere in it.
TEST_F(MemoryRecorderTest, SettingsWordCarriesTypeAndSubMode) {
  struct Case {
    uint16_t type, subMode;
    uint32_t word;
  } cases[] = {{kRecTypeMemory, kSubModeSequence, 0x00020001},
               {kRecTypeMemory, kSubModeRing, 0x00020002},
               {kRecTypeMemory, kSubModeFifo, 0x00020003}};
  for (const Case& c : cases) {
    ASSERT_EQ(create(c.type | 0x0100), 0);  // caller's flags beside the type
    ASSERT_EQ(init(4, c.subMode), 0);
    // perFile starts at 99 so that reading 0 proves the call wrote it.
    uint32_t word = 0, capacity = 0, perFile = 99;
    uint16_t w = 0, h = 0, bits = 0;
    ASSERT_EQ(rec_get_settings(recorder_, camera_, &word, &capacity, &perFile, &w, &h, &bits), 0);
    EXPECT_EQ(word, c.word);
    // The capacity reported is the count given to init, not the memory budget.
    EXPECT_EQ(capacity, 4u);
    EXPECT_EQ(perFile, 0u);
    // Width, height and bit depth come from the 128 x 32 region of the mono16 camera.
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(bits, 16);
  }
}

TEST_F(MemoryRecorderTest, BadInputIsRefusedWithCodes) {
  uint32_t capacity = 0;
  REC_RECORDER made = nullptr;
  uint32_t distribution = 0;
  // A handle that tq5_open_camera never returned stands for a closed camera.
  TQ5_CAMERA closed = reinterpret_cast<TQ5_CAMERA>(0x99);
  EXPECT_EQ(rec_create(nullptr, &camera_, nullptr, 1, 2, nullptr, &capacity), kErrRecNullPointer);
  EXPECT_EQ(rec_create(&made, nullptr, nullptr, 1, 2, nullptr, &capacity), kErrRecNullPointer);
  EXPECT_EQ(rec_create(&made, &camera_, nullptr, 2, 2, nullptr, &capacity), kErrRecParameter);
  EXPECT_EQ(rec_create(&made, &camera_, &distribution, 1, 2, nullptr, &capacity), kErrRecParameter);
  // The flag bit alone, with no recorder type beside it, is refused as a bad type.
  EXPECT_EQ(rec_create(&made, &camera_, nullptr, 1, 0x0100, nullptr, &capacity), kErrRecType);
  EXPECT_EQ(rec_create(&made, &closed, nullptr, 1, 2, nullptr, &capacity), kErrRecCamera);
  // The camera memory recorder needs a camera with memory, and mono16 has none.
  EXPECT_EQ(rec_create(&made, &camera_, nullptr, 1, kRecTypeCamRam, nullptr, &capacity),
            kErrRecNoCamRam);

  ASSERT_EQ(create(kRecTypeMemory), 0);
  // rec_start before rec_init is refused.
  EXPECT_EQ(rec_start(recorder_, camera_), kErrRecNotInitialised);
  EXPECT_EQ(init(0, kSubModeSequence), kErrRecCount);
  EXPECT_EQ(init(4, 4), kErrRecSubMode);
  EXPECT_EQ(init(4, kSubModeSequence, "/tmp/x"), kErrRecParameter);  // file mode 1
  uint32_t count = 4;
  // A file path given with 0 in the argument before it is refused as a bad path rather than as a
  // bad parameter.
  EXPECT_EQ(rec_init(recorder_, &count, 1, kSubModeSequence, 0, "/tmp/x", nullptr),
            kErrRecFilePath);
  EXPECT_EQ(rec_init(recorder_, nullptr, 1, kSubModeSequence, 0, nullptr, nullptr),
            kErrRecNullPointer);
  EXPECT_EQ(rec_init(recorder_, &count, 2, kSubModeSequence, 0, nullptr, nullptr),
            kErrRecParameter);

  ASSERT_EQ(init(4, kSubModeRing), 0);
  ASSERT_EQ(rec_start(recorder_, camera_), 0);
  // A second start, and an init while running, are both refused with kErrRecRunning.
  EXPECT_EQ(rec_start(recorder_, camera_), kErrRecRunning);
  EXPECT_EQ(init(4, kSubModeRing), kErrRecRunning);
  // At least one image must exist so that the copies below fail only because of their arguments.
  ASSERT_TRUE(waitCount(1));
  std::vector<uint16_t> out(128 * 32);
  ImageMetadata metadata{};
  // Size fields other than the library's own, 68 and 23 here, make the copy fail with
  // kErrRecStructSize.
  metadata.wSize = 68;
  ImageTimestamp timestamp{};
  timestamp.wSize = 23;
  EXPECT_EQ(rec_copy_image(recorder_, camera_, 0, 1, 1, 8, 8, nullptr, nullptr, nullptr, nullptr),
            kErrRecNullPointer);
  EXPECT_EQ(
      rec_copy_image(recorder_, camera_, 0, 1, 1, 8, 8, out.data(), nullptr, &metadata, nullptr),
      kErrRecStructSize);
  EXPECT_EQ(
      rec_copy_image(recorder_, camera_, 0, 1, 1, 8, 8, out.data(), nullptr, nullptr, &timestamp),
      kErrRecStructSize);
  EXPECT_EQ(rec_copy_image(recorder_, closed, 0, 1, 1, 8, 8, out.data(), nullptr, nullptr, nullptr),
            kErrRecCamera);
  // Compressed copies are refused by this recorder.
  EXPECT_EQ(rec_copy_compressed(recorder_, camera_, 0, 1, 1, 8, 8,
                                reinterpret_cast<uint8_t*>(out.data()), nullptr, nullptr, nullptr),
            kErrRecCompression);
  const void* pixels = nullptr;
  void* loan = nullptr;
  // Only whole rows lie one after the other in the recorder's memory.
  EXPECT_EQ(rec_lend_image(recorder_, camera_, 0, 1, 1, 127, 8, &pixels, &loan, nullptr, nullptr,
                           nullptr),
            kErrRecCrop);
  EXPECT_EQ(rec_lend_image(recorder_, camera_, 0, 1, 1, 128, 8, &pixels, nullptr, nullptr, nullptr,
                           nullptr),
            kErrRecNullPointer);
  EXPECT_EQ(rec_lend_image(recorder_, camera_, 0, 1, 1, 128, 8, nullptr, &loan, nullptr, nullptr,
                           nullptr),
            kErrRecNullPointer);
  // None of the refused loans set the token, so nothing has to be returned.
  EXPECT_EQ(loan, nullptr);
  EXPECT_EQ(rec_set_auto_exposure(recorder_, camera_, 1, 3, 100, 10, 1), kErrRecAutoExposure);
  EXPECT_EQ(rec_set_auto_exposure(recorder_, camera_, 1, 3, 1, 100, 3), kErrRecAutoExposure);
  EXPECT_EQ(rec_set_auto_exposure_region(recorder_, camera_, 4, 0, nullptr, 0),
            kErrRecAutoExposure);

  // The recorder is deleted while it is still running.
  ASSERT_EQ(rec_delete(recorder_), 0);
  // On a deleted handle the call answers kErrRecInvalidHandle, even with every output pointer
  // null.
  EXPECT_EQ(rec_get_status(recorder_, camera_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr),
            kErrRecInvalidHandle);
  // Deleting twice is refused the same way.
  EXPECT_EQ(rec_delete(recorder_), kErrRecInvalidHandle);
  recorder_ = nullptr;
  uint16_t recording = 1;
  ASSERT_EQ(tq5_get_recording_state(camera_, &recording), 0);
  EXPECT_EQ(recording, 0);  // deleting a running recorder stops it
}

// One thread polls the status nonstop while the main thread waits, copies, stops, restarts and
// finally deletes the recorder. The poller only accepts 0, or kErrRecInvalidHandle once the handle
// is gone. It keeps polling until after the delete, because done is only set then.
TEST_F(MemoryRecorderTest, StatusAnswersWhileOtherThreadsRecordCopyAndDelete) {
  recordMemory(kSubModeRing, 8);
  std::atomic<bool> done = false;
  std::atomic<int> failures = 0;
  // The poller uses its own copy of the handle, so clearing recorder_ later does not change what
  // it polls.
  REC_RECORDER shared = recorder_;
  std::thread poller([&] {
    while (!done) {
      uint8_t running;
      uint32_t count;
      int32_t r = rec_get_status(shared, camera_, &running, nullptr, nullptr, &count, nullptr,
                                 nullptr, nullptr, nullptr, nullptr);
      if (r != 0 && r != kErrRecInvalidHandle) ++failures;
    }
  });
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(waitCount(static_cast<uint32_t>(round + 1)));
    image(kLatestImage, 1, 1, 128, 32);
    // Rounds 4, 9, 14 and 19 stop and restart the recorder while the poller runs.
    if (round % 5 == 4) {
      ASSERT_EQ(rec_stop(recorder_, camera_), 0);
      ASSERT_EQ(rec_start(recorder_, camera_), 0);
    }
  }
  ASSERT_EQ(rec_delete(recorder_), 0);
  recorder_ = nullptr;
  done = true;
  poller.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
