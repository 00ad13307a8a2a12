/*
 * Implements one simulated camera behind a single mutex that guards its open handle and its whole
 * CameraState. Every change that can end or release a wait is followed by changed_.notify_all()
 * after the lock is dropped: starting or ending a recording, closing, an external trigger, and any
 * withState call. A recording is identified by its generation. Both waits re-test recordingLocked
 * on each wake, so they return Stopped once the flag drops or the generation no longer matches.
 * Camera memory keeps frames per segment in order, counting their pages against the segment's
 * size.
 */
#include "platform/sim/sim_camera.h"

#include <cmath>

#include "platform/sim/camera_bus.h"
#include "platform/sim/sim_bus.h"

namespace qorv::platform::sim {

// The serial passed to initialState is the same sum serial() returns. model_ is held by reference,
// so the SimModel must outlive the camera.
SimCamera::SimCamera(const SimModel& model, int position)
    : model_(model),
      position_(position),
      state_(initialState(model, model.serialBase + static_cast<uint32_t>(position))) {}

// Every field is read under one lock, so the snapshot never mixes settings from before and after a
// concurrent change. Width, height and the times are recomputed from the current settings on each
// call.
AcquisitionSnapshot SimCamera::snapshot() const {
  std::lock_guard lock(mutex_);
  const Settings& s = state_.settings;
  AcquisitionSnapshot a;
  a.width = imageWidth(s);
  a.height = imageHeight(s);
  a.roiX0 = s.roiX0;
  a.roiY0 = s.roiY0;
  a.roiX1 = s.roiX1;
  a.roiY1 = s.roiY1;
  a.binHorz = s.binHorz;
  a.binVert = s.binVert;
  a.binAverage = s.binAverage;
  a.doubleImage = s.doubleImage != 0;
  a.exposureS = toSeconds(s.exposureCount, s.exposureBase);
  a.delayS = toSeconds(s.delayCount, s.delayBase);
  a.readoutS = readoutSeconds(s);
  a.framePeriodS = framePeriodSeconds(model_, s);
  a.triggerMode = s.triggerMode;
  a.acquireMode = s.acquireMode;
  a.acquireSequence = s.acquireSequence;
  a.bitDepth = currentBitDepth(model_, s);
  a.rawBytes = rawPixelsAreBytes(model_, s);
  a.color = model_.color;
  // Only the low four bits of colorPattern are passed on as the Bayer phase.
  a.bayerPhase = model_.colorPattern & 0xF;
  a.darkOffset = model_.darkOffset;
  a.sensorTemperature = model_.sensorTemperature;
  a.pixelRate = s.pixelRate;
  a.conversionFactor = s.conversionFactor;
  a.gain = s.gain;
  a.noiseFilterMode = s.noiseFilterMode;
  a.timestampMode = s.timestampMode;
  a.metadataMode = s.metadataMode;
  a.serial = serial();
  a.camType = model_.camType;
  a.camSubType = model_.camSubType;
  a.storageMode = s.storageMode;
  a.camramMode = s.camramMode;
  a.activeSegment = state_.activeSegment;
  a.recording = state_.recording;
  a.generation = state_.generation;
  return a;
}

SourceIdentity SimCamera::identity() const {
  return {"qorv", model_.cameraName, std::to_string(serial()), "qorv simulated recorder"};
}

// The checks run in this order: closed handle, then an existing recording, then whatever code
// startRecording answers. `generation` is written only on success. Notifying after the lock is
// released lets woken waiters take the mutex at once.
int32_t SimCamera::beginRecording(uint64_t* generation) {
  {
    std::lock_guard lock(mutex_);
    if (handle_ == nullptr) return kErrInvalidHandle;
    if (state_.recording) return kErrBusyRecording;
    if (int32_t code = startRecording(state_)) return code;
    *generation = state_.generation;
  }
  changed_.notify_all();
  return 0;
}

// A stop carrying an older generation does nothing, so a late stop from a finished recorder cannot
// end a newer recording.
void SimCamera::endRecording(uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (!recordingLocked(generation)) return;
    state_.recording = false;
  }
  changed_.notify_all();
}

// Both parts must match: tq5_set_recording_state(0) and close() clear the flag, and a later
// recording carries a different generation.
bool SimCamera::recordingLocked(uint64_t generation) const {
  return state_.recording && state_.generation == generation;
}

bool SimCamera::isRecording(uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return recordingLocked(generation);
}

// The loop re-tests everything after each wake, because the notification may be for another change
// or may be spurious. Auto trigger mode (0) never consumes pending triggers. In other modes each
// Ready consumes exactly one trigger.
WaitResult SimCamera::waitForTrigger(uint64_t generation, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!recordingLocked(generation)) return WaitResult::Stopped;
    if (state_.settings.triggerMode == 0) return WaitResult::Ready;
    if (state_.pendingTriggers > 0) {
      --state_.pendingTriggers;
      return WaitResult::Ready;
    }
    // TimedOut is answered only when the clock has really passed the deadline. Otherwise the loop
    // checks again.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline)
      return WaitResult::TimedOut;
  }
}

