#include "host/camera_startup.h"

#include <iostream>

namespace qorv {

void ServedCameras::release() {
  std::cout << "\n[MAIN] Cam servers stopped.\n";
  std::cout << "\n[MAIN] Cameras released.\n";
}

ServedCameras startCameras(Dispatcher& /*dispatcher*/, const std::string& /*hostAddress*/) {
  // No camera is served yet: serving one needs the camera server, which does
  // not exist so far. The service therefore always ends as "not found".
  return {};
}

}  // namespace qorv
