// The recorder and the camera's own memory (CamRam).
#include "camera/camera.h"
#include "camera/camera_exception.h"
#include "platform/result.h"

namespace qorv {

namespace {

// tq5_arm answers with all these bits set when the active segment holds nothing.
constexpr uint32_t kEmptySegmentMask = 0x80001025;
constexpr uint16_t kSubModeSequence = 1;

[[noreturn]] void refuseNoCamRam(uint32_t code) {
  throw CameraException("Camera does not support CamRam!", code);
}

}  // namespace

std::shared_ptr<Recorder> Camera::recorder() const {
  std::lock_guard lock(stateMutex_);
  return recorder_;
}

void Camera::removeRecorder() {
  std::shared_ptr<Recorder> removed;
  {
    std::lock_guard lock(stateMutex_);
    removed = std::move(recorder_);
  }
  if (removed) throwIfFailed(rec_stop(removed->get(), handle()));
}

void Camera::passSensorInfoToConverters() {
  const SensorInfo sensor = getSensorInfo();
  for (const auto& [format, converter] : converters_)
    throwIfFailed(conv_set_sensor_info(converter->get(), &sensor));
}

bool Camera::isRecording() const {
  const std::shared_ptr<Recorder> current = recorder();
  if (!current) return false;
  uint8_t running = 0;
  const int32_t result = rec_get_status(current->get(), handle(), &running, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return succeeded(result) && running != 0;
}

uint16_t Camera::getCamRamSegment() const {
  if (!hasRam()) refuseNoCamRam(kErrFeatureMissing);
  uint16_t segment = 0;
  throwIfFailed(tq5_get_active_segment(handle(), &segment));
  return segment;
}

void Camera::switchToCamRam() { switchToCamRam(getCamRamSegment()); }

void Camera::switchToCamRam(uint16_t segment) {
  if (!hasRam()) refuseNoCamRam(kErrFeatureMissing);
  uint16_t state = 0;
  throwIfFailed(tq5_get_recording_state(handle(), &state));
  if (state == 1) throwIfFailed(tq5_set_recording_state(handle(), 0));
  throwIfFailed(tq5_set_active_segment(handle(), segment));
  bool metadata = false;
  if (description().dwGeneralCapsDESC1 & kCaps1Metadata) {
    uint16_t size = 0, version = 0;
    metadata = succeeded(tq5_set_metadata_mode(handle(), 1, &size, &version));
  }
  {
    std::lock_guard lock(stateMutex_);
    activeSegment_ = segment;
    metadataOn_ = metadata;
  }
  removeRecorder();
  {
    std::lock_guard lock(convertMutex_);
    passSensorInfoToConverters();
  }
  throwIfFailed(tq5_set_storage_mode(handle(), 0));
  throwIfFailed(tq5_set_camram_mode(handle(), 1));

  const int32_t armed = tq5_arm(handle());
  if ((static_cast<uint32_t>(armed) & kEmptySegmentMask) == kEmptySegmentMask) return;
  throwIfFailed(armed);

  uint32_t capacity = 0;
  std::shared_ptr<Recorder> created = Recorder::create(handle(), kRecTypeCamRam, nullptr, capacity);
  {
    std::lock_guard lock(stateMutex_);
    recorder_ = created;
    recorderCapacity_ = capacity;
  }
  if (capacity != 0) {
    uint16_t segments[1] = {segment};
    throwIfFailed(rec_init(created->get(), &capacity, 1, kSubModeSequence, 0, nullptr, segments));
  }
  uint16_t width = 0, height = 0;
  throwIfFailed(rec_get_settings(created->get(), handle(), nullptr, &capacity, nullptr, &width,
                                 &height, nullptr));
  std::lock_guard lock(stateMutex_);
  recorderCapacity_ = capacity;
  recordRegion_ = Roi{1, 1, width, height};
  doubleImageFactor_ = 1;
  lastImageNumber_ = 0;
}

}  // namespace qorv
