#include "server/recording_endpoints.h"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "base/console.h"
#include "server/camera_server.h"
#include "server/record_path.h"
#include "server/recorder_storage.h"
#include "server/request_conventions.h"

namespace qorv {

namespace {

// The "file" a client names to record into the recorder's temporary storage.
const std::filesystem::path kScratchFile = "qorv_vram";

// A record file the service will not write: 403 with the reason, which the
// console shows too.
constexpr int kStatusForbidden = 403;

void replyRefused(httplib::Response& response, const std::string& reason) {
  console::out("Record refused: " + console::clientText(reason) + "\n");
  response.status = kStatusForbidden;
  response.set_content(nlohmann::json{{"error", reason}}.dump(), "application/json");
}

// The "compression" query value: a JSON string naming one of the codecs.
// Anything else, and a codec other than none for a mode without one, is
// nothing: the record is refused before any file is touched.
std::optional<FileCompression> compressionOf(const httplib::Request& request, RecordMode mode) {
  if (!hasQueryParams(request, {"compression"})) return FileCompression::none;
  nlohmann::json value;
  try {
    value = parseJson(queryText(request, "compression"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  for (FileCompression known : {FileCompression::none, FileCompression::lz4, FileCompression::bslz4,
                                FileCompression::zstd}) {
    if (value != nlohmann::json(known)) continue;
    if (known != FileCompression::none && mode != RecordMode::hdf5) return std::nullopt;
    return known;
  }
  return std::nullopt;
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

namespace endpoints {

void record(CameraServer& server, const httplib::Request& request, httplib::Response& response) {
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const uint32_t count = optionalQueryParam<uint32_t>(request, "imgCount").value_or(1);
    const RecordMode mode =
        optionalQueryParam<RecordMode>(request, "recMode").value_or(RecordMode::sequence);
    std::filesystem::path path = queryText(request, "file");
    const uint16_t flags = optionalQueryParam<uint16_t>(request, "flags").value_or(0);
    const std::optional<FileCompression> compression = compressionOf(request, mode);
    if (!compression) return replyStatus(response, kStatusBadRequest);

    const bool scratch = path == kScratchFile;
    const std::optional<bool> recording = camera.isRecording();
    if (!recording) return replyCameraError(camera, response);
    // Decided before any file is touched.
    if (*recording) return replyStatus(response, kStatusConflict);
    try {
      if (scratch) {
        const std::optional<std::string> name = camera.getName();
        const std::optional<uint32_t> serial = camera.getSerial();
        if (!name || !serial) return replyCameraError(camera, response);
        const std::filesystem::path directory = scratchDirectory(*name, *serial);
        prepareScratchDirectory(directory);
        path = directory / "image";
      } else if (!path.empty()) {
        path = resolveRecordPath(path);
      }
    } catch (const RecordPathRefused& refused) {
      return replyRefused(response, refused.what());
    } catch (const std::filesystem::filesystem_error& refused) {
      return replyRefused(response, refused.what());
    }
    replyDone(camera, response, camera.record(count, mode, path, flags, *compression));
  });
}

void waitForFirstImage(CameraServer& server, const httplib::Request& request,
                       httplib::Response& response) {
  replyWait(server, request, response, &CameraControl::waitForFirstImage);
}

void waitForNewImage(CameraServer& server, const httplib::Request& request,
                     httplib::Response& response) {
  replyWait(server, request, response, &CameraControl::waitForNewImage);
}

void trigger(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  // Accepted or not, the trigger reached the camera.
  replyDone(server.camera(), response, server.camera().trigger().has_value());
}

}  // namespace endpoints
}  // namespace qorv
