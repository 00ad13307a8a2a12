#pragma once
// What the dispatch (tq5_dispatch.cpp) sees of the simulated bus beside its
// tq5_ calls (platform/tq5_buses.h): an open camera as the recorder's seams
// present it.

#include <memory>

#include "platform/qorv_structs.h"
#include "platform/recorder/camera_memory.h"
#include "platform/recorder/frame_source.h"

namespace qorv::platform::sim {

// The open simulated camera behind `handle`, or null.
std::shared_ptr<FrameSource> findFrameSource(TQ5_CAMERA handle);
// Its memory; null when its model has none or no camera is open there.
std::shared_ptr<CameraMemory> findCameraMemory(TQ5_CAMERA handle);

}  // namespace qorv::platform::sim