// Stopped is tested before the time, so a recording that ends exactly at `until` reports Stopped
// rather than Ready.
WaitResult SimCamera::sleepUntil(uint64_t generation, Clock::time_point until) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!recordingLocked(generation)) return WaitResult::Stopped;
    if (Clock::now() >= until) return WaitResult::Ready;
    changed_.wait_until(lock, until);
  }
}

// The value is validated and encoded before locking. isfinite also rejects NaN. There is no
// recording check, so the exposure changes while recording.
int32_t SimCamera::setExposureSeconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return kErrExposureRange;
  uint32_t count;
  uint16_t base;
  encodeSeconds(seconds, &count, &base);
  std::lock_guard lock(mutex_);
  if (handle_ == nullptr) return kErrInvalidHandle;
  if (int32_t code = checkExposure(model_, state_.settings, count, base)) return code;
  state_.settings.exposureCount = count;
  state_.settings.exposureBase = base;
  return 0;
}

uint16_t SimCamera::activeSegment() const {
  std::lock_guard lock(mutex_);
  return state_.activeSegment;
}

uint32_t SimCamera::segmentCapacity(uint16_t segment) const {
  if (segment < 1 || segment > kSegmentCount) return 0;
  std::lock_guard lock(mutex_);
  return segmentImageCapacity(model_, state_.settings, state_.segments[segment - 1]);
}

uint32_t SimCamera::segmentFrameCount(uint16_t segment) const {
  if (segment < 1 || segment > kSegmentCount) return 0;
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(state_.segments[segment - 1].frames.size());
}

// Answers NoMemory for a model without memory, an active segment without pages, or a frame larger
// than the whole segment, since that frame could never fit. Otherwise, in ring mode (1) the oldest
// frames are evicted until the new one fits. For example, a 10-page segment holding two 4-page
// frames that receives another 4-page frame drops the first, leaving 4 used, then stores the new
// frame with 8 used. In any other mode the segment is left untouched and SegmentFull is answered.
StoreResult SimCamera::storeFrame(CamRamFrame frame) {
  std::lock_guard lock(mutex_);
  if (model_.camRamPages == 0) return StoreResult::NoMemory;
  Segment& segment = state_.segments[state_.activeSegment - 1];
  uint32_t pages = pagesPerFrame(model_, frame.width, frame.height);
  if (segment.pages == 0 || pages > segment.pages) return StoreResult::NoMemory;
  while (segment.usedPages + pages > segment.pages) {
    if (state_.settings.camramMode != 1) return StoreResult::SegmentFull;
    segment.usedPages -=
        pagesPerFrame(model_, segment.frames.front()->width, segment.frames.front()->height);
    segment.frames.pop_front();
  }
  segment.usedPages += pages;
  // Frames are shared as const, so a pointer returned by readFrame stays valid after the frame is
  // evicted or cleared.
  segment.frames.push_back(std::make_shared<const CamRamFrame>(std::move(frame)));
  return StoreResult::Stored;
}

std::shared_ptr<const CamRamFrame> SimCamera::readFrame(uint16_t segment, uint32_t index) const {
  if (segment < 1 || segment > kSegmentCount) return nullptr;
  std::lock_guard lock(mutex_);
  const auto& frames = state_.segments[segment - 1].frames;
  // Index 0 is the oldest frame still held. An index past the end answers null.
  return index < frames.size() ? frames[index] : nullptr;
}

void SimCamera::clearSegment(uint16_t segment) {
  if (segment < 1 || segment > kSegmentCount) return;
  std::lock_guard lock(mutex_);
  // The segment keeps its size in pages. Only its frames and used-page count are dropped.
  Segment& cleared = state_.segments[segment - 1];
  cleared.frames.clear();
  cleared.usedPages = 0;
}

bool SimCamera::open(TQ5_CAMERA handle) {
  std::lock_guard lock(mutex_);
  // A camera already open under any handle refuses a second open.
  if (handle_ != nullptr) return false;
  handle_ = handle;
  return true;
}

void SimCamera::close() {
  {
    std::lock_guard lock(mutex_);
    // The generation is left as it is. Clearing the flag and notifying makes every running wait
    // return Stopped, and withState then refuses this handle.
    handle_ = nullptr;
    state_.recording = false;
  }
  changed_.notify_all();
}

bool SimCamera::isOpen() const {
  std::lock_guard lock(mutex_);
  return handle_ != nullptr;
}

void SimCamera::fireExternalTrigger() {
  {
    std::lock_guard lock(mutex_);
    uint16_t mode = state_.settings.triggerMode;
    // Only trigger modes 2 and 3 count the external line. Software triggers reach pendingTriggers
    // through tq5_force_trigger instead.
    if (!state_.recording || (mode != 2 && mode != 3)) return;  // nobody listens to the line
    ++state_.pendingTriggers;
  }
  changed_.notify_all();
}

std::shared_ptr<SimCamera> findCamera(TQ5_CAMERA handle) {
  return CameraBus::instance().find(handle);
}

// The SimCamera pointer converts implicitly to its FrameSource base. It is null when no camera is
// open under `handle`.
std::shared_ptr<FrameSource> findFrameSource(TQ5_CAMERA handle) { return findCamera(handle); }

}  // namespace qorv::platform::sim
