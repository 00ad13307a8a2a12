#include "platform/genicam/genicam_bus.h"

#include <cstdlib>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/error_codes.h"
#include "platform/log_sink.h"

namespace qorv::genicam {

namespace {

std::vector<std::string> listedDevices() {
  std::vector<std::string> ids;
  const char* text = std::getenv("QORV_GENICAM_DEVICES");
  if (text == nullptr) return ids;
  std::stringstream list(text);
  for (std::string id; std::getline(list, id, ',');)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

uint16_t interfaceOfProtocol(std::string_view protocol) {
  return protocol == "USB3Vision" ? kInterfaceUsb3 : kInterfaceGigE;
}

// The discovered device `id` names (by id, address, physical id or serial
// number), as an entry; a listed address discovery did not reach stays as given.
DeviceEntry entryFor(const std::string& id) {
  for (unsigned i = 0; i < arv_get_n_devices(); ++i) {
    for (const char* name : {arv_get_device_id(i), arv_get_device_address(i),
                             arv_get_device_physical_id(i), arv_get_device_serial_nbr(i)})
      if (name != nullptr && id == name)
        return {arv_get_device_id(i), interfaceOfProtocol(arv_get_device_protocol(i))};
  }
  return {id, kInterfaceGigE};
}

}  // namespace

void enableFakeInterface() { arv_enable_interface("Fake"); }

GenicamBus& GenicamBus::instance() {
  static GenicamBus bus;
  return bus;
}

int32_t GenicamBus::startup() {
  std::vector<DeviceEntry> devices;
  arv_update_device_list();
  const std::vector<std::string> listed = listedDevices();
  if (listed.empty()) {
    for (unsigned i = 0; i < arv_get_n_devices(); ++i)
      devices.push_back({arv_get_device_id(i), interfaceOfProtocol(arv_get_device_protocol(i))});
  } else {
    for (const std::string& id : listed) devices.push_back(entryFor(id));
  }
  std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
  started_ = true;
  return 0;
}

int32_t GenicamBus::cleanup() {
  std::map<TQ5_CAMERA, std::shared_ptr<GenicamCamera>> closing;
  {
    std::lock_guard lock(mutex_);
    closing.swap(open_);
    openByDevice_.clear();
    started_ = false;
  }
  closing.clear();  // outside the lock: closing waits for the device
  return 0;
}

int32_t GenicamBus::open(const OpenRequest& request, TQ5_CAMERA* handle) {
  size_t chosen = 0;
  std::string id;
  TQ5_CAMERA replaced = nullptr;  // the lost camera at the place, if any
  std::shared_ptr<GenicamCamera> lost;
  {
    std::lock_guard lock(mutex_);
    if (!started_) return platform::kErrNotStarted;
    uint16_t number = 0;
    bool found = false;
    for (size_t i = 0; i < devices_.size() && !found; ++i) {
      if (request.wInterfaceType != 0xFFFF && devices_[i].interfaceType != request.wInterfaceType)
        continue;
      if (number++ != request.wCameraNumber) continue;
      if (auto held = openByDevice_.find(i); held != openByDevice_.end()) {
        // A lost camera stays open for what it recorded; its device, once
        // back, may be opened beside it.
        lost = open_.at(held->second);
        if (!lost->isLost()) return platform::kErrNoCamera;
        replaced = held->second;
      }
      chosen = i;
      id = devices_[i].id;
      found = true;
    }
    if (!found) return platform::kErrNoCamera;
  }
  // Talking to the device: outside the lock, so that other cameras' calls go on.
  // A device that only paused still takes the lost camera for its controller.
  if (lost != nullptr) lost->leaveControl();
  std::string why;
  std::shared_ptr<GenicamCamera> camera = GenicamCamera::open(id, static_cast<int>(chosen), &why);
  std::lock_guard lock(mutex_);
  if (camera == nullptr) {
    // Said once while the reason stays the same: a device that is gone is
    // tried again and again.
    if (std::exchange(unopenedWhy_[chosen], why) != why)
      platform::logLine("GenICam device " + id + " not opened: " + why + "\n");
    return platform::kErrNoCamera;
  }
  unopenedWhy_.erase(chosen);
  auto held = openByDevice_.find(chosen);
  if (held != openByDevice_.end() && held->second != replaced) return platform::kErrNoCamera;
  *handle = reinterpret_cast<TQ5_CAMERA>(nextHandle_++);
  open_[*handle] = std::move(camera);
  openByDevice_[chosen] = *handle;
  return 0;
}

int32_t GenicamBus::close(TQ5_CAMERA handle) {
  std::shared_ptr<GenicamCamera> closing;
  {
    std::lock_guard lock(mutex_);
    auto found = open_.find(handle);
    if (found == open_.end()) return platform::kErrInvalidHandle;
    closing = std::move(found->second);
    open_.erase(found);
    // The place may already belong to the device's return.
    auto place = openByDevice_.find(static_cast<size_t>(closing->position()));
    if (place != openByDevice_.end() && place->second == handle) openByDevice_.erase(place);
  }
  closing->stopRecording();
  return 0;
}

std::shared_ptr<GenicamCamera> GenicamBus::find(TQ5_CAMERA handle) const {
  std::lock_guard lock(mutex_);
  auto found = open_.find(handle);
  return found == open_.end() ? nullptr : found->second;
}

std::vector<DeviceEntry> GenicamBus::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

}  // namespace qorv::genicam
