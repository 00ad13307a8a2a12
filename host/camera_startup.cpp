#include "host/camera_startup.h"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/console.h"

namespace qorv {

namespace {

// A bound per server all the same: each connection costs its buffers.
constexpr uint64_t kMaxConnectionsPerServer = 512;

// The names this machine answers to: its host name and, where the resolver
// knows it, its fully qualified name.
std::vector<std::string> ownHostNames() {
  std::vector<std::string> names;
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return names;
  names.emplace_back(name);
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) == 0) {
    if (found->ai_canonname != nullptr && names.front() != found->ai_canonname)
      names.emplace_back(found->ai_canonname);
    ::freeaddrinfo(found);
  }
  return names;
}

AccessSettings accessSettingsOf(const ServiceOptions& options) {
  return {.allowedOrigins = options.allowedOrigins,
          .allowedHosts = options.allowedHosts,
          .ownHostNames = ownHostNames(),
          .token = options.token,
          .viewToken = options.viewToken};
}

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
  console::out("\n[MAIN] Cam servers stopped.\n");
  destroyCameras();
  console::out("\n[MAIN] Cameras released.\n");
}

void ServedCameras::destroyServers() {
  // A stop lets requests in progress finish for a moment; begun on every
  // server first, those moments pass together, whatever the number of cameras.
  for (std::unique_ptr<CameraServer>& server : servers_) server->beginStop();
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

size_t ServedCameras::shareDescriptors(uint64_t descriptors) {
  // Files being recorded, discovery, the listening sockets, the console, the
  // camera buses: a quarter of the descriptors, at least 64.
  const uint64_t reserve = std::max<uint64_t>(64, descriptors / 4);
  const uint64_t free = descriptors > reserve ? descriptors - reserve : 0;
  const auto share = static_cast<size_t>(std::clamp<uint64_t>(
      servers_.empty() ? 0 : free / servers_.size(), 1, kMaxConnectionsPerServer));
  for (std::unique_ptr<CameraServer>& server : servers_) server->setMaxConnections(share);
  return share;
}

ServedCameras startCameras(Dispatcher& dispatcher, const std::string& hostAddress,
                           const ServiceOptions& options) {
  ServedCameras served;
  // Held until the search ends: a camera released at once would be found
  // again by the next open.
  std::vector<std::unique_ptr<CameraControl>> unserved;
  const AccessSettings access = accessSettingsOf(options);
  // Beyond the last port there is none to serve another camera on.
  uint32_t port = options.firstHttpPort;
  try {
    while (port <= UINT16_MAX) {
      auto camera = std::make_unique<CameraControl>(kAnyInterface, kAnyCameraNumber);
      const std::optional<uint32_t> serial = camera->getSerial();
      if (!serial) break;
      console::out("[MAIN] Found camera SN " + std::to_string(*serial) + "\n");
      // Declared after the camera, so that a failure destroys it first.
      auto server =
          std::make_unique<CameraServer>(*camera, dispatcher, hostAddress, options.bindAddress,
                                         static_cast<uint16_t>(port), access);
      camera->defaultConfiguration();
      if (server->start()) {
        served.add(std::move(camera), std::move(server));
      } else {
        console::err("[MAIN] Camera SN " + std::to_string(*serial) + " not served: port " +
                     std::to_string(port) + " cannot be bound; camera released\n");
        server.reset();
        unserved.push_back(std::move(camera));
      }
      ++port;
    }
  } catch (...) {
    console::err("[MAIN] More cameras found . . . i have not!\n");
  }
  return served;
}

}  // namespace qorv
