#pragma once
// Runs a camera-core call that should fail and hands back the CameraException
// it threw, so a test can compare message and code.

#include <functional>
#include <optional>
#include <string>

#include "camera/camera_exception.h"

inline std::optional<qorv::CameraException> cameraFailure(const std::function<void()>& call) {
  try {
    call();
  } catch (const qorv::CameraException& error) {
    return error;
  }
  return std::nullopt;
}

// The message of an exception built from a text.
inline std::string coreMessage(const std::string& text) { return "qorv::CameraException: " + text; }
