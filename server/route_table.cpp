#include "server/route_table.h"

#include "server/camera_server.h"
#include "server/configuration_endpoints.h"
#include "server/conversion_endpoints.h"
#include "server/hardware_endpoints.h"
#include "server/identity_endpoints.h"
#include "server/image_endpoints.h"
#include "server/recording_endpoints.h"
#include "server/static_assets.h"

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
    {Method::kPost, "/v1/uploadLut", endpoints::uploadLut},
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
    {Method::kPost, "/v1/record", endpoints::record},
    {Method::kPost, "/v1/stop", endpoints::stop},
    {Method::kPost, "/v1/waitForFirstImage", endpoints::waitForFirstImage},
    {Method::kPost, "/v1/waitForNewImage", endpoints::waitForNewImage},
    {Method::kGet, "/v1/getRecordedImageCount", endpoints::getRecordedImageCount},
    {Method::kGet, "/v1/getRecorderBufferSize", endpoints::getRecorderBufferSize},
    {Method::kPost, "/v1/trigger", endpoints::trigger},
    {Method::kPost, "/v1/autoExposureOn", endpoints::autoExposureOn},
    {Method::kPost, "/v1/autoExposureOff", endpoints::autoExposureOff},
    {Method::kPut, "/v1/configureAutoExposure", endpoints::configureAutoExposure},
    {Method::kGet, "/v1/getConvertControl", endpoints::getConvertControl},
    {Method::kPut, "/v1/setConvertControl", endpoints::setConvertControl},
    {Method::kPut, "/v1/configureHWIO_1_exposureTrigger",
     endpoints::configureHWIO_1_exposureTrigger},
    {Method::kPut, "/v1/configureHWIO_2_acquireEnable", endpoints::configureHWIO_2_acquireEnable},
    {Method::kPut, "/v1/configureHWIO_3_statusBusy", endpoints::configureHWIO_3_statusBusy},
    {Method::kPut, "/v1/configureHWIO_4_statusExpos", endpoints::configureHWIO_4_statusExpos},
    {Method::kPost, "/v1/loadLut", endpoints::loadLut},
    {Method::kPost, "/v1/adaptWhiteBalance", endpoints::adaptWhiteBalance},
    {Method::kGet, "/v1/image", endpoints::image},
    {Method::kGet, "/v1/images", endpoints::images},
    {Method::kGet, "/v1/getImageFromImages", endpoints::getImageFromImages},
    {Method::kGet, "/v1/imageAverage", endpoints::imageAverage},
    {Method::kGet, "/v1/hasRam", endpoints::hasRam},
    {Method::kPost, "/v1/switchToCamRam", endpoints::switchToCamRam},
    {Method::kGet, "/v1/getCamRamSegment", endpoints::getCamRamSegment},
    {Method::kGet, "/v1/getCamRamMaxImages", endpoints::getCamRamMaxImages},
    {Method::kGet, "/v1/getCamRamNumImages", endpoints::getCamRamNumImages},
    {Method::kPut, "/v1/setCamRamAllocation", endpoints::setCamRamAllocation},
    {Method::kGet, "/v1/getCamRamAllocation", endpoints::getCamRamAllocation},
    {Method::kGet, "/v1/getSensorInfo", endpoints::getSensorInfo},
    {Method::kGet, "/v1/getQORVDescription", endpoints::getQORVDescription},
    // The browser page: one row per file of server/web/.
    {Method::kGet, "/", endpoints::staticAsset},
    {Method::kGet, "/ui/app.js", endpoints::staticAsset},
    {Method::kGet, "/ui/camera_api.js", endpoints::staticAsset},
    {Method::kGet, "/ui/live_view.js", endpoints::staticAsset},
    {Method::kGet, "/ui/render_worker.js", endpoints::staticAsset},
    {Method::kGet, "/ui/style.css", endpoints::staticAsset},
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
