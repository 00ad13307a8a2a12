#pragma once
// The camera's configuration as a whole. The other configuration, timing and
// automatic exposure routes are rows of the route table.

#include <httplib.h>

namespace qorv {

class CameraServer;

namespace endpoints {

// Restores the default configuration and answers the configuration now in
// force.
void defaultConfiguration(CameraServer& server, const httplib::Request& request,
                          httplib::Response& response);

}  // namespace endpoints
}  // namespace qorv
