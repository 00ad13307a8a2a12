#pragma once
// Finding the attached cameras and serving each on its own port, keeping them
// served while they come and go, and releasing them at shutdown.

#include <climits>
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
// camera; destroying the object does that silently. Used by one thread at a
// time: the main thread, and the background search (host/camera_watch) while
// it runs.
class ServedCameras {
 public:
  // Serves cameras on the options' ports from the first HTTP port, bound to
  // their bind address, announcing them through `dispatcher` under
  // `hostAddress`. `dispatcher` and `options` must outlive the object.
  ServedCameras(Dispatcher& dispatcher, std::string hostAddress, const ServiceOptions& options);
  ~ServedCameras() { destroy(); }
  ServedCameras(ServedCameras&&) = default;
  ServedCameras& operator=(ServedCameras&&) = delete;

  size_t serverCount() const { return servers_.size(); }

  // Whether a port is left to serve another camera on.
  bool hasPortLeft() const { return nextPort_ <= UINT16_MAX; }
  // Serves `camera`, just opened, on the next port (hasPortLeft() first). A
  // camera whose port cannot be bound is held unserved, and its port stays
  // unused.
  void serve(std::unique_ptr<CameraControl> camera);
  // One step of the background search: every served camera kept connected
  // (CameraControl::keepConnected), its row in discovery shown only while it
  // is open and each change said once on the console; then, while no served
  // camera is lost (a lost camera's device, once back, is its own), one more
  // camera looked for and served on the next port.
  void search();

  // Divides `descriptors` (less a reserve for files, sockets and the
  // process's own) among the servers' connections, at most 512 each, so
  // that the clients of one camera cannot take every descriptor of the
  // others. The share per server.
  size_t shareDescriptors(uint64_t descriptors);

  // Destroys the servers, then the camera controls, in list order, with one
  // console line after each list.
  void release();

 private:
  void destroyServers();
  void destroyCameras();
  void destroy();

  // Appends one set-up camera and its started server.
  void add(std::unique_ptr<CameraControl> camera, std::unique_ptr<CameraServer> server);
  // The console line of a served camera's change.
  void tell(size_t index, CameraControl::Connection change);

  Dispatcher* dispatcher_;
  std::string hostAddress_;
  const ServiceOptions* options_;
  AccessSettings access_;
  uint32_t nextPort_;
  size_t connectionsPerServer_ = 0;  // 0: the library's own bound, until shared out
  std::vector<std::unique_ptr<CameraControl>> cameras_;
  std::vector<std::unique_ptr<CameraServer>> servers_;
  // Opened but not served; held, so that the next open does not find them again.
  std::vector<std::unique_ptr<CameraControl>> unserved_;
};

// Opens one attached camera after another and serves each (serve). Ends
// at the first camera that cannot be set up, which is normally the one after
// the last attached camera.
ServedCameras startCameras(Dispatcher& dispatcher, const std::string& hostAddress,
                           const ServiceOptions& options);

}  // namespace qorv
