// The camera memory's partition into segments and the images it holds.
#include "camera/camera.h"
#include "camera/camera_exception.h"

namespace qorv {

// The caller picks the error code: the image counters pass kErrFeatureMissing, and the allocation
// methods pass kErrInvalidArgument.
void Camera::requireCamRam(uint32_t code) const {
  if (!hasRam()) throw CameraException("Camera does not support CamRam!", code);
}

uint32_t Camera::camRamPages() const {
  CamRamInfo info{};
  info.wSize = sizeof(info);
  throwIfFailed(tq5_get_camram_info(handle(), &info));
  return info.dwRamSize;
}

uint32_t Camera::getCamRamMaxImages() {
  requireCamRam(kErrFeatureMissing);
  return camRamSegmentCapacity(recorder());
}

// Returns 0 when there is no recorder. A recorder not set up for CamRam reports its own image
// count; otherwise the active segment's valid image count is returned.
uint32_t Camera::getCamRamNumImages() {
  requireCamRam(kErrFeatureMissing);
  const std::shared_ptr<Recorder> current = recorder();
  if (!current) return 0;
  if (!isCamRamSettings(current->settingsWord(handle())))
    return current->status(handle()).imageCount;
  uint32_t valid = 0, maximum = 0;
  throwIfFailed(tq5_get_segment_image_count(handle(), getCamRamSegment(), &valid, &maximum));
  return valid;
}

// Prefers the active segment (1-based) when it has pages, then the first segment that has any.
// Segment numbers are index + 1.
uint16_t Camera::segmentWithMemory() {
  SegmentValues pages{};
  throwIfFailed(tq5_get_segment_sizes(handle(), pages.data()));
  const uint16_t active = getCamRamSegment();
  if (active >= 1 && active <= kCamRamSegments && pages[active - 1] != 0) return active;
  for (size_t index = 0; index < pages.size(); ++index)
    if (pages[index] != 0) return static_cast<uint16_t>(index + 1);
  // No segment has memory, so none holds an image: the layout the camera
  // starts with loses nothing.
  const SegmentValues whole{camRamPages(), 0, 0, 0};
  // Gives every page to segment 1 and leaves the other three empty.
  throwIfFailed(tq5_set_segment_sizes(handle(), whole.data()));
  return 1;
}

SegmentValues Camera::getCamRamAllocation() const {
  requireCamRam(kErrInvalidArgument);
  const uint32_t ramPages = camRamPages();
  SegmentValues sizes{};
  throwIfFailed(tq5_get_segment_sizes(handle(), sizes.data()));
  // Converts each segment's pages into a percentage of the camera's total RAM.
  return segmentPercents(sizes, ramPages);
}

void Camera::setCamRamAllocation(const std::vector<uint32_t>& percents) {
  requireCamRam(kErrInvalidArgument);
  // Converts the requested percentages into pages of the camera's total RAM before writing them.
  const SegmentValues sizes = segmentPages(percents, camRamPages());
  throwIfFailed(tq5_set_segment_sizes(handle(), sizes.data()));
}

}  // namespace qorv
