#pragma once
// The GenICam bus: which devices it serves, in which order, and which of
// them are open under which handle.
//
// QORV_GENICAM_DEVICES lists device ids or addresses, comma-separated, in
// the order they are served; unset, every device Aravis discovers (GigE
// Vision and USB3 Vision) in discovery order. A listed entry that discovery
// does not know is taken for a GigE Vision camera's address.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/genicam/genicam_camera.h"
#include "platform/qorv_structs.h"

namespace qorv::genicam {

struct DeviceEntry {
  std::string id;  // as Aravis opens it
  uint16_t interfaceType = kInterfaceGigE;
};

class GenicamBus {
 public:
  static GenicamBus& instance();

  int32_t startup();
  int32_t cleanup();  // closes every open camera

  // Camera number counts the listed devices on the requested interface, or
  // on all interfaces when the interface is 0xFFFF. A device that is open
  // already, or does not answer, is "no camera at this number"; one whose
  // camera is lost may be opened again while the lost camera stays open (the
  // lost camera gives up the device's control first).
  int32_t open(const OpenRequest& request, TQ5_CAMERA* handle);
  int32_t close(TQ5_CAMERA handle);
  std::shared_ptr<GenicamCamera> find(TQ5_CAMERA handle) const;

  std::vector<DeviceEntry> devices() const;

 private:
  GenicamBus() = default;

  mutable std::mutex mutex_;
  bool started_ = false;                                       // guarded by mutex_
  std::vector<DeviceEntry> devices_;                           // guarded by mutex_
  std::map<TQ5_CAMERA, std::shared_ptr<GenicamCamera>> open_;  // guarded by mutex_
  std::map<size_t, TQ5_CAMERA> openByDevice_;                  // guarded by mutex_
  std::map<size_t, std::string> unopenedWhy_;  // guarded by mutex_; the last failure said
  uintptr_t nextHandle_ = 0x6E0000;            // guarded by mutex_; handles are never reused
};

// Test hook: lets discovery and QORV_GENICAM_DEVICES reach Aravis's in-process
// fake camera ("Fake_1"), served as a GigE Vision camera.
void enableFakeInterface();

}  // namespace qorv::genicam
