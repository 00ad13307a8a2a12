#include "camera/camera_exception.h"

#include <cstdio>

#include "platform/tq5_cam.h"

namespace qorv {

namespace {

std::string libraryText(uint32_t code) {
  // Room for a text that names a file by its whole path.
  char text[4352] = {};
  tq5_get_error_text(code, text, sizeof(text));
  text[sizeof(text) - 1] = '\0';
  return text;
}

std::string hex(uint32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%x", code);
  return buffer;
}

}  // namespace

CameraException::CameraException(uint32_t code) : code_(code), errorText_(libraryText(code)) {
  message_ = "qorv::CameraException (0x" + hex(code) + "): " + errorText_;
}

CameraException::CameraException(const std::string& text, uint32_t code)
    : message_("qorv::CameraException: " + text), code_(code) {}

}  // namespace qorv
