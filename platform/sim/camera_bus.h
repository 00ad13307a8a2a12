#pragma once
// The simulated camera bus: which cameras are attached, in which order, and
// which of them are open under which handle.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/qorv_structs.h"
#include "platform/sim/sim_camera.h"

namespace qorv::platform::sim {

class CameraBus {
 public:
  static CameraBus& instance();

  // Attaches the cameras of QORV_SIM_CAMERAS unless attach() chose them.
  int32_t startup();
  // Closes every open camera and forgets a choice made by attach().
  int32_t cleanup();

  // Camera number counts the attached cameras on the requested interface,
  // or on all interfaces when the interface is 0xFFFF.
  int32_t open(const OpenRequest& request, TQ5_CAMERA* handle);
  int32_t close(TQ5_CAMERA handle);
  std::shared_ptr<SimCamera> find(TQ5_CAMERA handle) const;

  // Bus positions for fault injection: kAnyCamera when there is no such camera.
  int positionOf(TQ5_CAMERA handle) const;
  int positionFor(const OpenRequest* request) const;

  // Throws std::invalid_argument for an unknown model, std::logic_error while
  // a camera is open.
  void attach(const std::vector<std::string>& models);
  std::shared_ptr<SimCamera> atPosition(int position) const;

 private:
  CameraBus() = default;
  // Expects mutex_ held.
  std::shared_ptr<SimCamera> cameraForLocked(uint16_t interfaceType, uint16_t number) const;
  void attachLocked(const std::vector<const SimModel*>& models);

  mutable std::mutex mutex_;
  bool started_ = false;                                   // guarded by mutex_
  bool chosenByControl_ = false;                           // guarded by mutex_
  std::vector<std::shared_ptr<SimCamera>> cameras_;        // guarded by mutex_; bus order
  std::map<TQ5_CAMERA, std::shared_ptr<SimCamera>> open_;  // guarded by mutex_
  uintptr_t nextHandle_ = 0x5100;  // guarded by mutex_; handles are never reused
};

}  // namespace qorv::platform::sim
