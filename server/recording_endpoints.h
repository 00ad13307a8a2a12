#pragma once
// Starting, stopping and triggering records, waiting for their images, and
// how many images a record holds.

#include <httplib.h>

#include <filesystem>
#include <string>

namespace qorv {

class CameraServer;

// Where a record into the recorder's temporary storage goes for the camera
// `cameraName`: the storage directory joined with the name. Throws
// std::invalid_argument for a name that is not one plain path element, which
// would place the directory elsewhere.
std::filesystem::path scratchDirectory(const std::string& cameraName);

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
