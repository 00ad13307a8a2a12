/*
 * A process-wide simulated camera bus. startup attaches cameras either from the comma list in
 * QORV_SIM_CAMERAS or from an earlier attach() call. open hands out handles for cameras chosen by
 * interface and number, and close, find and the position lookups work from those handles. One
 * mutex guards the attached list, the open-handle map and both flags; the methods whose names end
 * in Locked expect that mutex to be held already. cleanup closes every open camera and clears both
 * flags but keeps the attached list.
 */
#include "platform/sim/camera_bus.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "platform/error_codes.h"
#include "platform/sim/sim_control.h"
#include "platform/tq5_cam.h"

namespace qorv::platform::sim {

namespace {

// Used only when QORV_SIM_CAMERAS is unset; a variable that is set but empty gives a bus with no
// cameras.
constexpr const char* kDefaultCameras = "mono16,color";

// Only spaces and tabs are stripped, so " mono16 " matches mono16.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Comma-separated model names; empty entries are skipped. Answers the first
// unknown name in `unknown`.
std::vector<const SimModel*> parseModels(std::string_view list, std::string* unknown) {
  std::vector<const SimModel*> models;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view name = trim(list.substr(0, comma));
    // After the last comma the rest of the list is empty. For example, "mono16,,color" yields
    // mono16, then an empty entry that is skipped, then color.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (name.empty()) continue;
    const SimModel* model = findModel(name);
    if (model == nullptr) {
      *unknown = std::string(name);
      // One unknown name discards the whole list, so startup attaches nothing and fails.
      return {};
    }
    models.push_back(model);
  }
  return models;
}

}  // namespace

CameraBus& CameraBus::instance() {
  static CameraBus bus;
  return bus;
}

// Any earlier cameras are dropped. Each new camera's position is its index, so positions follow
// the order of the list given.
void CameraBus::attachLocked(const std::vector<const SimModel*>& models) {
  cameras_.clear();
  for (const SimModel* model : models)
    cameras_.push_back(std::make_shared<SimCamera>(*model, static_cast<int>(cameras_.size())));
}

int32_t CameraBus::startup() {
  std::lock_guard lock(mutex_);
  // A second startup leaves the bus as it is, even if the variable has changed since.
  if (started_) return 0;
  // A choice made by attach() takes precedence over the environment until cleanup.
  if (!chosenByControl_) {
    const char* text = std::getenv("QORV_SIM_CAMERAS");
    std::string unknown;
    std::vector<const SimModel*> models =
        parseModels(text == nullptr ? kDefaultCameras : text, &unknown);
    if (!unknown.empty()) {
      recordErrorDetail(kErrUnknownModel, unknown);
      return kErrUnknownModel;
    }
    attachLocked(models);
  }
  started_ = true;
  return 0;
}

int32_t CameraBus::cleanup() {
  std::lock_guard lock(mutex_);
  for (auto& [handle, camera] : open_) camera->close();
  open_.clear();
  started_ = false;
  chosenByControl_ = false;
  return 0;
}

// Only cameras on the requested interface are counted. With cameras [A on 1, B on 2, C on 1],
// interface 1 number 1 is C, and kAnyInterface number 1 is B.
std::shared_ptr<SimCamera> CameraBus::cameraForLocked(uint16_t interfaceType,
                                                      uint16_t number) const {
  uint16_t index = 0;
  for (const auto& camera : cameras_) {
    if (interfaceType != kAnyInterface && camera->model().interfaceType != interfaceType) continue;
    if (index++ == number) return camera;
  }
  return nullptr;
}

int32_t CameraBus::open(const OpenRequest& request, TQ5_CAMERA* handle) {
  std::lock_guard lock(mutex_);
  if (!started_) return kErrNotStarted;
  if (request.wSize != sizeof(OpenRequest)) return kErrStructSize;
  auto camera = cameraForLocked(request.wInterfaceType, request.wCameraNumAtInterface);
  if (camera == nullptr) return kErrNoCamera;
  // The handle is the counter's value cast to a pointer. It starts at 0x5100 and steps by 0x10,
  // and here it serves only as a map key.
  auto token = reinterpret_cast<TQ5_CAMERA>(nextHandle_);
  if (!camera->open(token)) return kErrNoCamera;  // already open
  // The counter advances only after the camera accepts the open, so a refused open spends no
  // handle.
  nextHandle_ += 0x10;
  open_[token] = camera;
  *handle = token;
  return 0;
}

int32_t CameraBus::close(TQ5_CAMERA handle) {
  std::lock_guard lock(mutex_);
  auto found = open_.find(handle);
  // A handle that was already closed or never issued is rejected; because handles are never
  // reused, a stale handle cannot reach a later camera.
  if (found == open_.end()) return kErrInvalidHandle;
  found->second->close();
  open_.erase(found);
  return 0;
}

// The camera is returned as a shared pointer, so it stays alive while the caller holds it, even
// across a close or an attach.
std::shared_ptr<SimCamera> CameraBus::find(TQ5_CAMERA handle) const {
  std::lock_guard lock(mutex_);
  auto found = open_.find(handle);
  return found == open_.end() ? nullptr : found->second;
}

int CameraBus::positionOf(TQ5_CAMERA handle) const {
  auto camera = find(handle);
  return camera == nullptr ? kAnyCamera : camera->position();
}

int CameraBus::positionFor(const OpenRequest* request) const {
  // A null request maps to kAnyCamera rather than to the first camera.
  if (request == nullptr) return kAnyCamera;
  std::lock_guard lock(mutex_);
  auto camera = cameraForLocked(request->wInterfaceType, request->wCameraNumAtInterface);
  return camera == nullptr ? kAnyCamera : camera->position();
}

void CameraBus::attach(const std::vector<std::string>& names) {
  std::vector<const SimModel*> models;
  // Names are resolved before locking, so an unknown name throws without changing the bus.
  for (const std::string& name : names) {
    const SimModel* model = findModel(name);
    if (model == nullptr) throw std::invalid_argument("unknown simulated camera model: " + name);
    models.push_back(model);
  }
  std::lock_guard lock(mutex_);
  // The cameras cannot be replaced while any handle is open.
  if (!open_.empty()) throw std::logic_error("attachCameras: close every camera first");
  attachLocked(models);
  chosenByControl_ = true;
}

std::shared_ptr<SimCamera> CameraBus::atPosition(int position) const {
  std::lock_guard lock(mutex_);
  if (position < 0 || position >= static_cast<int>(cameras_.size())) return nullptr;
  return cameras_[position];
}

void attachCameras(const std::vector<std::string>& models) { CameraBus::instance().attach(models); }

// A position outside the attached list does nothing.
void fireExternalTrigger(int camera) {
  if (auto found = CameraBus::instance().atPosition(camera)) found->fireExternalTrigger();
}

}  // namespace qorv::platform::sim
