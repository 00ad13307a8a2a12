#include "server/image_endpoints.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "camera/image.h"
#include "server/camera_server.h"
#include "server/http_front_end.h"
#include "server/image_pool.h"
#include "server/reply_encoding.h"
#include "server/request_conventions.h"

namespace qorv {

namespace {

// Idle reply images kept with their buffers for the next request: as many as
// the HTTP front end has workers for the image routes, each of which may be
// sending one. With fewer, parallel fetches beyond that number each free
// their image and allocate and clear a fresh one (8 MiB for a full frame).
constexpr size_t kKeptReplyImages = HttpBounds{}.bulkWorkers;

// A reply's body is the raw samples whatever the format; of the conversion
// only the settings it leaves (reported in "convCtrl") are part of the reply.
constexpr Conversion kReplyConversion = Conversion::SettingsOnly;

// Empties the image list into the spares, buffers and all.
void retire(std::vector<Image>& images, ImageBatch& batch) {
  std::move(images.begin(), images.end(), std::back_inserter(batch.spares));
  images.clear();
}

// A refused batch keeps no memory: no list, no spares, no budget.
void giveBack(std::vector<Image>& images, ImageBatch& batch) {
  images.clear();
  images.shrink_to_fit();
  batch.spares.clear();
  batch.held.release();
}

ImagePool& replyImages() {
  static ImagePool pool(kKeptReplyImages);
  return pool;
}

// The bytes of a reply body and what keeps them alive until they are sent.
struct ImageBody {
  std::shared_ptr<const void> owner;
  std::span<const uint8_t> bytes;
};

// Makes the body from a view of the image: either by taking the image along,
// or by copying the view when the image stays with its owner.
using KeepBody = std::function<ImageBody(std::span<const uint8_t>)>;

KeepBody keepImage(std::shared_ptr<const Image> image) {
  return [image = std::move(image)](std::span<const uint8_t> view) {
    return ImageBody{image, view};
  };
}

// The samples the recorder lent stand for the image's view, which was left unfilled.
KeepBody keepLent(LentPixels lent) {
  return [lent = std::move(lent)](std::span<const uint8_t>) {
    return ImageBody{lent.owner, lent.bytes};
  };
}

ImageBody copyBody(std::span<const uint8_t> view) {
  auto copy = std::make_shared<const std::vector<uint8_t>>(view.begin(), view.end());
  return ImageBody{copy, *copy};
}

void setJsonHeader(httplib::Response& response, const char* name, const nlohmann::json& value) {
  response.set_header(name, value.dump());
}

Roi wholeImage(const Image& image) { return Roi{1, 1, image.width(), image.height()}; }

void setCropHeader(httplib::Response& response, const std::optional<Roi>& crop,
                   const Image& image) {
  setJsonHeader(response, "crop", crop.value_or(wholeImage(image)));
}

// The view the body is taken from: the compressed stream for CompressedMono8,
// otherwise the raw samples. Throws CameraException when it does not exist.
std::span<const uint8_t> bodyView(const Image& image, DataFormat format, RawFormat rawFormat) {
  if (format == DataFormat::CompressedMono8 || rawFormat == RawFormat::Byte)
    return image.raw8View();
  const std::span<const uint16_t> samples = image.raw16View();
  return {reinterpret_cast<const uint8_t*>(samples.data()), samples.size_bytes()};
}

// Samples in that view for an image whose own format is the requested one.
uint64_t bodySamples(const Image& image) {
  if (image.dataFormat() == DataFormat::CompressedMono8) return image.raw8View().size();
  return image.rawElementCount();
}

// Sends the bytes as they are, with their length: one write of the whole
// view, no copy on the way; or, when the client takes it, as zstd.
void setBody(const httplib::Request& request, httplib::Response& response, ImageBody body) {
  if (acceptsZstd(request)) {
    response.set_header("Content-Encoding", "zstd");
    response.set_content(zstdEncode(body.bytes), "application/octet-stream");
    return;
  }
  const size_t length = body.bytes.size();
  response.set_content_provider(
      length, "application/octet-stream",
      [body = std::move(body)](size_t offset, size_t count, httplib::DataSink& sink) {
        return sink.write(reinterpret_cast<const char*>(body.bytes.data()) + offset, count);
      });
}

// The image reply: the image's headers, then its body. `requested` is the
// format the client asked for. The raw format is the image's own: the
// camera's may have changed since the fetch. The queries after the fetch run
// beside other requests, a reopen included: a failure is the camera's, and
// answered as such.
void replyImage(CameraControl& camera, const httplib::Request& request, httplib::Response& response,
                const Image& image, DataFormat requested, bool withBlocks, const KeepBody& keep) {
  // Undefined left the choice to the camera; the image tells what it chose.
  const DataFormat format = requested == DataFormat::Undefined ? image.dataFormat() : requested;
  setJsonHeader(response, "format", image.dataFormat());
  const RawFormat rawFormat = image.rawFormat();
  setJsonHeader(response, "rawFormat", rawFormat);
  response.set_header("recorderImageNumber", std::to_string(image.recorderImageNumber()));
  const std::optional<int32_t> colorMode = camera.calculateColorMode(wholeImage(image));
  if (!colorMode) return replyCameraError(camera, response);
  response.set_header("colorMode", std::to_string(*colorMode));
  if (withBlocks && image.metadata() != nullptr)
    setJsonHeader(response, "metadata", *image.metadata());
  if (withBlocks && image.timestamp() != nullptr)
    setJsonHeader(response, "timestamp", *image.timestamp());
  if (rawFormat == RawFormat::Word && format != DataFormat::Mono16 &&
      format != DataFormat::CompressedMono8) {
    const std::optional<ConvertControl> control = camera.getConvertControl(format);
    if (!control) return replyCameraError(camera, response);
    setJsonHeader(response, "convCtrl", *control);
  }
  setBody(request, response, keep(bodyView(image, format, rawFormat)));
}

}  // namespace

namespace endpoints {

void image(CameraServer& server, const httplib::Request& request, httplib::Response& response) {
  if (!requireQueryParams(request, response, {"index", "format"})) return;
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const auto index = queryParam<uint32_t>(request, "index");
    const auto format = queryParam<DataFormat>(request, "format");
    const auto crop = optionalQueryParam<Roi>(request, "crop");
    const auto compression = optionalQueryParam<CompressionParameters>(request, "comp_params");
    const std::shared_ptr<Image> fetched = replyImages().acquire();
    // Raw samples of whole rows are sent from the recorder's own memory: no copy.
    LentPixels lent;
    const bool done =
        crop ? camera.image(*fetched, *crop, index, format, compression, kReplyConversion, &lent)
             : camera.image(*fetched, index, format, compression, kReplyConversion, &lent);
    setCropHeader(response, crop, *fetched);  // also on a refusal
    if (!done) return replyCameraError(camera, response);
    const KeepBody keep = lent.owner ? keepLent(std::move(lent)) : keepImage(fetched);
    replyImage(camera, request, response, *fetched, format, true, keep);
  });
}

