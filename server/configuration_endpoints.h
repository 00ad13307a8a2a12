#pragma once
// The camera's configuration as a whole, and one named feature. The other
// configuration, timing, gain, feature and automatic exposure routes are rows
// of the route table.

#include <httplib.h>

namespace qorv {

class CameraServer;

namespace endpoints {

// Restores the default configuration and answers the configuration now in
// force.
void defaultConfiguration(CameraServer& server, const httplib::Request& request,
                          httplib::Response& response);

// The feature named by the query parameter "name" (a JSON string): 400
// without it.
void getFeature(CameraServer& server, const httplib::Request& request, httplib::Response& response);

}  // namespace endpoints
}  // namespace qorv
