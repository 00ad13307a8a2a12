#include "server/route_table.h"

#include "server/camera_server.h"
#include "server/configuration_endpoints.h"
#include "server/identity_endpoints.h"

namespace qorv {

namespace {

void info(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  server.info(response);
}

void heartbeat(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  server.heartbeat(response);
}

void setFree(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  server.setFree(response);
}

// One row per route, in registration order. A new endpoint adds its row at
// its place in this order.
constexpr Route kRoutes[] = {
    {Method::kGet, "/v1/info", info},
    {Method::kPost, "/v1/heartbeat", heartbeat},
    {Method::kPost, "/v1/setFree", setFree},
    {Method::kGet, "/v1/getName", endpoints::getName},
    {Method::kGet, "/v1/getRawFormat", endpoints::getRawFormat},
    {Method::kGet, "/v1/getSerial", endpoints::getSerial},
    {Method::kGet, "/v1/getInterface", endpoints::getInterface},
    {Method::kGet, "/v1/isRecording", endpoints::isRecording},
    {Method::kGet, "/v1/isColored", endpoints::isColored},
    {Method::kGet, "/v1/getDescription", endpoints::getDescription},
    {Method::kPut, "/v1/defaultConfiguration", endpoints::defaultConfiguration},
    {Method::kGet, "/v1/getConfiguration", endpoints::getConfiguration},
    {Method::kPut, "/v1/setConfiguration", endpoints::setConfiguration},
    {Method::kGet, "/v1/getExposureTime", endpoints::getExposureTime},
    {Method::kPut, "/v1/setExposureTime", endpoints::setExposureTime},
    {Method::kGet, "/v1/getDelayTime", endpoints::getDelayTime},
    {Method::kPut, "/v1/setDelayTime", endpoints::setDelayTime},
    {Method::kPost, "/v1/autoExposureOn", endpoints::autoExposureOn},
    {Method::kPost, "/v1/autoExposureOff", endpoints::autoExposureOff},
    {Method::kPut, "/v1/configureAutoExposure", endpoints::configureAutoExposure},
    {Method::kGet, "/v1/hasRam", endpoints::hasRam},
    {Method::kGet, "/v1/getSensorInfo", endpoints::getSensorInfo},
    {Method::kGet, "/v1/getQORVDescription", endpoints::getQORVDescription},
};

}  // namespace

std::span<const Route> routeTable() { return kRoutes; }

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