void images(CameraServer& server, const httplib::Request& request, httplib::Response& response) {
  if (!requireQueryParams(request, response, {"start_index", "format"})) return;
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const auto startIndex = queryParam<uint32_t>(request, "start_index");
    const auto format = queryParam<DataFormat>(request, "format");
    CameraServer::LockedImageList list = server.lockImageList();
    retire(list.images, list.batch);  // also when what follows fails
    const auto crop = optionalQueryParam<Roi>(request, "crop");
    const auto compression = optionalQueryParam<CompressionParameters>(request, "comp_params");
    const bool done = crop ? camera.images(list.images, *crop, format, startIndex, compression,
                                           kReplyConversion, &list.batch)
                           : camera.images(list.images, format, startIndex, compression,
                                           kReplyConversion, &list.batch);
    if (!done) {
      // Images the camera made room for but never filled are no batch to serve.
      giveBack(list.images, list.batch);
      return replyCameraError(camera, response);
    }
    // What this batch did not take would otherwise stay allocated for good.
    list.batch.spares.clear();
    if (!crop && list.images.empty()) return replyStatus(response, kStatusInternalError);
    setJsonHeader(response, "crop", crop ? *crop : wholeImage(list.images.front()));
    response.set_header("count", std::to_string(list.images.size()));
  });
}

void getImageFromImages(CameraServer& server, const httplib::Request& request,
                        httplib::Response& response) {
  if (!requireQueryParams(request, response, {"index", "crop", "format"})) return;
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const auto index = queryParam<uint32_t>(request, "index");
    const auto format = queryParam<DataFormat>(request, "format");
    const auto crop = queryParam<Roi>(request, "crop");
    CameraServer::LockedImageList list = server.lockImageList();
    if (index >= list.images.size()) return replyStatus(response, kStatusBadRequest);
    const Image& stored = list.images[index];
    // The format first, so that the area is compared with the view the body
    // would be taken from (for CompressedMono8 the compressed stream).
    if (stored.dataFormat() != format || crop.width() * crop.height() != bodySamples(stored))
      return replyStatus(response, kStatusBadRequest);
    setCropHeader(response, crop, stored);
    // The image stays in the list: the body is a copy.
    replyImage(camera, request, response, stored, format, true, copyBody);
  });
}

void imageAverage(CameraServer& server, const httplib::Request& request,
                  httplib::Response& response) {
  if (!requireQueryParams(request, response, {"format"})) return;
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const auto format = queryParam<DataFormat>(request, "format");
    const std::shared_ptr<Image> averaged = replyImages().acquire();
    const auto crop = optionalQueryParam<Roi>(request, "crop");
    const bool done = crop ? camera.imageAverage(*averaged, *crop, format, kReplyConversion)
                           : camera.imageAverage(*averaged, format, kReplyConversion);
    if (!done) return replyCameraError(camera, response);
    setCropHeader(response, crop, *averaged);
    replyImage(camera, request, response, *averaged, format, false, keepImage(averaged));
  });
}

}  // namespace endpoints
}  // namespace qorv
