/*
 * Handles the request that switches the camera to reading back its own image memory, at the
 * segment given by an optional "segment" query parameter.
 */
#include "server/hardware_endpoints.h"

#include <cstdint>
#include <optional>

#include "server/camera_server.h"
#include "server/request_conventions.h"

namespace qorv::endpoints {

void switchToCamRam(CameraServer& server, const httplib::Request& request,
                    httplib::Response& response) {
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const std::optional<uint16_t> segment = optionalQueryParam<uint16_t>(request, "segment");
    // Without a "segment" parameter, the camera's own no-argument switch is called instead.
    replyDone(camera, response,
              segment ? camera.switchToCamRam(*segment) : camera.switchToCamRam());
  });
}

}  // namespace qorv::endpoints
