#include "server/route_table.h"

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>

#include "json/description_json.h"
#include "json/feature_json.h"
#include "json/statistics_json.h"
#include "server/camera_server.h"
#include "server/configuration_endpoints.h"
#include "server/conversion_endpoints.h"
#include "server/hardware_endpoints.h"
#include "server/image_endpoints.h"
#include "server/recording_endpoints.h"
#include "server/request_conventions.h"
#include "server/static_assets.h"
#include "server/stream_endpoints.h"

namespace qorv {

namespace {

// A JSON member name as a template argument, so that the handler of a row is
// a plain function of its own.
template <size_t N>
struct JsonKey {
  // Implicit: rows name their keys as string literals.
  constexpr JsonKey(const char (&text)[N]) { std::copy_n(text, N, name); }
  char name[N];
};

// Getters and actions have no catch-all: a value that cannot be serialised (a
// name that is not UTF-8) escapes to the HTTP library, which answers 500.

template <auto get>
void answerValue(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  CameraControl& camera = server.camera();
  replyValue(camera, response, (camera.*get)());
}

template <auto get, JsonKey key>
void answerMember(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  CameraControl& camera = server.camera();
  replyMember(camera, response, key.name, (camera.*get)());
}

template <auto act>
void answerAction(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  CameraControl& camera = server.camera();
  replyDone(camera, response, (camera.*act)());
}

// Calls the operation with the body members `keys`, converted to its parameter
// types in order; without keys, with the whole body as its one argument.
template <JsonKey... keys, typename Result, typename... Params>
Result callWithBody(CameraControl& camera, Result (CameraControl::*operation)(Params...),
                    const nlohmann::json& body) {
  if constexpr (sizeof...(keys) == 0) {
    static_assert(sizeof...(Params) == 1, "a setter without keys takes the whole body");
    return (camera.*operation)(convertJson<std::remove_cvref_t<Params>>(body)...);
  } else {
    static_assert(sizeof...(keys) == sizeof...(Params), "one key per parameter");
    return (camera.*operation)(member<std::remove_cvref_t<Params>>(body, keys.name)...);
  }
}

// A setter's operation either succeeds or answers a value, replied as
// {"result": value}.
void replySet(CameraControl& camera, httplib::Response& response, bool succeeded) {
  replyDone(camera, response, succeeded);
}

template <typename T>
void replySet(CameraControl& camera, httplib::Response& response, const std::optional<T>& result) {
  replyMember(camera, response, "result", result);
}

// Malformed JSON and failed conversions give 500. `checked`: 400 without a
// camera call unless the body is an object holding every key; unchecked, a
// missing member is malformed input.
template <bool checked, auto set, JsonKey... keys>
void answerSetter(CameraServer& server, const httplib::Request& request,
                  httplib::Response& response) {
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const nlohmann::json body = parseBody(request);
    if constexpr (checked) {
      if (!hasMembers(body, {keys.name...})) return replyStatus(response, kStatusBadRequest);
    }
    replySet(camera, response, callWithBody<keys...>(camera, set, body));
  });
}

template <void (CameraServer::*own)(httplib::Response&)>
void answerServer(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  (server.*own)(response);
}

// The rows built from a camera control operation (see RouteKind):
//   getter<&CameraControl::getName>(path)                      "sim-color"
//   getter<&CameraControl::getDelayTime, "delay_s">(path)      {"delay_s":0.0}
//   setter<&CameraControl::setDelayTime, "delay_s">(path)      body {"delay_s":0}
//   setter<&CameraControl::setConfiguration>(path)             the body is the argument
//   checkedSetter<...>(path)                                   as setter, but 400 unless
//                                                              the body has every key
//   action<&CameraControl::stop>(path)

template <auto get>
constexpr Route getter(const char* path) {
  return {Method::kGet, path, answerValue<get>, RouteKind::kGetter};
}

// The value as the one member `key` of an object.
template <auto get, JsonKey key>
constexpr Route getter(const char* path) {
  return {Method::kGet, path, answerMember<get, key>, RouteKind::kGetter};
}

