/*
 * Test helpers that drive the simulated recorder through its C calls on top of SimCameraTest.
 * open, setRoi and setExposure set up a simulated camera and arm it after each change. create
 * replaces any earlier recorder and stores its capacity in capacity_. A test then calls init and
 * rec_start on that recorder, and TearDown deletes it. status() and waitFor poll rec_get_status
 * until a condition holds. recordFiles and recordMemory run that whole sequence, and recordFiles
 * also checks the result.
 */
#pragma once
// Helpers for tests of the simulated recorder library: a camera opened as the
// camera core opens it, and a recorder driven through the C calls.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/qorv_recorder.h"
#include "platform/recorder/memory_store.h"
#include "platform/sim/sim_camera.h"
#include "platform/tq5_cam.h"
#include "sim_camera_fixture.h"

// The fields are filled by one rec_get_status call in status(). result holds that call's return
// code, while lastError holds the recording's own error.
struct RecStatus {
  int32_t result = 0;
  uint8_t running = 0, autoExposure = 0;
  uint32_t lastError = 0, count = 0, capacity = 0, frameRate = 0, dropped = 0;
  uint32_t first = 0, last = 0;
};

class RecorderTest : public SimCameraTest {
 protected:
  // Only the last recorder is still alive here, because create deletes the one before it.
  void TearDown() override {
    if (recorder_ != nullptr) rec_delete(recorder_);
    SimCameraTest::TearDown();
  }

  // ASSERT in a void helper returns only from the helper, so callers that must stop wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void open(const std::string& model) {
    camera_ = openModel(model);
    ASSERT_NE(camera_, nullptr);
  }

  // A small region keeps frames short; the camera is armed afterwards.
  void setRoi(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    ASSERT_EQ(tq5_set_roi(camera_, x0, y0, x1, y1), 0);
    ASSERT_EQ(tq5_arm(camera_), 0);
  }

  void setExposure(double seconds) {
    uint32_t count;
    uint16_t base;
    // encodeSeconds splits the time into a count and a time base for the camera call. The delay is
    // left at zero.
    qorv::platform::sim::encodeSeconds(seconds, &count, &base);
    ASSERT_EQ(tq5_set_delay_exposure(camera_, 0, count, 0, base), 0);
    ASSERT_EQ(tq5_arm(camera_), 0);
  }

  int32_t create(uint16_t type, const char* directory = nullptr) {
    // Deleting first keeps one recorder per fixture. capacity_ is reset, so a failed create leaves
    // it at 0.
    if (recorder_ != nullptr) rec_delete(recorder_);
    recorder_ = nullptr;
    capacity_ = 0;
    return rec_create(&recorder_, &camera_, nullptr, 1, type, directory, &capacity_);
  }

  int32_t init(uint32_t count, uint16_t subMode, const char* path = nullptr,
               uint16_t* segment = nullptr) {
    // A path selects file mode 1; without one the mode is 0. count goes by address because
    // rec_init takes a pointer.
    uint16_t fileMode = path != nullptr ? 1 : 0;
    return rec_init(recorder_, &count, 1, subMode, fileMode, path, segment);
  }

  // A whole recording of `count` images into files at `path` (its folder is
  // the recorder's directory), finished without an error.
  void recordFiles(uint16_t format, uint32_t count, const std::filesystem::path& path) {
    // The recorder's directory is the path's folder, so capacity_ is measured where the files will
    // go.
    ASSERT_EQ(create(kRecTypeFile, path.parent_path().c_str()), 0);
    ASSERT_GE(capacity_, count);
    ASSERT_EQ(init(count, format, path.c_str()), 0);
    ASSERT_EQ(rec_start(recorder_, camera_), 0);
    // Waits for the recording to stop on its own, then requires no error and exactly `count`
    // images.
    ASSERT_TRUE(waitStopped());
    ASSERT_EQ(status().lastError, 0u);
    ASSERT_EQ(status().count, count);
  }

  // create + init + start of a host-memory recorder.
  void recordMemory(uint16_t subMode, uint32_t count) {
    ASSERT_EQ(create(kRecTypeMemory), 0);
    ASSERT_EQ(init(count, subMode), 0);
    ASSERT_EQ(rec_start(recorder_, camera_), 0);
  }

  RecStatus status() {
    RecStatus s;
    s.result = rec_get_status(recorder_, camera_, &s.running, &s.autoExposure, &s.lastError,
                              &s.count, &s.capacity, &s.frameRate, &s.dropped, &s.first, &s.last);
    return s;
  }

  // Polls the status until `done` holds (true) or a generous bound passes (false).
  bool waitFor(const std::function<bool(const RecStatus&)>& done,
               std::chrono::seconds bound = std::chrono::seconds(30)) {
    // steady_clock does not jump with the wall clock, so the bound holds.
    auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      RecStatus s = status();
      // A failing status call ends the wait at once instead of polling until the bound.
      if (s.result != 0) return false;
      if (done(s)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  bool waitStopped() {
    return waitFor([](const RecStatus& s) { return !s.running; });
  }

  bool waitCount(uint32_t count) {
    return waitFor([count](const RecStatus& s) { return s.count >= count; });
  }

  uint16_t width() { return settingsValue(&width_); }
  uint16_t height() { return settingsValue(&height_); }

  // 16-bit pixels of a crop (the whole image by default).
  std::vector<uint16_t> image(uint32_t index, uint16_t x0 = 0, uint16_t y0 = 0, uint16_t x1 = 0,
                              uint16_t y1 = 0, uint32_t* number = nullptr) {
    // x1 == 0 means the whole image. Coordinates are 1-based and inclusive, so the crop 1,1,128,32
    // gives 128 × 32 = 4096 pixels.
    if (x1 == 0) std::tie(x0, y0, x1, y1) = std::make_tuple(1, 1, width(), height());
    std::vector<uint16_t> pixels(size_t{x1 - x0 + 1u} * (y1 - y0 + 1u));
    EXPECT_EQ(rec_copy_image(recorder_, camera_, index, x0, y0, x1, y1, pixels.data(), number,
                             nullptr, nullptr),
              0);
    return pixels;
  }

  TQ5_CAMERA camera_ = nullptr;
  REC_RECORDER recorder_ = nullptr;
  uint32_t capacity_ = 0;

 private:
  uint16_t settingsValue(uint16_t* field) {
    // One call fills both width_ and height_, so width() also refreshes height_, and the pointer
    // picks which value to return.
    EXPECT_EQ(
        rec_get_settings(recorder_, camera_, nullptr, nullptr, nullptr, &width_, &height_, nullptr),
        0);
    return *field;
  }
  uint16_t width_ = 0, height_ = 0;
};

inline double mean(const std::vector<uint16_t>& pixels) {
  double sum = 0;
  for (uint16_t p : pixels) sum += p;
  // Returns 0 for no pixels instead of dividing by zero.
  return pixels.empty() ? 0 : sum / pixels.size();
}
