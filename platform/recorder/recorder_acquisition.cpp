// The recorder's acquisition thread: each frame its camera delivers is
// stamped and stored.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <string>

#include "platform/error_codes.h"
#include "platform/log_sink.h"
#include "platform/recorder/image_stamps.h"
#include "platform/recorder/recorder.h"

namespace qorv::platform {

namespace {

using Clock = FrameSource::Clock;

// A record whose frames keep failing ends after this long without a whole
// one, so that a record of a count never waits for ever.
constexpr auto kFailingFramesLimit = std::chrono::seconds(10);

uint32_t milliHertz(double periodS) {
  return periodS > 0 ? static_cast<uint32_t>(std::lround(1000.0 / periodS)) : 0;
}

}  // namespace

void Recorder::acquire(uint64_t generation, const std::shared_ptr<ImageStore>& store,
                       AcquisitionSnapshot first) {
  // Memory is taken against the budget beforehand; an allocation that fails
  // all the same ends this recording, never the process.
  int32_t error = 0;
  try {
    error = takeFrames(generation, *store, first);
  } catch (const std::bad_alloc&) {
    recordErrorDetail(kErrRecNoMemory, " (an allocation failed while recording)");
    error = kErrRecNoMemory;
  }
  int32_t finished = 0;
  try {
    finished = store->finish();
  } catch (const std::bad_alloc&) {
    finished = kErrRecNoMemory;
  }
  camera_->endRecording(generation);
  StreamCounts counts;
  uint64_t completed = 0;
  {
    std::lock_guard lock(mutex_);
    counts = streamCounts_;
    completed = completedFrames_;
  }
  if (counts.failed() > 0)
    logLine("[REC] Record lost frames: " + std::to_string(completed) + " complete, " +
            std::to_string(counts.incomplete) + " incomplete, " + std::to_string(counts.missing) +
            " missing, " + std::to_string(counts.resentPackets) + " packets resent\n");
  std::lock_guard lock(mutex_);
  running_ = false;
  lastError_ = static_cast<uint32_t>(error != 0 ? error : finished);
}

int32_t Recorder::takeFrames(uint64_t generation, ImageStore& store,
                             const AcquisitionSnapshot& first) {
  std::unique_ptr<FrameStream> stream = camera_->openStream(generation, first);
  // A camera with memory also keeps the frames of other recorders while its
  // storage mode is 0 (recorder mode).
  const bool alsoInCameraMemory =
      type_ != kRecTypeCamRam && memory_ != nullptr && first.storageMode == 0;
  auto frame = std::make_shared<Frame>();
  Clock::time_point firstFrameTime;
  uint32_t number = 0;
  StreamCounts counts;
  // Failures since the last whole frame, and when that came.
  Clock::time_point lastWhole = Clock::now();
  uint64_t failedAtLastWhole = 0;

  while (!store.complete()) {
    AcquisitionSnapshot now;
    Clock::time_point end;
    WaitResult delivered = stream->next(*frame, &now, &end);
    counts = stream->counts();
    {
      std::lock_guard lock(mutex_);
      streamCounts_ = counts;
    }
    if (delivered == WaitResult::Failed) return stream->error();
    if (delivered == WaitResult::Stopped) break;
    if (delivered == WaitResult::TimedOut) {
      if (counts.failed() > failedAtLastWhole && Clock::now() - lastWhole > kFailingFramesLimit)
        return kErrRecFramesFailing;
      continue;
    }
    lastWhole = Clock::now();
    failedAtLastWhole = counts.failed();
    ++number;

    FrameInfo& info = frame->info;
    info.timestampMode = static_cast<uint8_t>(now.timestampMode);
    info.exposureS = now.exposureS;
    stampFrame(*frame, now.timestampMode);
    if (now.metadataMode != 0) {
      info.hasMetadata = true;
      info.metadata = makeMetadata(info, now, milliHertz(now.framePeriodS));
    }
    if (alsoInCameraMemory) memory_->keepFrame(*frame);
    adjustExposure(*frame, now);
    if (int32_t error = store.add(frame)) return error;

    // The rate of frames as the sensor delivered them, rendering aside.
    if (number == 1) firstFrameTime = end;
    double elapsed = std::chrono::duration<double>(end - firstFrameTime).count();
    std::lock_guard lock(mutex_);
    completedFrames_ = number;
    frameRateMilliHz_ = number > 1 && elapsed > 0
                            ? static_cast<uint32_t>(std::lround((number - 1) * 1000.0 / elapsed))
                            : milliHertz(now.framePeriodS);
  }
  return 0;
}

void Recorder::adjustExposure(const Frame& frame, const AcquisitionSnapshot& now) {
  AutoExposureSettings settings;
  {
    std::lock_guard lock(mutex_);
    settings = autoExposure_;
  }
  if (!settings.on) return;
  double brightness = measureBrightness(frame, now.height, settings.region);
  double exposure = nextExposure(now.exposureS, brightness, settings);
  // The camera refuses times outside its own limits: the exposure then stays.
  if (std::abs(exposure - now.exposureS) > 1e-9) camera_->setExposureSeconds(exposure);
}

}  // namespace qorv::platform
