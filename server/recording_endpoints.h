#pragma once
// Starting, stopping and triggering records, waiting for their images, and
// how many images a record holds.

#include <httplib.h>

namespace qorv {

class CameraServer;

namespace endpoints {

void record(CameraServer& server, const httplib::Request& request, httplib::Response& response);
void stop(CameraServer& server, const httplib::Request& request, httplib::Response& response);
void waitForFirstImage(CameraServer& server, const httplib::Request& request,
                       httplib::Response& response);
void waitForNewImage(CameraServer& server, const httplib::Request& request,
                     httplib::Response& response);
void getRecordedImageCount(CameraServer& server, const httplib::Request& request,
                           httplib::Response& response);
void getRecorderBufferSize(CameraServer& server, const httplib::Request& request,
                           httplib::Response& response);
void trigger(CameraServer& server, const httplib::Request& request, httplib::Response& response);

}  // namespace endpoints
}  // namespace qorv
