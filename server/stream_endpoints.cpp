/*
 * Serves the two frame-stream routes. Each handler turns the query into a StreamRequest, reserves
 * a subscriber place, and only then hands the connection to FrameStreams through
 * HttpFrontEnd::takeOver. A failed check anywhere on that path throws a Refusal. The handler
 * catches it and answers with its status and a {"reason"} body, so a refused request never takes
 * the connection over.
 */
#include "server/stream_endpoints.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "json/configuration_json.h"
#include "server/camera_server.h"
#include "server/frame_streams.h"
#include "server/http_front_end.h"
#include "server/request_conventions.h"

namespace qorv {

namespace {

// The widest preview asked for: the widest sensor the service knows.
constexpr double kMaxPreviewWidth = 65535;

// A request the stream refuses before the upgrade, and why.
struct Refusal {
  // 400 for a bad request, 429 when every stream place is taken, 503 when the camera's image size
  // can't be read.
  int status;
  std::string reason;
};

void refuse(httplib::Response& response, const Refusal& refusal) {
  response.status = refusal.status;
  response.set_content(nlohmann::json{{"reason", refusal.reason}}.dump(), "application/json");
}

// Every malformed parameter is a refusal with its reason, unlike the other
// routes' 500: a stream's client is often a viewer typed by hand.
template <typename T>
std::optional<T> parameter(const httplib::Request& request, const std::string& name) {
  // Whatever std::exception the conversion throws becomes a 400 that names the parameter.
  try {
    return optionalQueryParam<T>(request, name);
  } catch (const std::exception&) {
    throw Refusal{400, "\"" + name + "\" is not a JSON value of its type"};
  }
}

// A whole number in [low, high], or nothing when absent.
std::optional<double> wholeNumber(const httplib::Request& request, const std::string& name,
                                  double low, double high) {
  const std::optional<double> value = parameter<double>(request, name);
  // NaN is refused too: both comparisons are false, but trunc(NaN) != NaN is true. Example:
  // maxWidth=1.5 fails the trunc test, 0 is below low, and 65536 is above high; the message shows
  // the bounds as whole numbers, "from 1 to 65535".
  if (value && (*value < low || *value > high || std::trunc(*value) != *value))
    throw Refusal{400, "\"" + name + "\" must be a whole number from " +
                           std::to_string(static_cast<int64_t>(low)) + " to " +
                           std::to_string(static_cast<int64_t>(high))};
  return value;
}

void checkCrop(CameraControl& camera, const Roi& crop) {
  const std::optional<Configuration> configuration = camera.getConfiguration();
  // An empty configuration means the image size is unknown, so the crop can't be checked at all.
  if (!configuration) throw Refusal{503, "the camera's image size is not known"};
  const Roi& image = configuration->roi;
  // Corners are one-based and inclusive. On a 2048 x 2048 image, {1, 1, 2048, 2048} passes, while
  // x0 = 0, x1 = 2049 or x0 > x1 is refused.
  if (crop.x0 < 1 || crop.y0 < 1 || crop.x0 > crop.x1 || crop.y0 > crop.y1 ||
      crop.x1 > image.width() || crop.y1 > image.height())
    throw Refusal{400, "\"crop\" is not inside the " + std::to_string(image.width()) + " x " +
                           std::to_string(image.height()) + " image"};
}

StreamRequest parseRequest(CameraControl& camera, const httplib::Request& request, bool mjpeg) {
  StreamRequest parsed;
  // The MJPEG route never reads "kind": it is always a preview. Elsewhere a missing "kind" means
  // raw, which keeps the StreamRequest's default kind.
  const std::string kind =
      mjpeg ? "preview" : parameter<std::string>(request, "kind").value_or("raw");
  if (kind == "preview") {
    parsed.kind = StreamRequest::Kind::kPreview;
  } else if (kind != "raw") {
    throw Refusal{400, "unknown \"kind\": " + kind + " (raw or preview)"};
  }
  const bool raw = parsed.kind == StreamRequest::Kind::kRaw;
  // A codec is only for raw streams, so even a known codec name is refused on a preview, with a
  // message that says a preview is JPEG.
  if (const auto codec = parameter<std::string>(request, "codec")) {
    const std::optional<Codec> named = codecNamed(*codec);
    if (!named || !raw)
      throw Refusal{400, "unknown \"codec\" for a " + kind + " stream: " + *codec +
                             (raw ? " (none, lz4, zstd or bslz4)" : " (a preview is JPEG)")};
    parsed.codec = *named;
  }
  // The crop is checked against the camera's configuration as it is when the request arrives.
  if (const auto crop = parameter<Roi>(request, "crop")) {
    if (!raw) throw Refusal{400, "\"crop\" is for raw streams"};
    checkCrop(camera, *crop);
    parsed.crop = crop;
  }
  // maxWidth and quality are range-checked the same way whatever the stream's kind.
  if (const auto maxWidth = wholeNumber(request, "maxWidth", 1, kMaxPreviewWidth))
    parsed.maxWidth = static_cast<size_t>(*maxWidth);
  if (const auto quality = wholeNumber(request, "quality", 1, 100))
    parsed.quality = static_cast<int>(*quality);
  if (const auto maxFps = parameter<double>(request, "maxFps")) {
    // !(x > 0) catches NaN as well as zero and negatives; isfinite catches +infinity.
    if (!(*maxFps > 0) || !std::isfinite(*maxFps)) throw Refusal{400, "\"maxFps\" must be above 0"};
    parsed.maxFps = maxFps;
  }
  return parsed;
}

bool isWebSocketHandshake(const httplib::Request& request) {
  std::string upgrade = request.get_header_value("Upgrade");
  // Casting to unsigned char keeps tolower defined for bytes above 127. The comparison ignores
  // case, so "WebSocket" matches.
  for (char& c : upgrade) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return upgrade == "websocket";
}

FrameStreams::Place admit(CameraServer& server) {
  FrameStreams::Place place = server.streams().admit();
  // An empty place means every subscriber slot is taken, so the request gets 429.
  if (!place)
    throw Refusal{kStatusTooManyRequests,
                  std::to_string(FrameStreams::kMaxSubscribers) + " streams already open"};
  return place;
}

}  // namespace

namespace endpoints {

void stream(CameraServer& server, const httplib::Request& request, httplib::Response& response) {
  try {
    // Checked before the parameters, so a plain GET is told about the missing handshake first.
    if (!isWebSocketHandshake(request))
      throw Refusal{400, "a WebSocket handshake (Upgrade: websocket) is expected"};
    const StreamRequest parsed = parseRequest(server.camera(), request, false);
    FrameStreams& streams = server.streams();
    HttpFrontEnd::takeOver(
        [&streams, place = admit(server), parsed](int socket, std::string received) {
          streams.startWebSocket(place, parsed, socket, std::move(received));
        });
  } catch (const Refusal& refusal) {
    refuse(response, refusal);
  }
}

void previewMjpeg(CameraServer& server, const httplib::Request& request,
                  httplib::Response& response) {
  try {
    // With mjpeg true the kind is preview, so "codec" and "crop" are refused here.
    const StreamRequest parsed = parseRequest(server.camera(), request, true);
    FrameStreams& streams = server.streams();
    HttpFrontEnd::takeOver(
        [&streams, place = admit(server), parsed](int socket, const std::string&) {
          streams.startMjpeg(place, parsed, socket);
        });
  } catch (const Refusal& refusal) {
    refuse(response, refusal);
  }
}

}  // namespace endpoints
}  // namespace qorv
