// The camera memory's partition in percent: the arithmetic on its own, and the
// camera core on the simulated `camram` model and on a model without memory.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "camera/camram_allocation.h"
#include "camera_core_fixture.h"
#include "camera_test_peer.h"
#include "support/camera_refusal.h"

using qorv::Camera;
using qorv::SegmentValues;

namespace {

// Page count the simulated camram model reports for its memory; expected page and percent values
// below are derived from it.
constexpr uint32_t kRamPages = 524288;  // the camram model
// Integer division: 524288 / 100 = 5242 pages per percent, so 100 percent covers 524200 pages and
// 88 pages belong to no percent.
constexpr uint32_t kPagesPerPercent = kRamPages / 100;

// Each segment's pages are divided by the pages per percent and truncated: 5241 pages give 0, 3 *
// 5242 + 7 pages give 3, and the whole 524288 pages give 100.
TEST(CamRamAllocationTest, PercentsAreWholePagesPerPercentTruncated) {
  EXPECT_EQ(qorv::segmentPercents({kRamPages, 0, 0, 0}, kRamPages), (SegmentValues{100, 0, 0, 0}));
  EXPECT_EQ(qorv::segmentPercents(
                {kPagesPerPercent - 1, kPagesPerPercent, 3 * kPagesPerPercent + 7, 0}, kRamPages),
            (SegmentValues{0, 1, 3, 0}));
  // With exactly 100 pages there is one page per percent, so the page counts come back unchanged
  // as percents.
  EXPECT_EQ(qorv::segmentPercents({37, 0, 0, 63}, 100), (SegmentValues{37, 0, 0, 63}));
}

TEST(CamRamAllocationTest, PercentsBecomePagesForFourSegments) {
  struct Case {
    const char* name;
    std::vector<uint32_t> percents;
    SegmentValues percentsSet;
  } cases[] = {
      {"padded", {50, 30}, {50, 30, 0, 0}},
      {"fifth ignored", {25, 25, 25, 25, 10}, {25, 25, 25, 25}},
      {"none", {}, {0, 0, 0, 0}},
      {"exactly 100", {100}, {100, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The input list may hold any count of entries; the result always has four, and every value is
    // a percent times 5242, so 100 percent yields 524200 pages rather than the whole memory.
    SegmentValues pages = qorv::segmentPages(c.percents, kRamPages);
    for (size_t i = 0; i < pages.size(); ++i)
      EXPECT_EQ(pages[i], c.percentsSet[i] * kPagesPerPercent) << c.name << " segment " << i;
  }
}

TEST(CamRamAllocationTest, RefusesOverfullListsAndMemoriesUnder100Pages) {
  expectCameraRefusal(
      [] {
        qorv::segmentPages({50, 30, 30}, kRamPages);
      },
      "Sum of percentages is greater than 100%", qorv::kErrInvalidArgument);
  // A sum that wraps around in 32 bits is still over 100.
  expectCameraRefusal(
      [] {
        qorv::segmentPages({0xFFFFFFFF, 2}, kRamPages);
      },
      "Sum of percentages is greater than 100%", qorv::kErrInvalidArgument);
  // 99 pages would give zero pages per percent; 100 pages is the smallest memory accepted, as the
  // last check shows.
  expectCameraRefusal([] { qorv::segmentPages({10}, 99); },
                      "Camera memory is too small to be allocated in percent",
                      qorv::kErrInvalidArgument);
  expectCameraRefusal(
      [] {
        // The read direction is refused on a zero-page memory as well, even when every segment is
        // empty.
        qorv::segmentPercents({0, 0, 0, 0}, 0);
      },
      "Camera memory is too small to be allocated in percent", qorv::kErrInvalidArgument);
  EXPECT_EQ(qorv::segmentPages({40, 60}, 100), (SegmentValues{40, 60, 0, 0}));
}

class CameraMemoryTest : public CameraCoreTest {
 protected:
  // Reads the page counts straight from the library handle through the test peer, so the checks
  // see what the core wrote and not its own percent conversion; a nonzero return fails the test.
  SegmentValues segmentSizes() {
    SegmentValues sizes{};
    EXPECT_EQ(tq5_get_segment_sizes(qorv::CameraTestPeer::handle(*camera_), sizes.data()), 0);
    return sizes;
  }
};

TEST_F(CameraMemoryTest, AllocationRoundTripsThroughTheCamera) {
  Camera& camera = open("camram");
  // A freshly opened camram camera reports all of its memory in the first segment.
  EXPECT_EQ(camera.getCamRamAllocation(), (SegmentValues{100, 0, 0, 0}));
  camera.setCamRamAllocation({50, 30});
  // Two given percents are padded with empty segments, and each is written as percent times 5242
  // pages.
  EXPECT_EQ(segmentSizes(), (SegmentValues{50 * kPagesPerPercent, 30 * kPagesPerPercent, 0, 0}));
  EXPECT_EQ(camera.getCamRamAllocation(), (SegmentValues{50, 30, 0, 0}));

  expectCameraRefusal(
      [&] {
        camera.setCamRamAllocation({50, 30, 30});
      },
      "Sum of percentages is greater than 100%", qorv::kErrInvalidArgument);
  // A refused allocation leaves the earlier one in place.
  EXPECT_EQ(camera.getCamRamAllocation(), (SegmentValues{50, 30, 0, 0}));
}

TEST_F(CameraMemoryTest, CameraWithoutMemoryRefuses) {
  // The mono16 model describes itself without memory, so both directions are refused before
  // anything reaches the camera.
  Camera& camera = open("mono16");
  expectCameraRefusal([&] { camera.getCamRamAllocation(); }, "Camera does not support CamRam!",
                      qorv::kErrInvalidArgument);
  expectCameraRefusal([&] { camera.setCamRamAllocation({100}); }, "Camera does not support CamRam!",
                      qorv::kErrInvalidArgument);
}

}  // namespace
