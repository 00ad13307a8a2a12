// The simulated camera's frames: one per trigger (at once, one after the
// other, in auto trigger mode), each taking the camera's delay, exposure and
// readout time, then rendered.

#include <algorithm>
#include <chrono>

#include "platform/sim/image_synthesis.h"
#include "platform/sim/sim_camera.h"

namespace qorv::platform::sim {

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

class SimFrameStream final : public FrameStream {
 public:
  SimFrameStream(SimCamera& camera, uint64_t generation, const AcquisitionSnapshot& first)
      : camera_(camera), generation_(generation), scene_(camera.model(), first) {}

  WaitResult next(Frame& frame, AcquisitionSnapshot* now, Clock::time_point* deliveredAt) override {
    WaitResult trigger = camera_.waitForTrigger(generation_, Clock::now() + kTriggerWait);
    if (trigger != WaitResult::Ready) return trigger;
    *now = camera_.snapshot();
    const Clock::duration period = toDuration(now->framePeriodS);
    // In auto trigger mode frames follow one another; rendering overlaps the
    // next exposure, as a camera reads out while it exposes again, unless it
    // fell more than a frame behind.
    Clock::time_point begin = Clock::now();
    if (now->triggerMode == 0) begin = std::max(next_, begin - period);
    Clock::time_point end = begin + period;
    if (camera_.sleepUntil(generation_, end) == WaitResult::Stopped) return WaitResult::Stopped;
    next_ = end;
    *deliveredAt = end;

    scene_.render(++number_, *now, frame);
    frame.info.timeUs = systemMicroseconds() - static_cast<int64_t>(now->readoutS * 1e6);
    return WaitResult::Ready;
  }

 private:
  SimCamera& camera_;  // the recorder holds it for the whole recording
  const uint64_t generation_;
  SceneSynthesizer scene_;
  Clock::time_point next_ = Clock::now();
  uint32_t number_ = 0;
};

}  // namespace

std::unique_ptr<FrameStream> SimCamera::openStream(uint64_t generation,
                                                   const AcquisitionSnapshot& first) {
  return std::make_unique<SimFrameStream>(*this, generation, first);
}

}  // namespace qorv::platform::sim
