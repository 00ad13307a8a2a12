#pragma once
// Finding the attached cameras and serving each on its own port, and releasing
// them at shutdown.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/camera_control.h"
#include "discovery/dispatcher.h"
#include "host/command_line.h"
#include "server/camera_server.h"

namespace qorv {

// The cameras this process serves: entry i of the camera list and of the
// server list belong to one camera. Every server
// goes before the first camera control, so that no handler outlives its
// camera; destroying the object does that silently.
class ServedCameras {
 public:
  ServedCameras() = default;
  ~ServedCameras() { destroy(); }
  ServedCameras(ServedCameras&&) = default;
  ServedCameras& operator=(ServedCameras&&) = delete;

  size_t serverCount() const { return servers_.size(); }

  // Divides `descriptors` (less a reserve for files, sockets and the
  // process's own) among the servers' connections, at most 512 each, so
  // that the clients of one camera cannot take every descriptor of the
  // others. The share per server.
  size_t shareDescriptors(uint64_t descriptors);

  // Appends one set-up camera and its started server.
  void add(std::unique_ptr<CameraControl> camera, std::unique_ptr<CameraServer> server);

  // Destroys the servers, then the camera controls, in list order, with one
  // console line after each list.
  void release();

 private:
  void destroyServers();
  void destroyCameras();
  void destroy();

  std::vector<std::unique_ptr<CameraControl>> cameras_;
  std::vector<std::unique_ptr<CameraServer>> servers_;
};

// Opens one attached camera after another and serves each on the next port
// from the options' first HTTP port, bound to their bind address, announcing
// it through `dispatcher` under `hostAddress`. A camera
// whose port cannot be bound is released unannounced, and its port stays
// unused. Ends at the first camera that cannot be set up, which is normally
// the one after the last attached camera.
ServedCameras startCameras(Dispatcher& dispatcher, const std::string& hostAddress,
                           const ServiceOptions& options);

}  // namespace qorv
