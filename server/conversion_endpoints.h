#pragma once
// How raw images become 8-bit, colour and pseudo-colour output: the convert
// control of a data format, look-up-table files in "./lut" (server/
// lut_directory.h) and the white balance measured in the newest image.

#include <httplib.h>

namespace qorv {

class CameraServer;

namespace endpoints {

void getConvertControl(CameraServer& server, const httplib::Request& request,
                       httplib::Response& response);
// A pseudo-colour control's LUT file is looked up in "./lut" (404 when it is
// not there) and passed on as its absolute path.
void setConvertControl(CameraServer& server, const httplib::Request& request,
                       httplib::Response& response);
// Stores the multipart part "lut" in "./lut" under the final component of its
// file name and answers {"saved": name}.
void uploadLut(CameraServer& server, const httplib::Request& request, httplib::Response& response);
void loadLut(CameraServer& server, const httplib::Request& request, httplib::Response& response);
// 400 before any image was recorded.
void adaptWhiteBalance(CameraServer& server, const httplib::Request& request,
                       httplib::Response& response);

}  // namespace endpoints
}  // namespace qorv
