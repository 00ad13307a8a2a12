#pragma once
// The camera core's only exception: a 32-bit code and a readable message. The
// core's own codes are defined with the libraries' (platform/error_codes.h).

#include <cstdint>
#include <exception>
#include <string>

#include "platform/error_codes.h"

namespace qorv {

class CameraException : public std::exception {
 public:
  // Message from the camera library's text for the code.
  explicit CameraException(uint32_t code);
  CameraException(const std::string& text, uint32_t code);

  const char* what() const noexcept override { return message_.c_str(); }
  uint32_t code() const noexcept { return code_; }
  std::string errorText() const { return errorText_; }

 private:
  std::string message_;
  uint32_t code_;
  std::string errorText_;
};

}  // namespace qorv
