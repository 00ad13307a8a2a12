/*
 * Both handlers reach the camera through the server and do their work inside catchAll, so an error
 * thrown while parsing or calling still gets an answer; each replies with the camera's value or
 * its error.
 */
#include "server/configuration_endpoints.h"

#include "json/feature_json.h"
#include "server/camera_server.h"
#include "server/request_conventions.h"

namespace qorv::endpoints {

void defaultConfiguration(CameraServer& server, const httplib::Request&,
                          httplib::Response& response) {
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    // A failed restore answers the camera's error and never reads back the configuration.
    if (!camera.defaultConfiguration()) return replyCameraError(camera, response);
    replyValue(camera, response, camera.getConfiguration());
  });
}

void getFeature(CameraServer& server, const httplib::Request& request,
                httplib::Response& response) {
  CameraControl& camera = server.camera();
  if (!requireQueryParams(request, response, {"name"})) return;
  catchAll(response, [&] {
    replyValue(camera, response, camera.getFeature(queryParam<std::string>(request, "name")));
  });
}

}  // namespace qorv::endpoints
