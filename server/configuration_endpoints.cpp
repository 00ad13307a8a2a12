#include "server/configuration_endpoints.h"

#include "server/camera_server.h"
#include "server/request_conventions.h"

namespace qorv::endpoints {

void defaultConfiguration(CameraServer& server, const httplib::Request&,
                          httplib::Response& response) {
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    if (!camera.defaultConfiguration()) return replyCameraError(camera, response);
    replyValue(camera, response, camera.getConfiguration());
  });
}

}  // namespace qorv::endpoints
