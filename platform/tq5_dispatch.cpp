// The camera access library's entry points. QORV_CAMERA_BUS chooses the bus
// once, when the library is first used: "sim" (or unset) the simulated bus,
// "genicam" GenICam cameras through Aravis. Any other value leaves no bus:
// every call then answers kErrUnknownBus, whose text names the variable.

#include <cstdlib>
#include <string_view>

#include "platform/genicam/genicam_bus.h"
#include "platform/genicam/genicam_errors.h"
#include "platform/recorder/camera_memory.h"
#include "platform/recorder/frame_source.h"
#include "platform/sim/sim_bus.h"
#include "platform/tq5_buses.h"
#include "platform/tq5_cam.h"

namespace {

enum class Bus { Sim, Genicam, Unknown };

Bus chosenBus() {
  static const Bus bus = [] {
    const char* name = std::getenv("QORV_CAMERA_BUS");
    std::string_view chosen = name != nullptr ? name : "";
    if (chosen.empty() || chosen == "sim") return Bus::Sim;
    if (chosen == "genicam") return Bus::Genicam;
    return Bus::Unknown;
  }();
  return bus;
}

}  // namespace

namespace qorv::platform {

std::shared_ptr<FrameSource> findFrameSource(TQ5_CAMERA handle) {
  switch (chosenBus()) {
    case Bus::Sim:
      return sim::findFrameSource(handle);
    case Bus::Genicam:
      return genicam::GenicamBus::instance().find(handle);
    case Bus::Unknown:
      break;
  }
  return nullptr;
}

std::shared_ptr<CameraMemory> findCameraMemory(TQ5_CAMERA handle) {
  return chosenBus() == Bus::Sim ? sim::findCameraMemory(handle) : nullptr;
}

}  // namespace qorv::platform

#define QORV_PASS_TQ5_CALL(name, parameters, arguments)  \
  int32_t name parameters {                              \
    switch (chosenBus()) {                               \
      case Bus::Sim:                                     \
        return qorv::platform::sim::tq5::name arguments; \
      case Bus::Genicam:                                 \
        return qorv::genicam::tq5::name arguments;       \
      case Bus::Unknown:                                 \
        break;                                           \
    }                                                    \
    return qorv::genicam::kErrUnknownBus;                \
  }

extern "C" {
QORV_TQ5_CALLS(QORV_PASS_TQ5_CALL)
}
