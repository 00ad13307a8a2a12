/*
 * HTTP handlers for the camera's conversion settings, its look-up tables and white balance.
 * Required query parameters are checked before catchAll, so a missing one is answered before any
 * parsing or camera call. A LUT named by a client is resolved by existingLutFile and reaches the
 * camera only as the path that call found. Uploads are written by storeLutFile, and each of its
 * outcomes maps to a status.
 */
#include "server/conversion_endpoints.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/console.h"
#include "server/camera_server.h"
#include "server/lut_directory.h"
#include "server/request_conventions.h"

namespace qorv::endpoints {

namespace {

// The image index that asks for the newest image.
constexpr uint32_t kNewestImage = 0xFFFFFFFF;
// 413 answers an upload over the LUT quota; 507 answers one that would reach the disk's free-space
// reserve.
constexpr int kStatusPayloadTooLarge = 413;
constexpr int kStatusInsufficientStorage = 507;

// An upload the service will not store: the status and the reason, which the
// console shows too.
void replyRefused(httplib::Response& response, int status, const std::string& reason) {
  // The reason is logged before it is sent, so the console holds the same text as the JSON "error"
  // member.
  console::out("Upload refused (" + std::to_string(status) + "): " + reason + "\n");
  response.status = status;
  response.set_content(nlohmann::json{{"error", reason}}.dump(), "application/json");
}

}  // namespace

void getConvertControl(CameraServer& server, const httplib::Request& request,
                       httplib::Response& response) {
  if (!requireQueryParams(request, response, {"format"})) return;
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const auto format = queryParam<DataFormat>(request, "format");
    replyValue(camera, response, camera.getConvertControl(format));
  });
}

void setConvertControl(CameraServer& server, const httplib::Request& request,
                       httplib::Response& response) {
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const nlohmann::json body = parseBody(request);
    // Both members must be present, or the reply is 400 before either is converted.
    if (!hasMembers(body, {"format", "convert"})) return replyStatus(response, kStatusBadRequest);
    const auto format = member<DataFormat>(body, "format");
    auto control = member<ConvertControl>(body, "convert");
    // Only a pseudo-color control carries a LUT file; an empty path is passed to the camera
    // unchanged.
    auto* pseudo = std::get_if<ConvertControlPseudoColor>(&control);
    if (pseudo && !pseudo->lut_file.empty()) {
      const std::optional<std::filesystem::path> file = existingLutFile(pseudo->lut_file.string());
      // An unknown file answers 404 and leaves the camera's setting as it was.
      if (!file) return replyStatus(response, kStatusNotFound);
      pseudo->lut_file = *file;
    }
    replyDone(camera, response, camera.setConvertControl(format, control));
  });
}

void uploadLut(CameraServer&, const httplib::Request& request, httplib::Response& response) {
  catchAll(response, [&] {
    // Parts of one name keep the order of the form: the first is the first of
    // its range.
    const auto [part, end] = request.files.equal_range("lut");
    // The reply is 400 when the request is not multipart, has no "lut" part, or that part is
    // empty; later "lut" parts are ignored.
    if (!request.is_multipart_form_data() || part == end || part->second.content.empty())
      return replyStatus(response, kStatusBadRequest);
    // The stored name comes from storedLutName, not straight from the client's filename.
    const std::string name = storedLutName(part->second.filename);
    // Serialised first: a name that is not UTF-8 fails here, before anything
    // is written.
    const std::string reply = nlohmann::json{{"saved", name}}.dump();
    switch (storeLutFile(name, part->second.content)) {
      case LutStored::Stored:
        return response.set_content(reply, "application/json");
      case LutStored::OverQuota:
        return replyRefused(response, kStatusPayloadTooLarge,
                            "the look-up tables would take more than " +
                                std::to_string(kLutQuotaBytes >> 20) + " MiB");
      case LutStored::NoSpace:
        return replyRefused(response, kStatusInsufficientStorage,
                            "the disk would fall into the free-space reserve of records");
      case LutStored::Failed:
        // A failed store answers 500 with no console line, unlike the two refusals.
        return replyStatus(response, kStatusInternalError);
    }
  });
}

void loadLut(CameraServer& server, const httplib::Request& request, httplib::Response& response) {
  if (!requireQueryParams(request, response, {"format", "lutFile"})) return;
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const auto format = queryParam<DataFormat>(request, "format");
    const auto lutFile = queryParam<std::string>(request, "lutFile");
    const std::optional<std::filesystem::path> file = existingLutFile(lutFile);
    if (!file) return replyStatus(response, kStatusNotFound);
    replyDone(camera, response, camera.loadLut(format, *file));
  });
}

void adaptWhiteBalance(CameraServer& server, const httplib::Request& request,
                       httplib::Response& response) {
  if (!requireQueryParams(request, response, {"format"})) return;
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const auto format = queryParam<DataFormat>(request, "format");
    const std::optional<uint64_t> recorded = camera.getRecordedImageCount();
    // An unknown or zero count of recorded images answers 400, so there is never a request for a
    // newest image that does not exist.
    if (!recorded || *recorded == 0) return replyStatus(response, kStatusBadRequest);
    Image image;
    // The newest image, converted to the requested format, is the one the white balance adapts to.
    if (!camera.image(image, kNewestImage, format, std::nullopt))
      return replyCameraError(camera, response);
    const std::optional<Roi> crop = optionalQueryParam<Roi>(request, "crop");
    // Without a crop, the whole image is used.
    replyDone(camera, response,
              crop ? camera.adaptWhiteBalance(image, *crop) : camera.adaptWhiteBalance(image));
  });
}

}  // namespace qorv::endpoints