template <auto set, JsonKey... keys>
constexpr Route setter(const char* path) {
  return {Method::kPut, path, answerSetter<false, set, keys...>, RouteKind::kSetter};
}

template <auto set, JsonKey... keys>
constexpr Route checkedSetter(const char* path) {
  return {Method::kPut, path, answerSetter<true, set, keys...>, RouteKind::kSetter};
}

template <auto act>
constexpr Route action(const char* path) {
  return {Method::kPost, path, answerAction<act>, RouteKind::kAction};
}

constexpr Route control(Route route) {
  route.lane = Lane::kControl;
  return route;
}

constexpr Route bulk(Route route) {
  route.lane = Lane::kBulk;
  return route;
}

// One row per route, in registration order. A new endpoint adds its row at
// its place in this order.
constexpr Route kRoutes[] = {
    control({Method::kGet, "/v1/info", answerServer<&CameraServer::info>}),
    control({Method::kPost, "/v1/heartbeat", answerServer<&CameraServer::heartbeat>}),
    control({Method::kPost, "/v1/setFree", answerServer<&CameraServer::setFree>}),
    {Method::kPost, "/v1/streamTicket", answerServer<&CameraServer::streamTicket>},
    // Monitoring: cheap and lock-free, so it may take the workers kept for control.
    control({Method::kGet, "/metrics", answerServer<&CameraServer::metrics>}),
    {Method::kPost, "/v1/uploadLut", endpoints::uploadLut},
    getter<&CameraControl::getName>("/v1/getName"),
    getter<&CameraControl::getRawFormat>("/v1/getRawFormat"),
    getter<&CameraControl::getSerial>("/v1/getSerial"),
    getter<&CameraControl::getInterface>("/v1/getInterface"),
    control(getter<&CameraControl::isRecording>("/v1/isRecording")),
    getter<&CameraControl::isColored>("/v1/isColored"),
    getter<&CameraControl::getDescription>("/v1/getDescription"),
    {Method::kPut, "/v1/defaultConfiguration", endpoints::defaultConfiguration},
    getter<&CameraControl::getConfiguration>("/v1/getConfiguration"),
    setter<&CameraControl::setConfiguration>("/v1/setConfiguration"),
    getter<&CameraControl::getExposureTime, "exposure_s">("/v1/getExposureTime"),
    setter<&CameraControl::setExposureTime, "exposure_s">("/v1/setExposureTime"),
    getter<&CameraControl::getDelayTime, "delay_s">("/v1/getDelayTime"),
    setter<&CameraControl::setDelayTime, "delay_s">("/v1/setDelayTime"),
    getter<&CameraControl::getGain, "gain">("/v1/getGain"),
    setter<&CameraControl::setGain, "gain">("/v1/setGain"),
    getter<&CameraControl::getFeatures>("/v1/getFeatures"),
    {Method::kGet, "/v1/getFeature", endpoints::getFeature},
    checkedSetter<&CameraControl::setFeature, "name", "value">("/v1/setFeature"),
    {Method::kPost, "/v1/record", endpoints::record},
    control(action<&CameraControl::stop>("/v1/stop")),
    {Method::kPost, "/v1/waitForFirstImage", endpoints::waitForFirstImage},
    {Method::kPost, "/v1/waitForNewImage", endpoints::waitForNewImage},
    getter<&CameraControl::getRecordedImageCount, "recorded">("/v1/getRecordedImageCount"),
    getter<&CameraControl::getRecorderBufferSize, "buffSize">("/v1/getRecorderBufferSize"),
    getter<&CameraControl::getStatistics>("/v1/getStatistics"),
    control({Method::kPost, "/v1/trigger", endpoints::trigger}),
    action<&CameraControl::autoExposureOn>("/v1/autoExposureOn"),
    action<&CameraControl::autoExposureOff>("/v1/autoExposureOff"),
    setter<&CameraControl::configureAutoExposure, "region", "min_exposure_s", "max_exposure_s">(
        "/v1/configureAutoExposure"),
    {Method::kGet, "/v1/getConvertControl", endpoints::getConvertControl},
    {Method::kPut, "/v1/setConvertControl", endpoints::setConvertControl},
    checkedSetter<&CameraControl::configureHWIO_1_exposureTrigger, "on", "polarity">(
        "/v1/configureHWIO_1_exposureTrigger"),
    checkedSetter<&CameraControl::configureHWIO_2_acquireEnable, "on", "polarity">(
        "/v1/configureHWIO_2_acquireEnable"),
    checkedSetter<&CameraControl::configureHWIO_3_statusBusy, "on", "polarity", "signal_type">(
        "/v1/configureHWIO_3_statusBusy"),
    checkedSetter<&CameraControl::configureHWIO_4_statusExpos, "on", "polarity", "signal_type",
                  "signal_timing">("/v1/configureHWIO_4_statusExpos"),
    {Method::kPost, "/v1/loadLut", endpoints::loadLut},
    {Method::kPost, "/v1/adaptWhiteBalance", endpoints::adaptWhiteBalance},
    bulk({Method::kGet, "/v1/image", endpoints::image}),
    bulk({Method::kGet, "/v1/images", endpoints::images}),
    bulk({Method::kGet, "/v1/getImageFromImages", endpoints::getImageFromImages}),
    bulk({Method::kGet, "/v1/imageAverage", endpoints::imageAverage}),
    {Method::kGet, "/v1/stream", endpoints::stream, RouteKind::kStream},
    {Method::kGet, "/v1/preview.mjpeg", endpoints::previewMjpeg, RouteKind::kStream},
    getter<&CameraControl::hasRam>("/v1/hasRam"),
    {Method::kPost, "/v1/switchToCamRam", endpoints::switchToCamRam},
    getter<&CameraControl::getCamRamSegment>("/v1/getCamRamSegment"),
    getter<&CameraControl::getCamRamMaxImages>("/v1/getCamRamMaxImages"),
    getter<&CameraControl::getCamRamNumImages>("/v1/getCamRamNumImages"),
    checkedSetter<&CameraControl::setCamRamAllocation, "percents">("/v1/setCamRamAllocation"),
    getter<&CameraControl::getCamRamAllocation>("/v1/getCamRamAllocation"),
    getter<&CameraControl::getSensorInfo>("/v1/getSensorInfo"),
    getter<&CameraControl::getQORVDescription>("/v1/getQORVDescription"),
    // The browser page: one row per file of server/web/.
    {Method::kGet, "/", endpoints::staticAsset},
    {Method::kGet, "/ui/app.js", endpoints::staticAsset},
    {Method::kGet, "/ui/camera_api.js", endpoints::staticAsset},
    {Method::kGet, "/ui/live_view.js", endpoints::staticAsset},
    {Method::kGet, "/ui/render_worker.js", endpoints::staticAsset},
    {Method::kGet, "/ui/style.css", endpoints::staticAsset},
};

}  // namespace

const char* methodName(Method method) {
  switch (method) {
    case Method::kGet:
      return "GET";
    case Method::kPost:
      return "POST";
    case Method::kPut:
      return "PUT";
  }
  return "?";
}

std::span<const Route> routeTable() { return kRoutes; }

std::vector<std::string> routePaths(Lane lane) {
  std::vector<std::string> paths;
  for (const Route& route : kRoutes) {
    if (route.lane == lane) paths.emplace_back(route.path);
  }
  return paths;
}

void registerRoutes(httplib::Server& http, CameraServer& server) {
  for (const Route& route : kRoutes) {
    auto bound = [&server, handler = route.handler](const httplib::Request& request,
                                                    httplib::Response& response) {
      handler(server, request, response);
    };
    switch (route.method) {
      case Method::kGet:
        http.Get(route.path, bound);
        break;
      case Method::kPost:
        http.Post(route.path, bound);
        break;
      case Method::kPut:
        http.Put(route.path, bound);
        break;
    }
  }
}

}  // namespace qorv
