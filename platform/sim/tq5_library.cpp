// Simulated camera access library: start-up, opening, identity, description,
// error texts and sensor attributes.

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/faults.h"
#include "platform/sim/sim_control.h"
#include "platform/sim/tq5_call.h"
#include "platform/tq5_cam.h"

using namespace qorv::platform;
using namespace qorv::platform::sim;

namespace {

// Copies `text` with its terminating zero; refuses a buffer that is too small.
int32_t copyText(const char* text, char* buffer, size_t length) {
  if (buffer == nullptr) return kErrNullPointer;
  // The size counts the terminating zero: "abc" needs 4, so a length of 3 is refused and nothing
  // is written.
  size_t size = std::strlen(text) + 1;
  if (length < size) return kErrBufferTooSmall;
  std::memcpy(buffer, text, size);
  return 0;
}

}  // namespace

namespace qorv::platform::sim::tq5 {

int32_t tq5_startup(void) {
  QORV_PLATFORM_ENTER(kAnyCamera);
  // Delegates to the bus singleton, which owns the set of attached cameras.
  return CameraBus::instance().startup();
}

int32_t tq5_cleanup(void) {
  QORV_PLATFORM_ENTER(kAnyCamera);
  return CameraBus::instance().cleanup();
}

int32_t tq5_open_camera(TQ5_CAMERA* camera, OpenRequest* request) {
  QORV_PLATFORM_ENTER(CameraBus::instance().positionFor(request));
  if (camera == nullptr || request == nullptr) return kErrNullPointer;
  // The bus writes the new handle into *camera.
  return CameraBus::instance().open(*request, camera);
}

int32_t tq5_close_camera(TQ5_CAMERA camera) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return CameraBus::instance().close(camera);
}

int32_t tq5_get_camera_type(TQ5_CAMERA camera, CameraTypeInfo* type) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  // checkStruct requires the caller's leading wSize to equal sizeof(CameraTypeInfo). The structure
  // is then zeroed, so fields not set below read 0.
  if (int32_t code = checkStruct(type)) return code;
  return onCamera(camera, [&](const SimModel& model, CameraState& state) {
    *type = CameraTypeInfo{};
    type->wSize = sizeof(CameraTypeInfo);
    type->wCamType = model.camType;
    type->wCamSubType = model.camSubType;
    type->wInterfaceType = model.interfaceType;
    // The serial comes from the camera state, not from the model.
    type->dwSerialNumber = state.serial;
    type->dwHWVersion = model.hwVersion;
    type->dwFWVersion = model.fwVersion;
    return 0;
  });
}

int32_t tq5_get_camera_name(TQ5_CAMERA camera, char* name, uint16_t length) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  return onCamera(camera, [&](const SimModel& model, CameraState&) {
    // The length is a uint16_t, so it takes the terminator into account as copyText requires.
    return copyText(model.cameraName, name, length);
  });
}

int32_t tq5_get_description(TQ5_CAMERA camera, QORV_Description* description) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (int32_t code = checkStruct(description)) return code;
  return onCamera(camera, [&](const SimModel& model, CameraState& state) {
    *description = describe(model, state.settings);
    // tq5_arm sets this bit when the pixel format differs from the last armed one.
    state.healthStatus &= ~kHealthDescriptionChanged;  // the caller has the new description
    return 0;
  });
}

int32_t tq5_get_description_ext(TQ5_CAMERA camera, void* description, uint16_t selector) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  auto* extended = static_cast<ExtendedDescription*>(description);
  if (int32_t code = checkStruct(extended)) return code;
  return onCamera(camera, [&](const SimModel& model, CameraState&) {
    // The checks run in this order: structure size, handle, selector, then the model's capability
    // bit.
    if (selector != kDescriptionSelectorExtended) return kErrSelector;
    if ((model.caps1 & kCaps1ExtendedDescription) == 0) return kErrNotSupported;
    *extended = ExtendedDescription{};
    extended->wSize = sizeof(ExtendedDescription);
    extended->wMinSizeHorzStdDESC = model.minWidth;
    extended->wMinSizeVertStdDESC = model.minHeight;
    extended->wMinSizeHorzExtDESC = model.minWidthExt;
    extended->wMinSizeVertExtDESC = model.minHeightExt;
    return 0;
  });
}

int32_t tq5_get_error_text(uint32_t code, char* text, uint32_t length) {
  QORV_PLATFORM_ENTER(kAnyCamera);
  if (text == nullptr) return kErrNullPointer;
  if (length == 0) return kErrBufferTooSmall;
  // Too long a text is cut: a shortened text serves the caller better than none.
  std::string message = errorText(code);
  // The text is cut to length - 1 characters and always terminated. With length 5, "Invalid
  // handle" becomes "Inva". Cutting still answers 0.
  size_t size = std::min<size_t>(message.size(), length - 1);
  std::memcpy(text, message.data(), size);
  text[size] = '\0';
  return 0;
}

int32_t tq5_get_sensor_attribute(TQ5_CAMERA camera, uint16_t* attribute) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (attribute == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel& model, CameraState&) {
    *attribute = model.sensorAttribute;
    return 0;
  });
}

int32_t tq5_get_dark_offset(TQ5_CAMERA camera, uint16_t* offset) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (offset == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel& model, CameraState&) {
    *offset = model.darkOffset;
    return 0;
  });
}

int32_t tq5_get_color_matrix(TQ5_CAMERA camera, ColorCoefficients* matrix) {
  QORV_PLATFORM_ENTER(positionOf(camera));
  if (matrix == nullptr) return kErrNullPointer;
  return onCamera(camera, [&](const SimModel& model, CameraState&) {
    if ((model.caps1 & kCaps1ColorMatrix) == 0) return kErrNotSupported;
    const double* m = model.colorMatrix;
    *matrix = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]};
    return 0;
  });
}

}  // namespace qorv::platform::sim::tq5
