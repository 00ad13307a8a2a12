/*
 * HTTP handlers for the camera's identity and capability queries, one per camera control getter.
 * Each calls the getter of its own name on the server's camera and hands the result, with the
 * camera, to replyValue, which writes the JSON reply or the camera error.
 */
#include "server/identity_endpoints.h"

#include "json/description_json.h"
#include "server/camera_server.h"
#include "server/request_conventions.h"

namespace qorv::endpoints {

// No catch-all here: a value that cannot be serialised (a name that is not
// UTF-8) escapes to the HTTP library, which answers 500.

void getName(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  // The request is never read, so any query or body sent to the route is ignored and every call
  // gets the same kind of answer.
  replyValue(server.camera(), response, server.camera().getName());
}

void getRawFormat(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  replyValue(server.camera(), response, server.camera().getRawFormat());
}

void getSerial(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  replyValue(server.camera(), response, server.camera().getSerial());
}

void getInterface(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  replyValue(server.camera(), response, server.camera().getInterface());
}

void isRecording(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  replyValue(server.camera(), response, server.camera().isRecording());
}

void isColored(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  replyValue(server.camera(), response, server.camera().isColored());
}

void getDescription(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  replyValue(server.camera(), response, server.camera().getDescription());
}

void hasRam(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  replyValue(server.camera(), response, server.camera().hasRam());
}

void getSensorInfo(CameraServer& server, const httplib::Request&, httplib::Response& response) {
  replyValue(server.camera(), response, server.camera().getSensorInfo());
}

// As with every getter here, the camera is asked again on each request: the handler keeps nothing
// between calls.
void getQORVDescription(CameraServer& server, const httplib::Request&,
                        httplib::Response& response) {
  replyValue(server.camera(), response, server.camera().getQORVDescription());
}

}  // namespace qorv::endpoints
