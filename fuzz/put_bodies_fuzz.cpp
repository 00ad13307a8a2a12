// The bodies of every PUT route, handed to the route's real handler on
// simulated cameras (no socket: the handler is called as the HTTP library would
// call it). The first byte picks the route and the camera, the rest is the
// body. Whatever the body, the reply is one of the statuses the handlers
// answer, a camera error carries its error record, and nothing crashes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control/camera_control.h"
#include "discovery/dispatcher.h"
#include "platform/sim/sim_control.h"
#include "platform/tq5_cam.h"
#include "server/camera_server.h"
#include "server/route_table.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

struct Cameras {
  Cameras() {
    qorv::platform::sim::attachCameras({"mono16", "color", "camram"});
    tq5_startup();
    for (uint16_t port = 8080; port < 8083; ++port) {
      controls.push_back(
          std::make_unique<qorv::CameraControl>(kAnyInterface, qorv::kAnyCameraNumber));
      servers.push_back(std::make_unique<qorv::CameraServer>(
          *controls.back(), dispatcher, "127.0.0.1", "0.0.0.0", port, qorv::AccessSettings{}));
    }
    for (const qorv::Route& route : qorv::routeTable()) {
      if (route.method == qorv::Method::kPut) putRoutes.push_back(&route);
    }
  }

  // Never started: only its registry is used.
  qorv::Dispatcher dispatcher{0};
  std::vector<std::unique_ptr<qorv::CameraControl>> controls;
  std::vector<std::unique_ptr<qorv::CameraServer>> servers;
  std::vector<const qorv::Route*> putRoutes;
};

void checkReply(const httplib::Response& response) {
  // A handler that leaves the status unset is answered 200 by the HTTP library.
  switch (response.status == -1 ? 200 : response.status) {
    case 200:
      if (!response.body.empty()) check(nlohmann::json::accept(response.body));
      return;
    case 400:
    case 404:
    case 500:
      check(response.body.empty());
      return;
    case 503: {
      const nlohmann::json error = nlohmann::json::parse(response.body);
      check(error.size() == 2 && error.at("code").is_number_integer() &&
            error.at("where").is_string());
      return;
    }
    default:
      check(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Cameras cameras;
  if (size == 0) return -1;
  const size_t routes = cameras.putRoutes.size();
  const qorv::Route& route = *cameras.putRoutes[data[0] % routes];
  qorv::CameraServer& server = *cameras.servers[data[0] / routes % cameras.servers.size()];

  httplib::Request request;
  request.method = "PUT";
  request.path = route.path;
  request.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  httplib::Response response;
  route.handler(server, request, response);
  checkReply(response);
  return 0;
}
