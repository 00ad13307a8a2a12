#include "server/hardware_endpoints.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <vector>

#include "server/camera_server.h"
#include "server/request_conventions.h"

namespace qorv::endpoints {

namespace {

// Checked body setter: 400 without a camera call unless the body is an object
// holding every member; otherwise `call` converts the members and calls the
// camera. Malformed JSON and failed conversions give 500.
template <typename Call>
void checkedBodySetter(const httplib::Request& request, httplib::Response& response,
                       std::initializer_list<const char*> members, Call&& call) {
  catchAll(response, [&] {
    const nlohmann::json body = parseBody(request);
    if (!hasMembers(body, members)) return replyStatus(response, kStatusBadRequest);
    call(body);
  });
}

}  // namespace

void configureHWIO_1_exposureTrigger(CameraServer& server, const httplib::Request& request,
                                     httplib::Response& response) {
  CameraControl& camera = server.camera();
  checkedBodySetter(request, response, {"on", "polarity"}, [&](const nlohmann::json& body) {
    const auto on = member<bool>(body, "on");
    const auto polarity = member<EdgePolarity>(body, "polarity");
    replyDone(camera, response, camera.configureHWIO_1_exposureTrigger(on, polarity));
  });
}

void configureHWIO_2_acquireEnable(CameraServer& server, const httplib::Request& request,
                                   httplib::Response& response) {
  CameraControl& camera = server.camera();
  checkedBodySetter(request, response, {"on", "polarity"}, [&](const nlohmann::json& body) {
    const auto on = member<bool>(body, "on");
    const auto polarity = member<LevelPolarity>(body, "polarity");
    replyDone(camera, response, camera.configureHWIO_2_acquireEnable(on, polarity));
  });
}

void configureHWIO_3_statusBusy(CameraServer& server, const httplib::Request& request,
                                httplib::Response& response) {
  CameraControl& camera = server.camera();
  checkedBodySetter(request, response, {"on", "polarity", "signal_type"},
                    [&](const nlohmann::json& body) {
                      const auto on = member<bool>(body, "on");
                      const auto polarity = member<LevelPolarity>(body, "polarity");
                      const auto type = member<BusySignalType>(body, "signal_type");
                      replyMember(camera, response, "result",
                                  camera.configureHWIO_3_statusBusy(on, polarity, type));
                    });
}

void configureHWIO_4_statusExpos(CameraServer& server, const httplib::Request& request,
                                 httplib::Response& response) {
  CameraControl& camera = server.camera();
  checkedBodySetter(request, response, {"on", "polarity", "signal_type", "signal_timing"},
                    [&](const nlohmann::json& body) {
                      const auto on = member<bool>(body, "on");
                      const auto polarity = member<LevelPolarity>(body, "polarity");
                      const auto type = member<ExposSignalType>(body, "signal_type");
                      const auto timing = member<SignalTiming>(body, "signal_timing");
                      replyMember(camera, response, "result",
                                  camera.configureHWIO_4_statusExpos(on, polarity, type, timing));
                    });
}

void switchToCamRam(CameraServer& server, const httplib::Request& request,
                    httplib::Response& response) {
  CameraControl& camera = server.camera();
  catchAll(response, [&] {
    const std::optional<uint16_t> segment = optionalQueryParam<uint16_t>(request, "segment");
    replyDone(camera, response,
              segment ? camera.switchToCamRam(*segment) : camera.switchToCamRam());
  });
}

void getCamRamSegment(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  replyValue(server.camera(), response, server.camera().getCamRamSegment());
}

void getCamRamMaxImages(CameraServer& server, const httplib::Request&,
                        httplib::Response& response) {
  replyValue(server.camera(), response, server.camera().getCamRamMaxImages());
}

void getCamRamNumImages(CameraServer& server, const httplib::Request&,
                        httplib::Response& response) {
  replyValue(server.camera(), response, server.camera().getCamRamNumImages());
}

void setCamRamAllocation(CameraServer& server, const httplib::Request& request,
                         httplib::Response& response) {
  CameraControl& camera = server.camera();
  checkedBodySetter(request, response, {"percents"}, [&](const nlohmann::json& body) {
    const nlohmann::json& list = body.at("percents");
    if (!list.is_array()) throw std::invalid_argument("percents is not an array");
    std::vector<uint32_t> percents;
    for (const nlohmann::json& entry : list) percents.push_back(convertJson<uint32_t>(entry));
    replyDone(camera, response, camera.setCamRamAllocation(percents));
  });
}

void getCamRamAllocation(CameraServer& server, const httplib::Request&,
                         httplib::Response& response) {
  CameraControl& camera = server.camera();
  catchAll(response, [&] { replyValue(camera, response, camera.getCamRamAllocation()); });
}

}  // namespace qorv::endpoints
