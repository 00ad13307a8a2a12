// The recorder library: the rec_ calls over the Recorder objects.
//
// Handles are never reused. A call holds its recorder alive for its own
// length, so rec_get_status may run while another thread deletes it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/error_codes.h"
#include "platform/faults.h"
#include "platform/log_sink.h"
#include "platform/qorv_recorder.h"
#include "platform/recorder/recorder.h"
#include "platform/recorder/spool_journal.h"

using namespace qorv::platform;

namespace {

// Maps opaque handles to shared Recorder objects under one mutex. find and remove hand out
// shared_ptr copies, so a caller keeps its recorder alive while another thread removes it.
class RecorderRegistry {
 public:
  // A function-local static, built on first use with the thread-safe initialization the language
  // guarantees.
  static RecorderRegistry& instance() {
    static RecorderRegistry registry;
    return registry;
  }

  REC_RECORDER add(std::shared_ptr<Recorder> recorder) {
    std::lock_guard lock(mutex_);
    // The handle is a counter cast to the handle type, rising by one per recorder. It points to no
    // memory and is only ever a map key.
    auto handle = reinterpret_cast<REC_RECORDER>(nextHandle_++);
    recorders_[handle] = std::move(recorder);
    return handle;
  }

  std::shared_ptr<Recorder> find(REC_RECORDER handle) const {
    std::lock_guard lock(mutex_);
    auto found = recorders_.find(handle);
    return found == recorders_.end() ? nullptr : found->second;
  }

  std::shared_ptr<Recorder> remove(REC_RECORDER handle) {
    std::lock_guard lock(mutex_);
    auto found = recorders_.find(handle);
    if (found == recorders_.end()) return nullptr;
    // The recorder is returned rather than stopped here, so the caller stops it outside the
    // registry lock.
    std::shared_ptr<Recorder> recorder = std::move(found->second);
    recorders_.erase(found);
    return recorder;
  }

 private:
  mutable std::mutex mutex_;
  std::map<REC_RECORDER, std::shared_ptr<Recorder>> recorders_;  // guarded by mutex_
  uintptr_t nextHandle_ = 0x7200;                                // guarded by mutex_
};

// Serves only the entry macro's position; an unknown camera falls back to kAnyCamera.
int positionOfCamera(TQ5_CAMERA camera) {
  std::shared_ptr<FrameSource> source = findFrameSource(camera);
  return source != nullptr ? source->position() : kAnyCamera;
}

// An unknown handle also yields kAnyCamera, and the call itself then reports the invalid handle.
int positionOf(REC_RECORDER handle) {
  std::shared_ptr<Recorder> recorder = RecorderRegistry::instance().find(handle);
  return recorder != nullptr ? recorder->position() : kAnyCamera;
}

// Runs f(recorder) when `handle` is a recorder of `camera`.
template <class F>
int32_t onRecorder(REC_RECORDER handle, TQ5_CAMERA camera, F&& f) {
  std::shared_ptr<Recorder> recorder = RecorderRegistry::instance().find(handle);
  if (recorder == nullptr) return kErrRecInvalidHandle;
  // The handle is checked before the camera, so a stale handle reports kErrRecInvalidHandle even
  // with a wrong camera.
  if (camera != recorder->cameraHandle()) return kErrRecCamera;
  return f(*recorder);
}

// Output pointers are optional, and a null one is skipped.
template <class T>
void put(T* out, T value) {
  if (out != nullptr) *out = value;
}

}  // namespace

