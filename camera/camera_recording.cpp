// The recorder and the camera's own memory (CamRam).
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "base/console.h"
#include "camera/camera.h"
#include "camera/camera_exception.h"
#include "platform/error_codes.h"
#include "platform/result.h"

namespace qorv {

namespace {

// tq5_arm answers with all these bits set when the active segment holds nothing.
constexpr auto kEmptySegmentMask = static_cast<uint32_t>(platform::kErrSegmentEmpty);
// Sub mode given to rec_init for every CamRam recorder made here (the segment branch of
// startRecorder and switchToCamRam), in place of the rule's subMode.
constexpr uint16_t kSubModeSequence = 1;
// When lastImageNumber_ holds this value and the recorder has CamRam settings, waitForNewImage
// counts the wait as done.
constexpr uint32_t kNoImageFetched = 0xFFFFFFFF;
// Pause between polls when a wait asks for delay, and between the status checks of a blocking
// sequence record in startRecorder.
constexpr auto kPollPause = std::chrono::milliseconds(1);
// Between the polls of a wait without delay: short enough to notice an image
// at once, long enough that waiting costs next to no CPU.
constexpr std::chrono::microseconds kBriefPollPause{100};

// What each record mode asks of the recorder, in RecordMode order.
struct ModeRule {
  // OR'ed into the recorder's creation flags and compared by startRecorder to tell file, memory
  // and CamRam records apart.
  uint16_t type;  // kRecTypeMemory, kRecTypeFile or kRecTypeCamRam
  // Passed to rec_init for the memory and file modes; CamRam segment records use kSubModeSequence
  // instead.
  uint16_t subMode;
  // startRecorder refuses such a mode with kErrNoMemory when fewer than 4 images are asked for.
  bool needsFourImages;
};

// Indexed by the integer value of RecordMode, so a row added or moved here must match the enum's
// order. The two CamRam rows are the same; record tells them apart only by the camram mode it
// sets.
constexpr ModeRule kModeRules[] = {
    {kRecTypeMemory, 1, false},  // sequence
    {kRecTypeMemory, 1, false},  // sequence_non_blocking
    {kRecTypeMemory, 2, true},   // ring_buffer
    {kRecTypeMemory, 3, true},   // fifo
    {kRecTypeFile, 1, false},    // tif
    {kRecTypeFile, 2, false},    // multitif
    {kRecTypeFile, 3, false},    // qorvraw
    {kRecTypeFile, 4, false},    // b16
    {kRecTypeFile, 5, false},    // dicom
    {kRecTypeFile, 6, false},    // multidicom
    {kRecTypeCamRam, 1, false},  // camram_ring
    {kRecTypeCamRam, 1, false},  // camram_segment
    {kRecTypeFile, 7, false},    // hdf5
    {kRecTypeFile, 8, false},    // ometif
};

const ModeRule& ruleOf(RecordMode mode) {
  const auto index = static_cast<size_t>(mode);
  // An enum value cast from an out-of-range integer throws instead of reading past the table.
  if (index >= std::size(kModeRules)) throw CameraException(kErrInvalidArgument);
  return kModeRules[index];
}

bool isCamRamMode(RecordMode mode) {
  return mode == RecordMode::camram_ring || mode == RecordMode::camram_segment;
}

// Marked noreturn so callers can use it as the whole body of an if.
[[noreturn]] void refuseNoRecorder(const std::string& operation) {
  throw CameraException(
      "Camera has no recorder yet. Call \"record(...)\" before \"" + operation + "(...)\"",
      kErrNoRecorder);
}

void writeLine(const std::string& text) { console::out(text + "\n"); }

// Whether the record of `recorder` ended in a failure of the recorder (a
// file that could not be written, a full disk). The first request that sees
// it (a wait, the recording state or the recorded count) writes the reason to
// the console once, so that it shows whichever of them a client asks; until
// a client asks, nothing looks at the recorder.
bool reportRecordFailure(Recorder& recorder, const RecorderStatus& status) {
  // A running recorder, or one that stopped with lastError 0, has not failed.
  if (status.running || status.lastError == 0) return false;
  // Returns true even when the claim fails, so every caller after the first still sees the failure
  // without a second console line.
  if (recorder.claimFailureReport())
    writeLine("Record failed: " + console::clientText(CameraException(status.lastError).what()));
  return true;
}

// Every wait for a failed record answers the recorder's code.
void throwIfRecordFailed(Recorder& recorder, const RecorderStatus& status) {
  if (reportRecordFailure(recorder, status)) throw CameraException(status.lastError);
}

}  // namespace

// ready() is checked before anything else, so a condition that already holds returns at once with
// no sleep and no abandonment check. Each failed check then tests camera closing, then the client,
// then sleeps, then measures elapsed time. With delay and a timeout of 0.5 s that makes about 500
// polls of 1 ms before kErrTimeout.
void Camera::pollUntil(bool delay, double timeout_s, const AbandonCheck& abandoned,
                       const std::function<bool()>& ready) const {
  const auto start = std::chrono::steady_clock::now();
  while (!ready()) {
    throwIfWaitsAbandoned();
    if (abandoned && abandoned())
      throw CameraException("Wait abandoned: the client has gone", kErrTimeout);
    std::this_thread::sleep_for(delay ? kPollPause : kBriefPollPause);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // A NaN timeout never ends the wait; only ready(), abandonment or an exception from ready()
    // can end it. The time is measured after the sleep, so a timeout of 0 still sleeps once.
    if (!std::isnan(timeout_s) && elapsed.count() >= timeout_s) throw CameraException(kErrTimeout);
  }
}

// Once waitsAbandoned_ is set, each polling loop here throws at its next pass: pollUntil and the
// blocking sequence wait in startRecorder.
void Camera::throwIfWaitsAbandoned() const {
  if (waitsAbandoned_)
    throw CameraException("Wait abandoned: the camera is being closed", kErrTimeout);
}

void Camera::abandonWaits() { waitsAbandoned_ = true; }

// Returns a shared reference, so a waiter keeps its recorder alive even if removeRecorder or a new
// record replaces recorder_ meanwhile.
std::shared_ptr<Recorder> Camera::recorder() const {
  std::lock_guard lock(stateMutex_);
  return recorder_;
}

// The recorder is taken out under the lock and stopped after it is released, so rec_stop never
// runs while stateMutex_ is held. Other threads see no recorder from the moment of the move, even
// when rec_stop then fails and throws.
void Camera::removeRecorder() {
  std::shared_ptr<Recorder> removed;
  {
    std::lock_guard lock(stateMutex_);
    removed = std::move(recorder_);
  }
  if (removed) throwIfFailed(rec_stop(removed->get(), handle()));
}

// Both callers hold convertMutex_ around this call, because it walks converters_.
void Camera::passSensorInfoToConverters() {
  const SensorInfo sensor = getSensorInfo();
  for (const auto& [format, converter] : converters_)
    throwIfFailed(conv_set_sensor_info(converter->get(), &sensor));
}

// Frame of one stored image, 1-based. In double-image mode the height doubles: a region 640 wide
// and 480 high with factor 2 gives {1, 1, 640, 960}.
Roi Camera::RecordState::fullFrame() const {
  return Roi{1, 1, region.width(), region.height() * doubleImageFactor};
}

// All fields are copied under one lock, so the snapshot never mixes two records' settings.
Camera::RecordState Camera::recordState() const {
  std::lock_guard lock(stateMutex_);
  return {recorder_,    recordRawFormat_, metadataOn_,
          timestampOn_, recordRegion_,    doubleImageFactor_};
}

// While a CamRam recorder is current, its capacity from creation is the answer. Otherwise the
// camera is asked for the active segment's maximum image count.
uint32_t Camera::camRamSegmentCapacity(const std::shared_ptr<Recorder>& current) {
  if (current && isCamRamSettings(current->settingsWord(handle()))) {
    std::lock_guard lock(stateMutex_);
    return recorderCapacity_;
  }
  uint32_t valid = 0, maximum = 0;
  throwIfFailed(tq5_get_segment_image_count(handle(), getCamRamSegment(), &valid, &maximum));
  return maximum;
}

void Camera::record(uint32_t count, RecordMode mode, const std::filesystem::path& path,
                    uint16_t flags, FileCompression compression) {
  {
    std::lock_guard lock(stateMutex_);
    // Reset before any step that can throw, so an earlier record's count never leaks into the
    // waits of this one.
    lastImageNumber_ = 0;
  }
  const uint32_t caps1 = description().dwGeneralCapsDESC1;
  if (isCamRamMode(mode)) {
    requireCamRam(kErrInvalidArgument);
    // CamRam records always take the whole segment: a request for 100 images in a segment of 2000
    // is raised to 2000, with a console note.
    const uint32_t available = camRamSegmentCapacity(recorder());
    if (available == 0)
      throw CameraException("Camera has no memory allocated for the active segment", kErrNoMemory);
    if (available != count) {
      writeLine(
          "CamRam record mode: required_recorder_buffer_size is set automatically to maximum : " +
          std::to_string(available));
      count = available;
    }
    // Metadata is switched on for CamRam records on cameras that offer it.
    if (caps1 & kCaps1Metadata) {
      uint16_t size = 0, version = 0;
      throwIfFailed(tq5_set_metadata_mode(handle(), 1, &size, &version));
      std::lock_guard lock(stateMutex_);
      metadataOn_ = true;
    }
    throwIfFailed(tq5_set_storage_mode(handle(), 0));
  }
  // Set on every camera with memory, also for the memory and file modes, which get mode 1 like
  // camram_ring.
  if (hasRam())
    throwIfFailed(tq5_set_camram_mode(handle(), mode == RecordMode::camram_segment ? 0 : 1));
  // Taken now but installed only with the new recorder: the current one's
  // images keep the width they were recorded with, whatever happens before.
  const RawFormat rawFormat = rawFormatOfCamera();
  // Checked after the CamRam adjustment, so only the other modes can still reach 0 here. By then
  // the camram mode has already been set.
  if (count == 0) throw CameraException(kErrInvalidArgument);
  // Order matters: the camera is armed before captureRecordState reads the ROI and modes, and that
  // step drops the old recorder before the converters and the new recorder are set up.
  armCamera();
  captureRecordState(rawFormat);
  {
    std::lock_guard lock(convertMutex_);
    passSensorInfoToConverters();
  }
  startRecorder(count, mode, path, flags, compression);
}

void Camera::captureRecordState(RawFormat rawFormat) {
  const QORV_Description desc = description();
  uint16_t timestampMode = 0;
  throwIfFailed(tq5_get_timestamp_mode(handle(), &timestampMode));
  // Timestamp modes 1 and 2 count as on; any other value counts as off.
  const bool timestamp = timestampMode == 1 || timestampMode == 2;
  bool metadata = false;
  if (desc.dwGeneralCapsDESC1 & kCaps1Metadata) {
    uint16_t mode = 0, size = 0, version = 0;
    throwIfFailed(tq5_get_metadata_mode(handle(), &mode, &size, &version));
    metadata = mode != 0;
  }
  uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  throwIfFailed(tq5_get_roi(handle(), &x0, &y0, &x1, &y1));
  uint16_t factor = 1;
  // Without double-image support the factor stays 1 and the camera is not asked.
  if (desc.wDoubleImageDESC != 0) {
    uint16_t mode = 0;
    throwIfFailed(tq5_get_double_image_mode(handle(), &mode));
    factor = mode != 0 ? 2 : 1;
  }
  {
    std::lock_guard lock(stateMutex_);
    recordRawFormat_ = rawFormat;
    timestampOn_ = timestamp;
    metadataOn_ = metadata;
    recordRegion_ = Roi{x0, y0, x1, y1};
    doubleImageFactor_ = factor;
  }
  // The old recorder is dropped only after the new state is stored, so a failure while reading the
  // camera leaves the old recorder in place.
  removeRecorder();
}

void Camera::startRecorder(uint32_t count, RecordMode mode, const std::filesystem::path& path,
                           uint16_t flags, FileCompression compression) {
  // For "data/run.tif" the directory is "data". An empty path gives an empty string, passed on as
  // nullptr.
  const std::string directory = (path.has_parent_path() ? path.parent_path() : path).string();
  const ModeRule& rule = ruleOf(mode);
  if (rule.needsFourImages && count < 4) throw CameraException(kErrNoMemory);
  // File modes need a path and the other modes must have none; either mismatch throws
  // kErrFilePath.
  if (path.empty() == (rule.type == kRecTypeFile)) throw CameraException(kErrFilePath);
  // A segment value of 0 sends a CamRam record through the general rec_init branch below.
  const uint16_t segment = rule.type == kRecTypeCamRam ? getCamRamSegment() : 0;

  uint32_t capacity = 0;
  std::shared_ptr<Recorder> created =
      Recorder::create(handle(), static_cast<uint16_t>(flags | rule.type),
                       directory.empty() ? nullptr : directory.c_str(), capacity);
  {
    std::lock_guard lock(stateMutex_);
    recorder_ = created;
    recorderCapacity_ = capacity;
  }
  // The count is clamped to what the recorder can hold: 1000 requested of 800 becomes 800. 500 of
  // 800 only warns, and that warning is skipped for CamRam, whose count equals the capacity.
  if (count > capacity) {
    count = capacity;
    writeLine("Not enough space for your application.");
    writeLine("Reqired number of images get adapted to max possible.");
  } else if (count > capacity / 2 && rule.type != kRecTypeCamRam) {
    writeLine("You are above 50% of available space.");
  }

  // The codec is set before rec_init, on every mode.
  throwIfFailed(rec_set_file_codec(created->get(), handle(), static_cast<uint16_t>(compression)));
  if (segment != 0) {
    uint16_t segments[1] = {segment};
    // rec_init takes count by pointer, and the blocking wait below compares against the value it
    // leaves.
    throwIfFailed(rec_init(created->get(), &count, 1, kSubModeSequence, 0, nullptr, segments));
  } else {
    // Empty for the memory modes, which refuse a path above.
    const std::string target = path.string();
    throwIfFailed(rec_init(created->get(), &count, 1, rule.subMode,
                           rule.type == kRecTypeFile ? 1 : 0, target.c_str(), nullptr));
  }
  applyAutoExposure(true);
  throwIfFailed(rec_start(created->get(), handle()));
  {
    std::lock_guard lock(convertMutex_);
    // Every format's first-image flag is reset so the next conversion treats its image as the
    // first of this record.
    for (auto& [format, first] : firstImageFlags_) first = true;
  }
  // Only sequence blocks until the recorder stops; sequence_non_blocking and every other mode
  // return now.
  if (mode != RecordMode::sequence) return;
  // No timeout here. The loop ends on a recorder failure, a stop short of count, a full stop, or
  // camera closing.
  for (;;) {
    const RecorderStatus status = created->status(handle());
    throwIfRecordFailed(*created, status);
    if (!status.running && status.imageCount < count)
      throw CameraException("Record stopped before its last image", kErrTimeout);
    if (!status.running) return;
    throwIfWaitsAbandoned();
    std::this_thread::sleep_for(kPollPause);
  }
}

void Camera::stop() {
  if (const std::shared_ptr<Recorder> current = recorder())
    throwIfFailed(rec_stop(current->get(), handle()));
}

// Without a running recorder no trigger is sent and the answer is false.
bool Camera::trigger() {
  if (!isRecording()) return false;
  uint16_t triggered = 0;
  throwIfFailed(tq5_force_trigger(handle(), &triggered));
  return triggered != 0;
}

void Camera::waitForFirstImage(bool delay, double timeout_s, const AbandonCheck& abandoned) {
  const std::shared_ptr<Recorder> current = recorder();
  if (!current) refuseNoRecorder("waitForFirstImage");
  pollUntil(delay, timeout_s, abandoned, [&] {
    const RecorderStatus status = current->status(handle());
    throwIfRecordFailed(*current, status);
    return status.imageCount != 0;
  });
}

void Camera::waitForNewImage(bool delay, double timeout_s, const AbandonCheck& abandoned) {
  const std::shared_ptr<Recorder> current = recorder();
  if (!current) refuseNoRecorder("waitForNewImage");
  // Read once before polling; the predicate reuses it on every pass.
  const uint32_t word = current->settingsWord(handle());
  pollUntil(delay, timeout_s, abandoned, [&] {
    const RecorderStatus status = current->status(handle());
    throwIfRecordFailed(*current, status);
    uint32_t lastImage = 0;
    {
      std::lock_guard lock(stateMutex_);
      lastImage = lastImageNumber_;
    }
    // Ready when the recorder has stopped; or CamRam settings with lastImageNumber_ at
    // kNoImageFetched; or a FIFO holding any image; or more images than the last fetched number
    // (last 5, count 6).
    return !status.running || (isCamRamSettings(word) && lastImage == kNoImageFetched) ||
           (isFifoSettings(word) && status.imageCount != 0) || status.imageCount > lastImage;
  });
}

RecordStatistics Camera::getStatistics() const {
  RecordStatistics statistics;
  const std::shared_ptr<Recorder> current = recorder();
  if (current)
    throwIfFailed(rec_get_statistics(current->get(), handle(), &statistics.completed,
                                     &statistics.incomplete, &statistics.missing,
                                     &statistics.resentPackets));
  return statistics;
}

Camera::RecordProgress Camera::recordProgress() const {
  const std::shared_ptr<Recorder> current = recorder();
  // With no recorder, the progress is default and carries no error.
  if (!current) return {};
  const RecorderStatus status = current->status(handle());
  const bool failed = reportRecordFailure(*current, status);
  // The error code is passed on only for a stopped recorder with a nonzero lastError.
  return {status.running, status.lastImageNumber, failed ? status.lastError : 0};
}

uint32_t Camera::getRecordedImageCount() const {
  const std::shared_ptr<Recorder> current = recorder();
  if (!current) return 0;
  const RecorderStatus status = current->status(handle());
  reportRecordFailure(*current, status);
  return status.imageCount;
}

uint32_t Camera::getRecorderBufferSize() const {
  const std::shared_ptr<Recorder> current = recorder();
  return current ? current->status(handle()).capacity : 0;
}

RecorderCounts Camera::recorderCounts() const {
  const std::shared_ptr<Recorder> current = recorder();
  if (!current) return {};
  const RecorderStatus status = current->status(handle());
  return {status.imageCount, status.capacity, status.droppedImages};
}

bool Camera::isRecording() const {
  const std::shared_ptr<Recorder> current = recorder();
  if (!current) return false;
  RecorderStatus status;
  uint8_t running = 0;
  // Only the running flag and last error are asked for. A failing call answers false instead of
  // throwing, and skips the failure report.
  const int32_t result =
      rec_get_status(current->get(), handle(), &running, nullptr, &status.lastError, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr);
  status.running = running != 0;
  if (succeeded(result)) reportRecordFailure(*current, status);
  return succeeded(result) && status.running;
}

uint16_t Camera::getCamRamSegment() const {
  // Cameras without CamRam get kErrFeatureMissing.
  requireCamRam(kErrFeatureMissing);
  uint16_t segment = 0;
  throwIfFailed(tq5_get_active_segment(handle(), &segment));
  return segment;
}

void Camera::switchToCamRam() { switchToCamRam(getCamRamSegment()); }

void Camera::switchToCamRam(uint16_t segment) {
  requireCamRam(kErrFeatureMissing);
  uint16_t state = 0;
  throwIfFailed(tq5_get_recording_state(handle(), &state));
  // A camera recording (state 1) is stopped before the segment changes.
  if (state == 1) throwIfFailed(tq5_set_recording_state(handle(), 0));
  throwIfFailed(tq5_set_active_segment(handle(), segment));
  bool metadata = false;
  if (description().dwGeneralCapsDESC1 & kCaps1Metadata) {
    uint16_t size = 0, version = 0;
    // A refused metadata mode is not an error here; metadataOn_ then stays false.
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
  // All bits of the mask must be set. In that case the method returns with no recorder installed,
  // since removeRecorder already ran.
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
    // The whole segment is read: its capacity is the image count.
    throwIfFailed(rec_init(created->get(), &capacity, 1, kSubModeSequence, 0, nullptr, segments));
  }
  uint16_t width = 0, height = 0;
  throwIfFailed(rec_get_settings(created->get(), handle(), nullptr, &capacity, nullptr, &width,
                                 &height, nullptr));
  std::lock_guard lock(stateMutex_);
  recorderCapacity_ = capacity;
  // The region comes from the recorder's image size, not the camera's ROI, and double-image mode
  // is not applied to CamRam reads.
  recordRegion_ = Roi{1, 1, width, height};
  doubleImageFactor_ = 1;
  lastImageNumber_ = 0;
}

}  // namespace qorv
