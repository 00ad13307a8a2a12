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

void getConfiguration(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  replyValue(server.camera(), response, server.camera().getConfiguration());
}

void setConfiguration(CameraServer& server, const httplib::Request& request,
                      httplib::Response& response) {
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const auto config = convertJson<Configuration>(parseBody(request));
    replyDone(camera, response, camera.setConfiguration(config));
  });
}

void getExposureTime(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  replyMember(server.camera(), response, "exposure_s", server.camera().getExposureTime());
}

void setExposureTime(CameraServer& server, const httplib::Request& request,
                     httplib::Response& response) {
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const nlohmann::json body = parseBody(request);
    replyDone(camera, response, camera.setExposureTime(member<double>(body, "exposure_s")));
  });
}

void getDelayTime(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  replyMember(server.camera(), response, "delay_s", server.camera().getDelayTime());
}

void setDelayTime(CameraServer& server, const httplib::Request& request,
                  httplib::Response& response) {
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const nlohmann::json body = parseBody(request);
    replyDone(camera, response, camera.setDelayTime(member<double>(body, "delay_s")));
  });
}

void autoExposureOn(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  replyDone(server.camera(), response, server.camera().autoExposureOn());
}

void autoExposureOff(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  replyDone(server.camera(), response, server.camera().autoExposureOff());
}

void configureAutoExposure(CameraServer& server, const httplib::Request& request,
                           httplib::Response& response) {
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const nlohmann::json body = parseBody(request);
    const auto region = member<AutoExposureRegion>(body, "region");
    const auto minimum = member<double>(body, "min_exposure_s");
    const auto maximum = member<double>(body, "max_exposure_s");
    replyDone(camera, response, camera.configureAutoExposure(region, minimum, maximum));
  });
}

}  // namespace qorv::endpoints
