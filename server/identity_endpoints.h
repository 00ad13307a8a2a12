#pragma once
// Who the camera is, what it can do and whether it records: plain getters
// without input, each answering the value of the camera control operation of
// its name as JSON, or the camera error.

#include <httplib.h>

namespace qorv {

class CameraServer;

namespace endpoints {

void getName(CameraServer& server, const httplib::Request& request, httplib::Response& response);
void getRawFormat(CameraServer& server, const httplib::Request& request,
                  httplib::Response& response);
void getSerial(CameraServer& server, const httplib::Request& request, httplib::Response& response);
void getInterface(CameraServer& server, const httplib::Request& request,
                  httplib::Response& response);
void isRecording(CameraServer& server, const httplib::Request& request,
                 httplib::Response& response);
void isColored(CameraServer& server, const httplib::Request& request, httplib::Response& response);
void getDescription(CameraServer& server, const httplib::Request& request,
                    httplib::Response& response);
void hasRam(CameraServer& server, const httplib::Request& request, httplib::Response& response);
void getSensorInfo(CameraServer& server, const httplib::Request& request,
                   httplib::Response& response);
void getQORVDescription(CameraServer& server, const httplib::Request& request,
                        httplib::Response& response);

}  // namespace endpoints
}  // namespace qorv
