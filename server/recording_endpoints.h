#pragma once
// Starting and triggering records and waiting for their images. Stopping a
// record and the counts of its images are rows of the route table.

#include <httplib.h>

namespace qorv {

class CameraServer;

namespace endpoints {

void record(CameraServer& server, const httplib::Request& request, httplib::Response& response);
void waitForFirstImage(CameraServer& server, const httplib::Request& request,
                       httplib::Response& response);
void waitForNewImage(CameraServer& server, const httplib::Request& request,
                     httplib::Response& response);
void trigger(CameraServer& server, const httplib::Request& request, httplib::Response& response);

}  // namespace endpoints
}  // namespace qorv
