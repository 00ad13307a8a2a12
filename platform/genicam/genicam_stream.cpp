// A GenICam camera's frames, as the recorder reads them: buffers popped from
// the Aravis stream, copied into the recorder's frame and pushed back to the
// pool at once, so that the pool never runs dry while the recorder keeps up.

#include <cstring>

#include "platform/genicam/genicam_camera.h"
#include "platform/genicam/genicam_errors.h"

namespace qorv::genicam {

namespace {

// How long one wait for a buffer lasts before the recording state is checked
// again: bounds how long a stop waits for the acquisition thread.
constexpr guint64 kPopTimeoutUs = 100000;

class GenicamFrameStream final : public platform::FrameStream {
 public:
  GenicamFrameStream(GenicamCamera& camera, GObjectPtr<ArvStream> stream, uint64_t generation,
                     const platform::AcquisitionSnapshot& settings)
      : camera_(camera), stream_(std::move(stream)), generation_(generation), settings_(settings) {}

  platform::WaitResult next(platform::Frame& frame, platform::AcquisitionSnapshot* now,
                            Clock::time_point* deliveredAt) override {
    if (stream_ == nullptr) return platform::WaitResult::Stopped;
    ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream_.get(), kPopTimeoutUs);
    if (buffer == nullptr) {
      if (!camera_.isRecording(generation_)) return platform::WaitResult::Stopped;
      if (camera_.isLost()) return platform::WaitResult::Failed;
      return platform::WaitResult::TimedOut;
    }
    account(buffer);
    const bool taken = take(buffer, frame);
    arv_stream_push_buffer(stream_.get(), buffer);
    if (!taken) {
      ++counts_.incomplete;
      return platform::WaitResult::TimedOut;
    }
    camera_.refreshTemperature();
    *now = camera_.snapshot();
    *deliveredAt = Clock::now();
    return platform::WaitResult::Ready;
  }

  int32_t error() const override { return kErrDeviceLost; }
  platform::StreamCounts counts() const override {
    platform::StreamCounts counts = counts_;
    if (ARV_IS_GV_STREAM(stream_.get())) {
      guint64 resent = 0, missingPackets = 0;
      arv_gv_stream_get_statistics(ARV_GV_STREAM(stream_.get()), &resent, &missingPackets);
      counts.resentPackets = resent;
    }
    return counts;
  }

 private:
  // Frame ids number the frames the camera sent, whole or not: a gap shows
  // frames that never arrived, and image numbers skip every frame not
  // stored. Ids may wrap (16 bits on older GigE Vision cameras).
  void account(ArvBuffer* buffer) {
    const guint64 id = arv_buffer_get_frame_id(buffer);
    const bool first = number_ == 0;
    number_ = first || id <= lastId_ ? number_ + 1 : number_ + static_cast<uint32_t>(id - lastId_);
    if (!first && id > lastId_) counts_.missing += id - lastId_ - 1;
    lastId_ = id;
  }

  // Copies a whole frame of the recording's size; false for anything else.
  bool take(ArvBuffer* buffer, platform::Frame& frame) {
    if (arv_buffer_get_status(buffer) != ARV_BUFFER_STATUS_SUCCESS) return false;
    size_t size = 0;
    const void* data = arv_buffer_get_image_data(buffer, &size);
    platform::FrameInfo info;
    info.width = settings_.width;
    info.height = settings_.height;
    info.bitDepth = settings_.bitDepth;
    info.bytesPerPixel = settings_.rawBytes ? 1 : 2;
    if (arv_buffer_get_image_width(buffer) != info.width ||
        arv_buffer_get_image_height(buffer) != info.height || size < info.pixelBytes())
      return false;
    info.imageNumber = number_;
    info.timeUs = static_cast<int64_t>(arv_buffer_get_system_timestamp(buffer) / 1000);
    info.timeFromCamera = true;
    info.cameraFrameCounter = static_cast<uint32_t>(lastId_);
    frame.info = info;
    frame.pixels.resize(info.pixelBytes());
    std::memcpy(frame.pixels.data(), data, info.pixelBytes());
    return true;
  }

  GenicamCamera& camera_;  // the recorder holds it for the whole recording
  const GObjectPtr<ArvStream> stream_;
  const uint64_t generation_;
  const platform::AcquisitionSnapshot settings_;
  uint32_t number_ = 0;
  guint64 lastId_ = 0;
  platform::StreamCounts counts_;  // incomplete and missing; the stream counts resent packets
};

}  // namespace

std::unique_ptr<platform::FrameStream> GenicamCamera::openStream(
    uint64_t generation, const platform::AcquisitionSnapshot& first) {
  GObjectPtr<ArvStream> stream;
  {
    std::lock_guard lock(mutex_);
    if (recording_ && generation_ == generation && stream_ != nullptr)
      stream.reset(ARV_STREAM(g_object_ref(stream_.get())));
  }
  return std::make_unique<GenicamFrameStream>(*this, std::move(stream), generation, first);
}

}  // namespace qorv::genicam
