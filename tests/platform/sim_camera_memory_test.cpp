// Camera memory of the `camram` model: pages, segments, image counts, the
// active segment, frames kept until re-allocation, and the other models'
// refusals.

#include <gtest/gtest.h>

#include <array>

#include "platform/error_codes.h"
#include "platform/sim/sim_camera.h"
#include "platform/tq5_cam.h"
#include "sim_camera_fixture.h"

namespace {

using namespace qorv::platform;
using namespace qorv::platform::sim;

constexpr uint32_t kPages = 524288;  // 4 GiB in pages of 4096 pixels

// Reads the four segment sizes, in pages, and fails the test if the call fails.
std::array<uint32_t, 4> segmentSizes(TQ5_CAMERA camera) {
  std::array<uint32_t, 4> sizes{};
  EXPECT_EQ(tq5_get_segment_sizes(camera, sizes.data()), 0);
  return sizes;
}

// valid is the number of images a segment holds; max is how many of the current size fit in it.
struct Counts {
  uint32_t valid = 0, max = 0;
};

Counts imageCount(TQ5_CAMERA camera, uint16_t segment) {
  Counts c;
  EXPECT_EQ(tq5_get_segment_image_count(camera, segment, &c.valid, &c.max), 0);
  return c;
}

// A frame of the default 1008 x 1008 camram size whose fourth member holds the low byte of its
// number.
CamRamFrame frame(uint32_t number, uint16_t width = 1008, uint16_t height = 1008) {
  return CamRamFrame{width, height, number, {static_cast<uint8_t>(number)}};
}

// Opens camram alone and also keeps the simulator object behind the handle, so tests can store and
// read frames directly.
class CamRamTest : public SimCameraTest {
 protected:
  void SetUp() override {
    camera_ = openModel("camram");
    sim_ = findCamera(camera_);
    ASSERT_NE(sim_, nullptr);
  }
  TQ5_CAMERA camera_ = nullptr;
  // Kept as a shared_ptr so the object stays reachable even while the camera handle is closed and
  // reopened.
  std::shared_ptr<SimCamera> sim_;
};

TEST_F(CamRamTest, MemoryStartsWholeInSegmentOne) {
  CamRamInfo info{};
  info.wSize = sizeof info;
  ASSERT_EQ(tq5_get_camram_info(camera_, &info), 0);
  EXPECT_EQ(info.dwRamSize, kPages);
  EXPECT_EQ(info.wPageSize, 4096);
  EXPECT_EQ(info.wMaxSegments, 4);
  EXPECT_EQ(segmentSizes(camera_), (std::array<uint32_t, 4>{kPages, 0, 0, 0}));
  uint16_t active = 0;
  ASSERT_EQ(tq5_get_active_segment(camera_, &active), 0);
  EXPECT_EQ(active, 1);
  // Any size other than the struct's own is refused.
  info.wSize = 100;
  EXPECT_EQ(tq5_get_camram_info(camera_, &info), kErrStructSize);
}

TEST_F(CamRamTest, ImagesPerSegmentFollowTheImageSize) {
  // 1008 x 1008 pixels take 249 pages (248.06 rounded up).
  EXPECT_EQ(imageCount(camera_, 1).max, 2105u);
  // Segment 2 has no pages yet.
  EXPECT_EQ(imageCount(camera_, 2).max, 0u);
  // Rows 9 to 1000 leave 992 rows: 1008 * 992 / 4096 = 244.1, which rounds up to 245 pages, and
  // 524288 / 245 = 2139.9 gives 2139.
  ASSERT_EQ(tq5_set_roi(camera_, 1, 9, 1008, 1000), 0);  // 1008 x 992: 245 pages
  EXPECT_EQ(imageCount(camera_, 1).max, 2139u);
  uint32_t on[2] = {1, 1};
  ASSERT_EQ(tq5_set_parameter(camera_, 3, on, 2), 0);  // double image: 1008 x 1984, 489 pages
  // 1008 * 1984 / 4096 = 488.3, which rounds up to 489 pages, and 524288 / 489 = 1072.2 gives
  // 1072.
  EXPECT_EQ(imageCount(camera_, 1).max, 1072u);
  EXPECT_EQ(sim_->segmentCapacity(1), 1072u);

  const uint32_t split[4] = {262144, 131072, 131072, 0};
  ASSERT_EQ(tq5_set_segment_sizes(camera_, split), 0);
  // After the reset the image is 1008 x 1008 again, 249 pages a frame.
  ASSERT_EQ(tq5_reset_settings(camera_), 0);
  EXPECT_EQ(imageCount(camera_, 2).max, 526u);  // 131072 / 249
  EXPECT_EQ(imageCount(camera_, 4).max, 0u);
}

TEST_F(CamRamTest, SegmentSizesNeverExceedTheMemory) {
  // One page more than the memory holds.
  const uint32_t tooMuch[4] = {kPages / 2, kPages / 2, 1, 0};
  EXPECT_EQ(tq5_set_segment_sizes(camera_, tooMuch), kErrSegmentSizes);
  const uint32_t huge[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0, 0};  // no wrap-around in the sum
  EXPECT_EQ(tq5_set_segment_sizes(camera_, huge), kErrSegmentSizes);
  // The refused calls left the single whole segment in place.
  EXPECT_EQ(segmentSizes(camera_), (std::array<uint32_t, 4>{kPages, 0, 0, 0}));
  const uint32_t exact[4] = {kPages / 4, kPages / 4, kPages / 4, kPages / 4};
  EXPECT_EQ(tq5_set_segment_sizes(camera_, exact), 0);
  EXPECT_EQ(segmentSizes(camera_),
            (std::array<uint32_t, 4>{exact[0], exact[1], exact[2], exact[3]}));
}

// Segment 1 gets no pages while it is still the active segment, so arming fails. Only the bits of
// the segment-empty code are checked, not the whole value.
TEST_F(CamRamTest, ArmWithAnEmptyActiveSegmentAnswersSegmentEmpty) {
  const uint32_t sizes[4] = {0, kPages, 0, 0};
  ASSERT_EQ(tq5_set_segment_sizes(camera_, sizes), 0);
  int32_t code = tq5_arm(camera_);
  EXPECT_EQ(static_cast<uint32_t>(code) & 0x80001025, 0x80001025u);
  ASSERT_EQ(tq5_set_active_segment(camera_, 2), 0);
  EXPECT_EQ(tq5_arm(camera_), 0);
  // Segments are numbered 1 to 4.
  for (uint16_t bad : {0, 5}) EXPECT_EQ(tq5_set_active_segment(camera_, bad), kErrSegment);
  uint32_t valid, max;
  EXPECT_EQ(tq5_get_segment_image_count(camera_, 5, &valid, &max), kErrSegment);
}

// Three segments of 1000 pages each get one frame, numbered after its segment.
TEST_F(CamRamTest, FramesStayUntilTheirSegmentIsReallocated) {
  const uint32_t sizes[4] = {1000, 1000, 1000, 0};
  ASSERT_EQ(tq5_set_segment_sizes(camera_, sizes), 0);
  for (uint16_t segment : {1, 2, 3}) {
    ASSERT_EQ(tq5_set_active_segment(camera_, segment), 0);
    ASSERT_EQ(sim_->storeFrame(frame(segment)), StoreResult::Stored);
  }
  EXPECT_EQ(imageCount(camera_, 2).valid, 1u);
  // Reopening and resetting keep the memory.
  ASSERT_EQ(tq5_close_camera(camera_), 0);
  camera_ = openFirst();
  ASSERT_EQ(tq5_reset_settings(camera_), 0);
  EXPECT_EQ(imageCount(camera_, 1).valid, 1u);
  // Segment 2 grows: it and segment 3 (which moves) lose their images.
  const uint32_t grown[4] = {1000, 1500, 1000, 0};
  ASSERT_EQ(tq5_set_segment_sizes(camera_, grown), 0);
  EXPECT_EQ(imageCount(camera_, 1).valid, 1u);
  EXPECT_EQ(imageCount(camera_, 2).valid, 0u);
  EXPECT_EQ(imageCount(camera_, 3).valid, 0u);
  // Segment 1 kept exactly its one frame: there is no second one.
  EXPECT_EQ(sim_->readFrame(1, 0)->imageNumber, 1u);
  EXPECT_EQ(sim_->readFrame(1, 1), nullptr);
}

TEST_F(CamRamTest, FullSegmentOverwritesInRingModeAndStopsOtherwise) {
  // Segment 1 has 508 pages: two 249-page frames use 498, and the 10 left over cannot take a
  // third.
  const uint32_t sizes[4] = {2 * 249 + 10, kPages - 508, 0, 0};  // two full frames
  ASSERT_EQ(tq5_set_segment_sizes(camera_, sizes), 0);
  // In mode 1 a full segment overwrites its oldest frame: image 1 goes, and 2 and 3 remain, oldest
  // first.
  ASSERT_EQ(tq5_set_camram_mode(camera_, 1), 0);
  for (uint32_t n = 1; n <= 3; ++n) ASSERT_EQ(sim_->storeFrame(frame(n)), StoreResult::Stored);
  EXPECT_EQ(sim_->segmentFrameCount(1), 2u);
  EXPECT_EQ(sim_->readFrame(1, 0)->imageNumber, 2u);
  EXPECT_EQ(sim_->readFrame(1, 1)->imageNumber, 3u);
  // Smaller frames take fewer pages.
  ASSERT_EQ(tq5_set_camram_mode(camera_, 0), 0);
  // In mode 0 a full segment refuses the frame instead.
  EXPECT_EQ(sim_->storeFrame(frame(4)), StoreResult::SegmentFull);
  ASSERT_EQ(tq5_set_active_segment(camera_, 2), 0);
  // 64 x 64 pixels fill one page and 2048 x 2048 fill 1024, and both fit in segment 2.
  EXPECT_EQ(sim_->storeFrame(frame(5, 64, 64)), StoreResult::Stored);
  EXPECT_EQ(sim_->storeFrame(frame(6, 2048, 2048)), StoreResult::Stored);
  ASSERT_EQ(tq5_set_active_segment(camera_, 3), 0);
  // Segment 3 has no pages, which gives NoMemory rather than SegmentFull.
  EXPECT_EQ(sim_->storeFrame(frame(7)), StoreResult::NoMemory);
  // Only modes 0 and 1 are accepted.
  EXPECT_EQ(tq5_set_camram_mode(camera_, 2), kErrModeValue);
  EXPECT_EQ(tq5_set_storage_mode(camera_, 2), kErrModeValue);
}

TEST_F(CamRamTest, PartitionIsFixedWhileRecording) {
  // With the recording state set to 1, neither the partition nor the active segment can change.
  ASSERT_EQ(tq5_set_recording_state(camera_, 1), 0);
  const uint32_t sizes[4] = {1000, 0, 0, 0};
  EXPECT_EQ(tq5_set_segment_sizes(camera_, sizes), kErrBusyRecording);
  EXPECT_EQ(tq5_set_active_segment(camera_, 2), kErrBusyRecording);
}

TEST_F(SimCameraTest, ModelsWithoutMemoryRefuseEveryMemoryCall) {
  for (const char* model : {"mono16", "color", "mono8"}) {
    SCOPED_TRACE(model);
    TQ5_CAMERA camera = openModel(model);
    CamRamInfo info{};
    info.wSize = sizeof info;
    // The zero sizes are refused all the same; the model check comes first.
    uint32_t sizes[4] = {}, valid, max;
    uint16_t segment;
    EXPECT_EQ(tq5_get_camram_info(camera, &info), kErrNotSupported);
    EXPECT_EQ(tq5_get_segment_sizes(camera, sizes), kErrNotSupported);
    EXPECT_EQ(tq5_set_segment_sizes(camera, sizes), kErrNotSupported);
    EXPECT_EQ(tq5_get_active_segment(camera, &segment), kErrNotSupported);
    EXPECT_EQ(tq5_get_segment_image_count(camera, 1, &valid, &max), kErrNotSupported);
    EXPECT_EQ(tq5_set_storage_mode(camera, 0), kErrNotSupported);
    EXPECT_EQ(tq5_set_camram_mode(camera, 1), kErrNotSupported);
    EXPECT_EQ(findCamera(camera)->storeFrame(frame(1)), StoreResult::NoMemory);
  }
}

}  // namespace
