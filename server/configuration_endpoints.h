#pragma once
// The camera's configuration as a whole, its exposure and delay times, and its
// automatic exposure. Malformed input gives 500 and never reaches the camera;
// a value the camera refuses gives the camera error.

#include <httplib.h>

namespace qorv {

class CameraServer;

namespace endpoints {

void defaultConfiguration(CameraServer& server, const httplib::Request& request,
                          httplib::Response& response);
void getConfiguration(CameraServer& server, const httplib::Request& request,
                      httplib::Response& response);
void setConfiguration(CameraServer& server, const httplib::Request& request,
                      httplib::Response& response);
void getExposureTime(CameraServer& server, const httplib::Request& request,
                     httplib::Response& response);
void setExposureTime(CameraServer& server, const httplib::Request& request,
                     httplib::Response& response);
void getDelayTime(CameraServer& server, const httplib::Request& request,
                  httplib::Response& response);
void setDelayTime(CameraServer& server, const httplib::Request& request,
                  httplib::Response& response);
void autoExposureOn(CameraServer& server, const httplib::Request& request,
                    httplib::Response& response);
void autoExposureOff(CameraServer& server, const httplib::Request& request,
                     httplib::Response& response);
void configureAutoExposure(CameraServer& server, const httplib::Request& request,
                           httplib::Response& response);

}  // namespace endpoints
}  // namespace qorv
