/*
 * Opens attached cameras and serves each through its own CameraServer on consecutive ports counted
 * by nextPort_, keeping the camera and server lists index-aligned through add. startCameras fills
 * the lists at launch. search then runs repeatedly to keep served cameras connected, toggle their
 * discovery rows and pick up newcomers. shareDescriptors fixes a per-server connection bound that
 * later serve calls reuse. Teardown stops every server before any camera control is destroyed.
 */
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
  // Writing at most size-1 bytes into the zeroed buffer keeps the name NUL-terminated even when it
  // is truncated. A failure or an empty name yields no names at all.
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return names;
  names.emplace_back(name);
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  // The canonical name is added only when it differs from the short one, so the list holds no
  // duplicate. freeaddrinfo runs only on success, the only case that fills found.
  if (::getaddrinfo(name, nullptr, &hints, &found) == 0) {
    if (found->ai_canonname != nullptr && names.front() != found->ai_canonname)
      names.emplace_back(found->ai_canonname);
    ::freeaddrinfo(found);
  }
  return names;
}

// The host names are resolved once here and shared by every server through access_.
AccessSettings accessSettingsOf(const ServiceOptions& options) {
  return {.allowedOrigins = options.allowedOrigins,
          .allowedHosts = options.allowedHosts,
          .ownHostNames = ownHostNames(),
          .token = options.token,
          .viewToken = options.viewToken};
}

}  // namespace

ServedCameras::ServedCameras(Dispatcher& dispatcher, std::string hostAddress,
                             const ServiceOptions& options)
    : dispatcher_(&dispatcher),
      hostAddress_(std::move(hostAddress)),
      options_(&options),
      access_(accessSettingsOf(options)),
      nextPort_(options.firstHttpPort) {}

void ServedCameras::add(std::unique_ptr<CameraControl> camera,
                        std::unique_ptr<CameraServer> server) {
  // Both reservations come first, so if either throws, neither list has grown.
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
  unserved_.clear();
}

void ServedCameras::destroy() {
  destroyServers();
  destroyCameras();
}

size_t ServedCameras::shareDescriptors(uint64_t descriptors) {
  // Files being recorded, discovery, the listening sockets, the console, the
  // camera buses: a quarter of the descriptors, at least 64.
  const uint64_t reserve = std::max<uint64_t>(64, descriptors / 4);
  // For example, 1024 descriptors reserve max(64, 256) = 256, leaving 768, and three servers get
  // 256 each. With no servers the share is clamped up to 1; with very many descriptors it is
  // clamped down to 512.
  const uint64_t free = descriptors > reserve ? descriptors - reserve : 0;
  const auto share = static_cast<size_t>(std::clamp<uint64_t>(
      servers_.empty() ? 0 : free / servers_.size(), 1, kMaxConnectionsPerServer));
  for (std::unique_ptr<CameraServer>& server : servers_) server->setMaxConnections(share);
  // Kept so that servers started later by serve take the same bound.
  connectionsPerServer_ = share;
  return share;
}

void ServedCameras::serve(std::unique_ptr<CameraControl> camera) {
  const uint32_t serial = camera->identity().serial;
  // The counter is 32-bit, so taking port 65535 moves it to 65536 and hasPortLeft turns false
  // instead of wrapping to port 0.
  const auto port = static_cast<uint16_t>(nextPort_++);
  console::out("[MAIN] Found camera SN " + std::to_string(serial) + "\n");
  // Declared after the camera, so that a failure destroys it first.
  auto server = std::make_unique<CameraServer>(*camera, *dispatcher_, hostAddress_,
                                               options_->bindAddress, port, access_);
  if (connectionsPerServer_ != 0) server->setMaxConnections(connectionsPerServer_);
  if (!server->start()) {
    console::err("[MAIN] Camera SN " + std::to_string(serial) + " not served: port " +
                 std::to_string(port) + " cannot be bound; camera released\n");
    // The failed server is destroyed before the camera moves to unserved_, and its port is not
    // reused.
    server.reset();
    unserved_.push_back(std::move(camera));
    return;
  }
  add(std::move(camera), std::move(server));
}

void ServedCameras::search() {
  bool anyLost = false;
  for (size_t i = 0; i < cameras_.size(); ++i) {
    const CameraControl::Connection change = cameras_[i]->keepConnected();
    if (change != CameraControl::Connection::unchanged) tell(i, change);
    anyLost = anyLost || cameras_[i]->isLost();
  }
  if (anyLost || !hasPortLeft()) return;
  std::shared_ptr<Camera> appeared;
  try {
    // Exceptions other than CameraException leave search and reach its caller.
    appeared = std::make_shared<Camera>(kAnyInterface, kAnyCameraNumber);
  } catch (const CameraException&) {
    return;  // none has appeared
  }
  serve(std::make_unique<CameraControl>(std::move(appeared)));
}

void ServedCameras::tell(size_t index, CameraControl::Connection change) {
  const bool back = change == CameraControl::Connection::back;
  // Entry index of servers_ is this camera's server because add pushes both lists together.
  const uint16_t port = servers_[index]->port();
  dispatcher_->showCamera(port, back);
  const std::string camera = "[MAIN] Camera SN " +
                             std::to_string(cameras_[index]->identity().serial) + " on port " +
                             std::to_string(port);
  console::out(camera + (back ? " is back: served again with its last settings\n"
                              : " lost: looking for it again in the background\n"));
}

ServedCameras startCameras(Dispatcher& dispatcher, const std::string& hostAddress,
                           const ServiceOptions& options) {
  ServedCameras served(dispatcher, hostAddress, options);
  try {
    // Ends either when the ports run out or when a CameraControl constructor throws. Any exception
    // is caught, and the cameras served so far are kept.
    while (served.hasPortLeft())
      served.serve(std::make_unique<CameraControl>(kAnyInterface, kAnyCameraNumber));
  } catch (...) {
    console::err("[MAIN] More cameras found . . . i have not!\n");
  }
  return served;
}

}  // namespace qorv
