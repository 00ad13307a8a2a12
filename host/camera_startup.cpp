#include "host/camera_startup.h"

#include <iostream>
#include <optional>

namespace qorv {

namespace {

constexpr uint16_t kFirstCameraPort = 8080;
constexpr uint16_t kAnyInterface = 0xFFFF;
constexpr int32_t kAnyCamera = -1;

}  // namespace

void ServedCameras::add(std::unique_ptr<CameraControl> camera,
                        std::unique_ptr<CameraServer> server) {
  cameras_.reserve(cameras_.size() + 1);
  servers_.reserve(servers_.size() + 1);
  // Cannot throw now: the two lists stay in step.
  cameras_.push_back(std::move(camera));
  servers_.push_back(std::move(server));
}

void ServedCameras::release() {
  destroyServers();
  std::cout << "\n[MAIN] Cam servers stopped.\n" << std::flush;
  destroyCameras();
  std::cout << "\n[MAIN] Cameras released.\n" << std::flush;
}

void ServedCameras::destroyServers() {
  for (std::unique_ptr<CameraServer>& server : servers_) server.reset();
  servers_.clear();
}

void ServedCameras::destroyCameras() {
  for (std::unique_ptr<CameraControl>& camera : cameras_) camera.reset();
  cameras_.clear();
}

void ServedCameras::destroy() {
  destroyServers();
  destroyCameras();
}

ServedCameras startCameras(Dispatcher& dispatcher, const std::string& hostAddress) {
  ServedCameras served;
  uint16_t port = kFirstCameraPort;
  try {
    while (true) {
      auto camera = std::make_unique<CameraControl>(kAnyInterface, kAnyCamera);
      const std::optional<uint32_t> serial = camera->getSerial();
      if (!serial) break;
      std::cout << "[MAIN] Found camera SN " + std::to_string(*serial) + "\n" << std::flush;
      // Declared after the camera, so that a failure destroys it first.
      auto server = std::make_unique<CameraServer>(*camera, dispatcher, hostAddress, port);
      camera->defaultConfiguration();
      server->start();
      served.add(std::move(camera), std::move(server));
      ++port;
    }
  } catch (...) {
    std::cerr << "[MAIN] More cameras found . . . i have not!\n" << std::flush;
  }
  return served;
}

}  // namespace qorv
