#pragma once
// The camera's own image memory: which segment it reads back. The hardware
// signal lines and the other camera memory routes are rows of the route table.

#include <httplib.h>

namespace qorv {

class CameraServer;

namespace endpoints {

// Without "segment", the camera's active segment.
void switchToCamRam(CameraServer& server, const httplib::Request& request,
                    httplib::Response& response);

}  // namespace endpoints
}  // namespace qorv
