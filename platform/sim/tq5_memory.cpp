// Simulated camera access library: camera memory (the `camram` model). The
// memory is counted in pages; a frame takes ceil(width x height / page size)
// pages. Partition and contents survive resets and reopening.

#include <numeric>

#include "platform/faults.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/tq5_call.h"
#include "platform/tq5_cam.h"

using namespace qorv::platform;
using namespace qorv::platform::sim;

namespace {

// Segments are numbered from 1 to kSegmentCount.
bool validSegment(uint16_t segment) { return segment >= 1 && segment <= kSegmentCount; }

// Runs `f` on a camera with memory; kErrNotSupported on the others.
template <class F>
int32_t onCamRam(TQ5_CAMERA camera, F&& f) {
  // This is read-only access: there is no recording check and no disarm.
  return onCamera(camera, [&](const SimModel& model, CameraState& state) {
    if (model.camRamPages == 0) return kErrNotSupported;
    return f(model, state);
  });
}

template <class F>
int32_t changeCamRam(TQ5_CAMERA camera, F&& f) {
  // Runs through changeSetting, so the change is refused while recording and disarms the camera on
  // success. The recording check comes first: a camera without memory that is recording answers
  // kErrBusyRecording.
  return changeSetting(camera, [&](const SimModel& model, CameraState& state) {
    if (model.camRamPages == 0) return kErrNotSupported;
    return f(model, state);
  });
}

}  // namespace

namespace qorv::platform::sim::tq5 {

int32_t tq5_get_camram_info(TQ5_CAMERA camera, CamRamInfo* info) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (int32_t code = checkStruct(info)) return code;
  return onCamRam(camera, [&](const SimModel& model, CameraState&) {
    *info = CamRamInfo{};
    info->wSize = sizeof(CamRamInfo);
    // The size is given in pages and the page size in pixels.
    info->dwRamSize = model.camRamPages;
    info->wPageSize = model.pageSizePixels;
    info->wMaxSegments = kSegmentCount;
    return 0;
  });
}

int32_t tq5_get_segment_sizes(TQ5_CAMERA camera, uint32_t sizes[4]) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (sizes == nullptr) return kErrNullPointer;
  return onCamRam(camera, [&](const SimModel&, CameraState& state) {
    // The caller's array must hold kSegmentCount values.
    for (int i = 0; i < kSegmentCount; ++i) sizes[i] = state.segments[i].pages;
    return 0;
  });
}

// A segment that moves or changes size loses its images; the others keep them.
int32_t tq5_set_segment_sizes(TQ5_CAMERA camera, const uint32_t sizes[4]) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (sizes == nullptr) return kErrNullPointer;
  return changeCamRam(camera, [&](const SimModel& model, CameraState& state) {
    // The sum is taken in 64 bits so that four large values cannot wrap around. A total below the
    // memory size leaves pages unassigned.
    if (std::accumulate(sizes, sizes + kSegmentCount, uint64_t{0}) > model.camRamPages)
      return kErrSegmentSizes;
    // A segment keeps its frames only if both its start and its size are unchanged. For example,
    // old sizes 100,100,0,0 and new sizes 50,150,0,0 clear segment 1 (new size) and segment 2 (its
    // start moves from 100 to 50). Segments 3 and 4 both still start at 200 with size 0, so they
    // are kept.
    uint64_t oldStart = 0, newStart = 0;
    for (int i = 0; i < kSegmentCount; ++i) {
      Segment& segment = state.segments[i];
      uint32_t oldPages = segment.pages;
      if (oldStart != newStart || oldPages != sizes[i]) segment = Segment{sizes[i], 0, {}};
      oldStart += oldPages;
      newStart += sizes[i];
    }
    return 0;
  });
}

int32_t tq5_get_active_segment(TQ5_CAMERA camera, uint16_t* segment) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (segment == nullptr) return kErrNullPointer;
  return onCamRam(camera, [&](const SimModel&, CameraState& state) {
    *segment = state.activeSegment;
    return 0;
  });
}

int32_t tq5_set_active_segment(TQ5_CAMERA camera, uint16_t segment) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return changeCamRam(camera, [&](const SimModel&, CameraState& state) {
    // Changing the active segment leaves every segment's frames in place.
    if (!validSegment(segment)) return kErrSegment;
    state.activeSegment = segment;
    return 0;
  });
}

int32_t tq5_get_segment_image_count(TQ5_CAMERA camera, uint16_t segment, uint32_t* valid,
                                    uint32_t* max) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (valid == nullptr || max == nullptr) return kErrNullPointer;
  // `max` is the capacity for the current frame size, so it changes with the settings even when
  // the partition does not.
  return onCamRam(camera, [&](const SimModel& model, CameraState& state) {
    if (!validSegment(segment)) return kErrSegment;
    const Segment& s = state.segments[segment - 1];
    *valid = static_cast<uint32_t>(s.frames.size());
    *max = segmentImageCapacity(model, state.settings, s);
    return 0;
  });
}

// 0: recorder (frames are kept in camera memory), 1: FIFO (passed through).
int32_t tq5_set_storage_mode(TQ5_CAMERA camera, uint16_t mode) {
  // In mode 0, tq5_arm refuses an active segment that has no pages.
  QORV_PLATFORM_ENTER(positionOf(camera));
  return changeCamRam(camera, [&](const SimModel&, CameraState& state) {
    if (mode > 1) return kErrModeValue;
    state.settings.storageMode = mode;
    return 0;
  });
}

// 0: recording stops when the segment is full, 1: ring, the oldest image goes.
int32_t tq5_set_camram_mode(TQ5_CAMERA camera, uint16_t mode) {
  // storeFrame reads this mode: in mode 1 it evicts the oldest images, and in any other mode it
  // answers SegmentFull.
  QORV_PLATFORM_ENTER(positionOf(camera));
  return changeCamRam(camera, [&](const SimModel&, CameraState& state) {
    if (mode > 1) return kErrModeValue;
    state.settings.camramMode = mode;
    return 0;
  });
}

}  // namespace qorv::platform::sim::tq5