extern "C" {

int32_t rec_create(REC_RECORDER* recorder, TQ5_CAMERA* cameras, uint32_t* image_distribution,
                   uint16_t camera_count, uint16_t mode, const char* directory,
                   uint32_t* capacities) {
  // cameras[0] is read only when cameras is non-null, since this runs before the null check below.
  QORV_PLATFORM_ENTER(cameras != nullptr ? positionOfCamera(cameras[0]) : kAnyCamera);
  if (recorder == nullptr || cameras == nullptr) return kErrRecNullPointer;
  // Only a single camera with no image distribution is accepted.
  if (camera_count != 1 || image_distribution != nullptr) return kErrRecParameter;
  std::unique_ptr<Recorder> made;
  if (int32_t code = Recorder::create(cameras[0], mode, directory, &made, capacities)) return code;
  *recorder = RecorderRegistry::instance().add(std::move(made));
  return 0;
}

int32_t rec_delete(REC_RECORDER recorder) {
  QORV_PLATFORM_ENTER(positionOf(recorder));
  // Removal comes first, so calls arriving during the stop already find no recorder.
  std::shared_ptr<Recorder> removed = RecorderRegistry::instance().remove(recorder);
  if (removed == nullptr) return kErrRecInvalidHandle;
  // Stops and joins now; callers still inside a call keep the object until they return.
  return removed->stop();
}

int32_t rec_init(REC_RECORDER recorder, uint32_t* image_counts, uint16_t camera_count,
                 uint16_t sub_mode, uint16_t file_mode, const char* file_path, uint16_t* segments) {
  QORV_PLATFORM_ENTER(positionOf(recorder));
  // rec_init takes no camera, so it looks the handle up directly instead of using onRecorder. The
  // handle is checked before image_counts.
  std::shared_ptr<Recorder> found = RecorderRegistry::instance().find(recorder);
  if (found == nullptr) return kErrRecInvalidHandle;
  if (image_counts == nullptr) return kErrRecNullPointer;
  if (camera_count != 1) return kErrRecParameter;
  // Only the first count is used, matching the single camera.
  return found->init(image_counts[0], sub_mode, file_mode, file_path, segments);
}

int32_t rec_get_settings(REC_RECORDER recorder, TQ5_CAMERA camera, uint32_t* settings,
                         uint32_t* capacity, uint32_t* images_per_file, uint16_t* width,
                         uint16_t* height, uint16_t* bits_per_pixel) {
  QORV_PLATFORM_ENTER(positionOf(recorder));
  // Settings are read once and copied out, so every non-null output comes from the same snapshot.
  return onRecorder(recorder, camera, [&](Recorder& r) {
    RecorderSettings s = r.settings();
    put(settings, s.word);
    put(capacity, s.capacity);
    put(images_per_file, s.imagesPerFile);
    put(width, s.width);
    put(height, s.height);
    put(bits_per_pixel, s.bitsPerPixel);
    return 0;
  });
}

int32_t rec_start(REC_RECORDER recorder, TQ5_CAMERA camera) {
  QORV_PLATFORM_ENTER(positionOf(recorder));
  return onRecorder(recorder, camera, [](Recorder& r) { return r.start(); });
}

int32_t rec_stop(REC_RECORDER recorder, TQ5_CAMERA camera) {
  QORV_PLATFORM_ENTER(positionOf(recorder));
  return onRecorder(recorder, camera, [](Recorder& r) { return r.stop(); });
}

int32_t rec_set_auto_exposure(REC_RECORDER recorder, TQ5_CAMERA camera, uint8_t on,
                              uint32_t regulation_speed, uint32_t min_count, uint32_t max_count,
                              uint16_t time_base) {
  QORV_PLATFORM_ENTER(positionOf(recorder));
  return onRecorder(recorder, camera, [&](Recorder& r) {
    return r.setAutoExposure(on != 0, regulation_speed, min_count, max_count, time_base);
  });
}

// Only the three fixed regions exist: `point_count` must be 0 and `points` null.
int32_t rec_set_auto_exposure_region(REC_RECORDER recorder, TQ5_CAMERA camera, uint16_t region,
                                     uint16_t point_count, uint16_t* points, uint16_t) {
  QORV_PLATFORM_ENTER(positionOf(recorder));
  return onRecorder(recorder, camera, [&](Recorder& r) {
    // Checked inside the lambda, so handle and camera errors take precedence over this one.
    if (point_count != 0 || points != nullptr) return kErrRecAutoExposure;
    return r.setAutoExposureRegion(region);
  });
}

int32_t rec_set_compression(REC_RECORDER recorder, TQ5_CAMERA camera,
                            const CompressionParameters* parameters) {
  QORV_PLATFORM_ENTER(positionOf(recorder));
  return onRecorder(recorder, camera, [&](Recorder& r) {
    // As above, a bad handle or camera is reported before a null parameters pointer.
    if (parameters == nullptr) return kErrRecNullPointer;
    return r.setCompression(*parameters);
  });
}

int32_t rec_set_file_codec(REC_RECORDER recorder, TQ5_CAMERA camera, uint16_t codec) {
  QORV_PLATFORM_ENTER(positionOf(recorder));
  return onRecorder(recorder, camera, [&](Recorder& r) { return r.setFileCodec(codec); });
}

int32_t rec_get_status(REC_RECORDER recorder, TQ5_CAMERA camera, uint8_t* running,
                       uint8_t* auto_exposure_active, uint32_t* last_error, uint32_t* image_count,
                       uint32_t* capacity, uint32_t* frame_rate_millihz, uint32_t* dropped_images,
                       uint32_t* first_image_number, uint32_t* last_image_number) {
  QORV_PLATFORM_ENTER(positionOf(recorder));
  return onRecorder(recorder, camera, [&](Recorder& r) {
    // One status snapshot feeds every output, so the counts and image numbers are consistent with
    // each other.
    RecorderStatus s = r.status();
    put<uint8_t>(running, s.running ? 1 : 0);
    put<uint8_t>(auto_exposure_active, s.autoExposureActive ? 1 : 0);
    put(last_error, s.lastError);
    put(image_count, s.imageCount);
    put(capacity, s.capacity);
    put(frame_rate_millihz, s.frameRateMilliHz);
    put(dropped_images, s.droppedImages);
    put(first_image_number, s.firstImageNumber);
    put(last_image_number, s.lastImageNumber);
    return 0;
  });
}

int32_t rec_startup(void) {
  // Each recovery message is logged as its own line. The call returns 0 whatever recovery found.
  recoverListedSpools([](const std::string& line) { logLine(line + "\n"); });
  return 0;
}

int32_t rec_get_statistics(REC_RECORDER recorder, TQ5_CAMERA camera, uint64_t* completed,
                           uint64_t* incomplete, uint64_t* missing, uint64_t* resent_packets) {
  QORV_PLATFORM_ENTER(positionOf(recorder));
  return onRecorder(recorder, camera, [&](Recorder& r) {
    // Statistics come from the same status snapshot as rec_get_status.
    RecorderStatus s = r.status();
    put(completed, s.completedFrames);
    put(incomplete, s.streamCounts.incomplete);
    put(missing, s.streamCounts.missing);
    put(resent_packets, s.streamCounts.resentPackets);
    return 0;
  });
}

int32_t rec_copy_image(REC_RECORDER recorder, TQ5_CAMERA camera, uint32_t index, uint16_t x0,
                       uint16_t y0, uint16_t x1, uint16_t y1, void* buffer, uint32_t* image_number,
                       ImageMetadata* metadata, ImageTimestamp* timestamp) {
  QORV_PLATFORM_ENTER(positionOf(recorder));
  return onRecorder(recorder, camera, [&](Recorder& r) {
    return r.copyImage(index, {x0, y0, x1, y1}, buffer, image_number, metadata, timestamp);
  });
}

int32_t rec_lend_image(REC_RECORDER recorder, TQ5_CAMERA camera, uint32_t index, uint16_t x0,
                       uint16_t y0, uint16_t x1, uint16_t y1, const void** pixels, void** loan,
                       uint32_t* image_number, ImageMetadata* metadata, ImageTimestamp* timestamp) {
  QORV_PLATFORM_ENTER(positionOf(recorder));
  // The loan pointer is checked before the handle, unlike the parameter checks made inside the
  // lambdas.
  if (loan == nullptr) return kErrRecNullPointer;
  return onRecorder(recorder, camera, [&](Recorder& r) {
    // The heap-allocated shared_ptr is the loan token handed to the caller; it keeps the lent
    // pixels alive until rec_return_image.
    auto owner = std::make_unique<std::shared_ptr<const void>>();
    const int32_t code = r.lendImage(index, {x0, y0, x1, y1}, pixels, owner.get(), image_number,
                                     metadata, timestamp);
    // On failure the unique_ptr frees the token and *loan is left as it was.
    if (code == 0) *loan = owner.release();
    return code;
  });
}

// Deleting the token drops its reference to the pixels. A null loan is accepted, since deleting a
// null pointer does nothing.
void rec_return_image(void* loan) { delete static_cast<std::shared_ptr<const void>*>(loan); }

int32_t rec_copy_compressed(REC_RECORDER recorder, TQ5_CAMERA camera, uint32_t index, uint16_t x0,
                            uint16_t y0, uint16_t x1, uint16_t y1, uint8_t* buffer,
                            uint32_t* image_number, ImageMetadata* metadata,
                            ImageTimestamp* timestamp) {
  QORV_PLATFORM_ENTER(positionOf(recorder));
  return onRecorder(recorder, camera, [&](Recorder& r) {
    return r.copyCompressed(index, {x0, y0, x1, y1}, buffer, image_number, metadata, timestamp);
  });
}

int32_t rec_copy_average(REC_RECORDER recorder, TQ5_CAMERA camera, uint32_t first_index,
                         uint32_t last_index, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1,
                         void* buffer) {
  QORV_PLATFORM_ENTER(positionOf(recorder));
  return onRecorder(recorder, camera, [&](Recorder& r) {
    return r.copyAverage(first_index, last_index, {x0, y0, x1, y1}, buffer);
  });
}

}  // extern "C"
