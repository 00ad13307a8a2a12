#pragma once
// The camera core's thin layer over the three camera libraries: the failure
// check every call goes through, and owners of the recorder and converter
// handles.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/qorv_conv.h"
#include "platform/qorv_recorder.h"
#include "platform/tq5_cam.h"

namespace qorv {

// Throws CameraException with the library's code when `result` is a failure by
// the libraries' result rule; warnings pass.
void throwIfFailed(int32_t result);

// The camera access library's lifetime in the process: started once before the
// first camera is opened (throws CameraException with any code but 0), with
// the recorder's start (rec_startup) after it, cleaned up once after the last
// is closed, also when the start failed. The libraries' console lines go to the
// service's console from the start on.
void startCameraLibrary();
void cleanUpCameraLibrary() noexcept;

// Writes the console line of a failed release: "Close with warning: " or "Close
// with error: " and the library's text for the code, unless `result` is 0.
// `alwaysError` forces "error" (the camera close reports every code so).
void reportCloseResult(int32_t result, bool alwaysError = false);

// The open camera of the camera access library. The handle is set once by the
// open search and released by close(), which reports instead of throwing.
class CameraHandle {
 public:
  CameraHandle() = default;
  explicit CameraHandle(TQ5_CAMERA handle) : handle_(handle) {}
  ~CameraHandle() { close(); }
  CameraHandle(CameraHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  CameraHandle& operator=(CameraHandle&& other) noexcept;

  TQ5_CAMERA get() const { return handle_; }
  void close() noexcept;

 private:
  TQ5_CAMERA handle_ = nullptr;
};

// One converter of the conversion library. Output formats that share a
// converter share its owner; the last one deletes it.
class Converter {
 public:
  // conv_create; throws on failure.
  Converter(const SensorInfo& sensor, int32_t kind);
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  CONV_HANDLE get() const { return handle_; }

 private:
  CONV_HANDLE handle_ = nullptr;
};

// What rec_get_status reports; count and capacity read all ones when the
// library leaves them alone.
struct RecorderStatus {
  bool running = false;
  uint32_t lastError = 0;
  uint32_t imageCount = 0xFFFFFFFF;
  uint32_t capacity = 0xFFFFFFFF;
  uint32_t lastImageNumber = 0;  // of the newest image, 0 before the first
  uint32_t droppedImages = 0;    // not stored (a full queue) or lost on the way
};

// What rec_get_statistics reports of the current or last record.
struct RecordStatistics {
  uint64_t completed = 0;      // frames stored whole
  uint64_t incomplete = 0;     // frames that arrived incomplete
  uint64_t missing = 0;        // frames that never arrived
  uint64_t resentPackets = 0;  // packets the camera sent again on request
};

// True for the settings word (rec_get_settings) of a camera-memory recorder:
// type 3 in bits 16-17.
inline bool isCamRamSettings(uint32_t word) { return (word >> 16 & 0x3) == kRecTypeCamRam; }

// True for the settings word of a FIFO memory recorder: sub-mode 3 in bits 0-1
// also names the raw file format of a file recorder, which keeps its images.
inline bool isFifoSettings(uint32_t word) {
  return (word >> 16 & 0x3) == kRecTypeMemory && (word & 0x3) == 3;
}

// One recorder of the recorder library. Held through std::shared_ptr: a wait or
// query that runs beside a locked record keeps the recorder it reads alive while
// the record replaces it, and the last holder deletes it.
class Recorder {
 public:
  // rec_create for one camera; `capacity` receives the images the recorder can
  // hold. Throws on failure (no recorder then exists).
  static std::shared_ptr<Recorder> create(TQ5_CAMERA camera, uint16_t mode, const char* directory,
                                          uint32_t& capacity);
  explicit Recorder(REC_RECORDER handle) : handle_(handle) {}
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  REC_RECORDER get() const { return handle_; }
  // rec_get_status; throws on failure.
  RecorderStatus status(TQ5_CAMERA camera) const;
  // True only the first time: a failed record is told on the console once.
  bool claimFailureReport() { return !failureReported_.exchange(true); }
  // The settings word of rec_get_settings (type in bits 16-17, sub-mode in
  // bits 0-1); throws on failure.
  uint32_t settingsWord(TQ5_CAMERA camera) const;

 private:
  REC_RECORDER handle_;
  std::atomic<bool> failureReported_{false};
};

}  // namespace qorv
