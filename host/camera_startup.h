#pragma once
// Finding the attached cameras and serving each on its own port, and releasing
// them at shutdown.

#include <cstddef>
#include <string>

#include "host/dispatcher.h"

namespace qorv {

// The cameras this process serves: entry i of the camera list and of the
// server list belong to one camera, served on TCP port 8080 + i. Destroying it
// destroys the servers before the camera controls, silently.
class ServedCameras {
 public:
  size_t serverCount() const { return 0; }

  // Destroys the servers, then the camera controls, with one console line after
  // each.
  void release();
};

// Opens one attached camera after another and serves each on the next port
// from 8080, announcing it through `dispatcher` under `hostAddress`.
ServedCameras startCameras(Dispatcher& dispatcher, const std::string& hostAddress);

}  // namespace qorv
