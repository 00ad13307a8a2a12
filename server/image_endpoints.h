#pragma once
// Image transfer: one recorded image, an average, and a batch fetched in one
// camera call and kept on the server for the client to collect one by one.
// The pixels are the binary body (the raw samples, or the compressed stream
// for CompressedMono8); everything about the image travels in headers.

#include <httplib.h>

namespace qorv {

class CameraServer;

namespace endpoints {

void image(CameraServer& server, const httplib::Request& request, httplib::Response& response);
void images(CameraServer& server, const httplib::Request& request, httplib::Response& response);
void getImageFromImages(CameraServer& server, const httplib::Request& request,
                        httplib::Response& response);
void imageAverage(CameraServer& server, const httplib::Request& request,
                  httplib::Response& response);

}  // namespace endpoints
}  // namespace qorv
