#pragma once
// The frame streams' routes: the WebSocket stream of raw or preview frames
// and the MJPEG preview (server/frame_streams.h). Each checks its parameters
// and the camera's room for one more subscriber, answering 400 or 429 with
// {"reason": ...} as any request, and only then takes the connection over.

#include <httplib.h>

namespace qorv {

class CameraServer;

namespace endpoints {

void stream(CameraServer& server, const httplib::Request& request, httplib::Response& response);
void previewMjpeg(CameraServer& server, const httplib::Request& request,
                  httplib::Response& response);

}  // namespace endpoints
}  // namespace qorv
