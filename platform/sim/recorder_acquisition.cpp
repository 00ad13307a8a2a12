// The recorder's acquisition thread: one frame per trigger (at once, one
// after the other, in auto trigger mode), each taking the camera's delay,
// exposure and readout time, rendered, stamped and stored.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/sim/camram_store.h"
#include "platform/sim/image_stamps.h"
#include "platform/sim/image_synthesis.h"
#include "platform/sim/recorder.h"

namespace qorv::sim {

namespace {

using Clock = SimCamera::Clock;

// How long one wait for a trigger lasts before it is renewed.
constexpr auto kTriggerWait = std::chrono::seconds(1);

Clock::duration toDuration(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int64_t systemMicroseconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

uint32_t milliHertz(double periodS) {
  return periodS > 0 ? static_cast<uint32_t>(std::lround(1000.0 / periodS)) : 0;
}

}  // namespace

void Recorder::acquire(uint64_t generation, std::shared_ptr<ImageStore> store,
                       AcquisitionSnapshot first) {
  SceneSynthesizer scene(camera_->model(), first);
  // A camera with memory also keeps the frames of other recorders while its
  // storage mode is 0 (recorder mode).
  const bool alsoInCameraMemory =
      type_ != kRecTypeCamRam && camera_->model().camRamPages != 0 && first.storageMode == 0;
  auto frame = std::make_shared<Frame>();
  Clock::time_point next = Clock::now(), firstFrameTime;
  uint32_t number = 0;
  int32_t error = 0;

  while (!store->complete()) {
    WaitResult trigger = camera_->waitForTrigger(generation, Clock::now() + kTriggerWait);
    if (trigger == WaitResult::Stopped) break;
    if (trigger == WaitResult::TimedOut) continue;
    AcquisitionSnapshot now = camera_->snapshot();
    const Clock::duration period = toDuration(now.framePeriodS);
    // In auto trigger mode frames follow one another; rendering overlaps the
    // next exposure, as a camera reads out while it exposes again, unless it
    // fell more than a frame behind.
    Clock::time_point begin = Clock::now();
    if (now.triggerMode == 0) begin = std::max(next, begin - period);
    Clock::time_point end = begin + period;
    if (camera_->sleepUntil(generation, end) == WaitResult::Stopped) break;
    next = end;

    scene.render(++number, now, *frame);
    FrameInfo& info = frame->info;
    info.timeUs = systemMicroseconds() - static_cast<int64_t>(now.readoutS * 1e6);
    info.timestampMode = static_cast<uint8_t>(now.timestampMode);
    info.exposureS = now.exposureS;
    stampFrame(*frame, now.timestampMode);
    if (now.metadataMode != 0) {
      info.hasMetadata = true;
      info.metadata = makeMetadata(info, now, milliHertz(now.framePeriodS));
    }
    if (alsoInCameraMemory) camera_->storeFrame(toCamRamFrame(*frame));
    adjustExposure(*frame, now);
    if ((error = store->add(frame)) != 0) break;

    // The rate of frames as the sensor delivered them, rendering aside.
    if (number == 1) firstFrameTime = end;
    double elapsed = std::chrono::duration<double>(end - firstFrameTime).count();
    std::lock_guard lock(mutex_);
    frameRateMilliHz_ = number > 1 && elapsed > 0
                            ? static_cast<uint32_t>(std::lround((number - 1) * 1000.0 / elapsed))
                            : milliHertz(now.framePeriodS);
  }

  int32_t finished = store->finish();
  camera_->endRecording(generation);
  std::lock_guard lock(mutex_);
  running_ = false;
  lastError_ = static_cast<uint32_t>(error != 0 ? error : finished);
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

}  // namespace qorv::sim
