#pragma once
// The camera's hardware signal lines and its own image memory (segments, their
// share of the memory, the images they hold).

#include <httplib.h>

namespace qorv {

class CameraServer;

namespace endpoints {

// Checked body setters: 400 unless the body holds every member the line takes.
void configureHWIO_1_exposureTrigger(CameraServer& server, const httplib::Request& request,
                                     httplib::Response& response);
void configureHWIO_2_acquireEnable(CameraServer& server, const httplib::Request& request,
                                   httplib::Response& response);
// These two answer {"result": whether the line offers the signal type}.
void configureHWIO_3_statusBusy(CameraServer& server, const httplib::Request& request,
                                httplib::Response& response);
void configureHWIO_4_statusExpos(CameraServer& server, const httplib::Request& request,
                                 httplib::Response& response);

// Without "segment", the camera's active segment.
void switchToCamRam(CameraServer& server, const httplib::Request& request,
                    httplib::Response& response);
void getCamRamSegment(CameraServer& server, const httplib::Request& request,
                      httplib::Response& response);
void getCamRamMaxImages(CameraServer& server, const httplib::Request& request,
                        httplib::Response& response);
void getCamRamNumImages(CameraServer& server, const httplib::Request& request,
                        httplib::Response& response);
// Body {"percents": [...]}, at most 100 in sum; missing segments get 0.
void setCamRamAllocation(CameraServer& server, const httplib::Request& request,
                         httplib::Response& response);
// Percent of the memory per segment, as an array.
void getCamRamAllocation(CameraServer& server, const httplib::Request& request,
                         httplib::Response& response);

}  // namespace endpoints
}  // namespace qorv
