/*
 * Implements the thin layer over the camera, recorder and conversion libraries: a check that turns
 * failing result codes into CameraException, the process start and clean-up, a console report of
 * release results, and the owners whose destruction or close releases their handles.
 */
#include "camera/library.h"

#include <string>
#include <string_view>

#include "base/console.h"
#include "camera/camera_exception.h"
#include "platform/log_sink.h"
#include "platform/result.h"

namespace qorv {

void throwIfFailed(int32_t result) {
  // failed() decides which codes throw; a code it passes, such as a warning, returns normally.
  if (failed(result)) throw CameraException(static_cast<uint32_t>(result));
}

void startCameraLibrary() {
  // The log sink is set before tq5_startup so that the library's lines from the start on reach the
  // console.
  platform::setLogSink([](std::string_view text) noexcept { console::out(text); });
  // Any nonzero start code throws, and rec_startup is then not called.
  if (const int32_t code = tq5_startup(); code != 0)
    throw CameraException(static_cast<uint32_t>(code));
  rec_startup();
}

void cleanUpCameraLibrary() noexcept { tq5_cleanup(); }

void reportCloseResult(int32_t result, bool alwaysError) {
  if (result == 0) return;
  const auto code = static_cast<uint32_t>(result);
  // Codes from 0xC0000000 up print as warnings unless alwaysError is set, e.g. 0xC0000001 gives
  // "warning" and 0x80000001 "error".
  const bool warning = !alwaysError && code >= 0xC0000000u;
  console::out(std::string("Close with ") + (warning ? "warning" : "error") + ": " +
               CameraException(code).errorText() + "\n");
}

CameraHandle& CameraHandle::operator=(CameraHandle&& other) noexcept {
  if (this != &other) {
    // The current handle is closed first so that moving into an open owner releases it; the self
    // check keeps a self-move from closing its own handle.
    close();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void CameraHandle::close() noexcept {
  if (handle_ == nullptr) return;
  reportCloseResult(tq5_close_camera(handle_), true);
  // Cleared after closing, so a second close or the destructor does nothing.
  handle_ = nullptr;
}

Converter::Converter(const SensorInfo& sensor, int32_t kind) {
  throwIfFailed(conv_create(&handle_, &sensor, kind));
}

Converter::~Converter() { reportCloseResult(conv_delete(handle_)); }

std::shared_ptr<Recorder> Recorder::create(TQ5_CAMERA camera, uint16_t mode, const char* directory,
                                           uint32_t& capacity) {
  REC_RECORDER handle = nullptr;
  // When rec_create fails the throw comes before any Recorder is made, so no destructor deletes
  // the handle.
  throwIfFailed(rec_create(&handle, &camera, nullptr, 1, mode, directory, &capacity));
  return std::make_shared<Recorder>(handle);
}

Recorder::~Recorder() { reportCloseResult(rec_delete(handle_)); }

RecorderStatus Recorder::status(TQ5_CAMERA camera) const {
  RecorderStatus status;
  uint8_t running = 0;
  // Outputs that are not wanted are passed as null; running arrives as a byte and becomes a bool.
  throwIfFailed(rec_get_status(handle_, camera, &running, nullptr, &status.lastError,
                               &status.imageCount, &status.capacity, nullptr, &status.droppedImages,
                               nullptr, &status.lastImageNumber));
  status.running = running != 0;
  return status;
}

uint32_t Recorder::settingsWord(TQ5_CAMERA camera) const {
  uint32_t word = 0;
  throwIfFailed(
      rec_get_settings(handle_, camera, &word, nullptr, nullptr, nullptr, nullptr, nullptr));
  return word;
}

}  // namespace qorv
