#include "server/recording_endpoints.h"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "host/recorder_storage.h"
#include "server/camera_server.h"
#include "server/request_conventions.h"

namespace qorv {

namespace {

// The "file" a client names to record into the recorder's temporary storage.
const std::filesystem::path kScratchFile = "qorv_vram";

// Creates the directory if needed and removes everything inside it; throws
// std::filesystem::filesystem_error on failure.
void emptyDirectory(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    std::filesystem::remove_all(entry.path());
}

template <typename Wait>
void replyWait(CameraServer& server, const httplib::Request& request, httplib::Response& response,
               Wait wait) {
  catchAll(response, [&] {
    const double timeout = optionalQueryParam<double>(request, "timeout")
                               .value_or(std::numeric_limits<double>::quiet_NaN());
    const bool delay = optionalQueryParam<bool>(request, "delay").value_or(true);
    const CameraServer::WaitSlot slot = server.takeWaitSlot();
    if (!slot) return replyStatus(response, kStatusTooManyRequests);
    // A client that gave up leaves no wait behind holding its worker.
    replyDone(server.camera(), response,
              (server.camera().*wait)(delay, timeout, HttpFrontEnd::clientGone));
  });
}

}  // namespace

std::filesystem::path scratchDirectory(const std::string& cameraName) {
  const std::filesystem::path name = cameraName;
  // An empty name, "..", or one with a separator would make the directory that
  // is emptied below another one than the camera's own.
  if (cameraName.empty() || name.filename() != name || name == "." || name == "..")
    throw std::invalid_argument("camera name is not a plain path element: " + cameraName);
  return recorderStorageDirectory() / name;
}

namespace endpoints {

void record(CameraServer& server, const httplib::Request& request, httplib::Response& response) {
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const uint32_t count = optionalQueryParam<uint32_t>(request, "imgCount").value_or(1);
    const RecordMode mode =
        optionalQueryParam<RecordMode>(request, "recMode").value_or(RecordMode::sequence);
    std::filesystem::path path = queryText(request, "file");
    const uint16_t flags = optionalQueryParam<uint16_t>(request, "flags").value_or(0);

    const bool scratch = path == kScratchFile;
    if (!scratch && path.is_relative() && !path.empty()) path = std::filesystem::absolute(path);
    const std::optional<bool> recording = camera.isRecording();
    if (!recording) return replyStatus(response, kStatusInternalError);
    // Decided before any file is touched.
    if (*recording) return replyStatus(response, kStatusConflict);
    if (scratch) {
      const std::optional<std::string> name = camera.getName();
      if (!name) return replyStatus(response, kStatusInternalError);
      const std::filesystem::path directory = scratchDirectory(*name);
      emptyDirectory(directory);
      path = directory / "image";
    }
    replyDone(camera, response, camera.record(count, mode, path, flags));
  });
}

void stop(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  replyDone(server.camera(), response, server.camera().stop());
}

void waitForFirstImage(CameraServer& server, const httplib::Request& request,
                       httplib::Response& response) {
  replyWait(server, request, response, &CameraControl::waitForFirstImage);
}

void waitForNewImage(CameraServer& server, const httplib::Request& request,
                     httplib::Response& response) {
  replyWait(server, request, response, &CameraControl::waitForNewImage);
}

void getRecordedImageCount(CameraServer& server, const httplib::Request&,
                           httplib::Response& response) {
  replyMember(server.camera(), response, "recorded", server.camera().getRecordedImageCount());
}

void getRecorderBufferSize(CameraServer& server, const httplib::Request&,
                           httplib::Response& response) {
  replyMember(server.camera(), response, "buffSize", server.camera().getRecorderBufferSize());
}

void trigger(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  // Accepted or not, the trigger reached the camera.
  replyDone(server.camera(), response, server.camera().trigger().has_value());
}

}  // namespace endpoints
}  // namespace qorv
