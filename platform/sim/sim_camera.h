#pragma once
// One simulated camera, as the recorder sees it.
//
// The recorder finds the camera behind a TQ5_CAMERA handle with
// findFrameSource() (sim_bus.h, through the dispatch) and keeps the shared_ptr for as long as it
// records: the object stays valid after the camera is closed (its waits then end, beginRecording
// refuses). Every member is thread-safe (one mutex per camera); none blocks for long except the two
// waits.
//
// A recording, from the recorder's side:
//   1. rec_start: beginRecording(&generation). tq5_get_recording_state now
//      reports 1. Refused when the camera is not armed, already recording or
//      closed (the code has a text in error_codes.h).
//   2. Acquisition thread, per frame: waitForTrigger(generation, deadline)
//      (returns at once in auto trigger mode), then sleepUntil(generation, t)
//      for the frame's exposure and readout (snapshot().framePeriodS).
//      Either returns "stopped" as soon as the recording ends: rec_stop,
//      tq5_set_recording_state(0), tq5_close_camera, or a newer recording.
//      isRecording(generation) tells the same without waiting.
//   3. rec_stop: endRecording(generation).
// Settings other than exposure and delay cannot change while recording (the
// camera refuses them), so one snapshot() at the start describes every frame;
// take a fresh one per frame for exposure, delay and frame period, which
// follow tq5_set_delay_exposure and setExposureSeconds at once.
//
// Camera memory (the `camram` model; others have none): each frame acquired
// while storage mode is 0 goes to the active segment with storeFrame(); a
// camera-memory recorder reads them back with readFrame(). Images stay in a
// segment until tq5_set_segment_sizes moves or resizes it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/error_codes.h"
#include "platform/qorv_structs.h"
#include "platform/recorder/frame_source.h"
#include "platform/sim/camera_state.h"
#include "platform/sim/models.h"

namespace qorv::platform::sim {

enum class StoreResult { Stored, SegmentFull, NoMemory };

class SimCamera final : public FrameSource {
 public:
  using Clock = FrameSource::Clock;

  SimCamera(const SimModel& model, int position);
  SimCamera(const SimCamera&) = delete;
  SimCamera& operator=(const SimCamera&) = delete;

  const SimModel& model() const { return model_; }
  SourceIdentity identity() const override;
  uint32_t serial() const { return model_.serialBase + static_cast<uint32_t>(position_); }

  int position() const override { return position_; }
  AcquisitionSnapshot snapshot() const override;

  // Recording state, shared with tq5_get_recording_state / tq5_set_recording_state.
  int32_t beginRecording(uint64_t* generation) override;
  void endRecording(uint64_t generation) override;  // nothing when that recording already ended
  bool isRecording(uint64_t generation) const;

  // Software trigger (tq5_force_trigger) or external line (fireExternalTrigger):
  // each trigger releases one frame. Ready at once in auto trigger mode.
  WaitResult waitForTrigger(uint64_t generation, Clock::time_point deadline);
  // Ready when `until` has come; Stopped as soon as the recording ends.
  WaitResult sleepUntil(uint64_t generation, Clock::time_point until);

  // The recorder's automatic exposure: 0 or a code (limits of the camera,
  // infrared limits while that mode is on). Accepted while recording.
  int32_t setExposureSeconds(double seconds) override;
  // Rendered frames, timed as the sensor would take them.
  std::unique_ptr<FrameStream> openStream(uint64_t generation,
                                          const AcquisitionSnapshot& first) override;

  // Camera memory. Segments are 1 to 4; 0 answers as empty.
  uint16_t activeSegment() const;
  uint32_t segmentCapacity(uint16_t segment) const;  // images of the current frame size
  uint32_t segmentFrameCount(uint16_t segment) const;
  StoreResult storeFrame(CamRamFrame frame);  // into the active segment, by camram mode
  std::shared_ptr<const CamRamFrame> readFrame(uint16_t segment, uint32_t index) const;
  // For the recorder: a recording into camera memory starts on an empty segment.
  void clearSegment(uint16_t segment);

  // For the camera access library and the bus only: runs `f(state)` under the
  // camera's mutex when `handle` is this camera's open handle, else answers
  // kErrInvalidHandle; wakes the waits afterwards.
  template <class F>
  int32_t withState(TQ5_CAMERA handle, F&& f) {
    int32_t result;
    {
      std::lock_guard lock(mutex_);
      if (handle == nullptr || handle != handle_) return kErrInvalidHandle;
      result = f(state_);
    }
    changed_.notify_all();
    return result;
  }
  // Bus only: open under `handle`, or close (ends a recording).
  bool open(TQ5_CAMERA handle);
  void close();
  bool isOpen() const;
  void fireExternalTrigger();

 private:
  bool recordingLocked(uint64_t generation) const;  // expects mutex_ held

  const SimModel& model_;
  const int position_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  TQ5_CAMERA handle_ = nullptr;  // guarded by mutex_; null while closed
  CameraState state_;            // guarded by mutex_
};

// The open camera behind a handle, or null.
std::shared_ptr<SimCamera> findCamera(TQ5_CAMERA handle);

}  // namespace qorv::platform::sim
