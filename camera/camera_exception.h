#pragma once
// The camera core's only exception: a 32-bit code and a readable message.

#include <cstdint>
#include <exception>
#include <string>

namespace qorv {

// Codes of the camera core itself.
inline constexpr uint32_t kErrInvalidArgument = 0xA0163001;
inline constexpr uint32_t kErrNoMemory = 0xA0163006;
inline constexpr uint32_t kErrNotSupportedNow = 0xA0163013;
inline constexpr uint32_t kErrLutFileMissing = 0xA0163018;
inline constexpr uint32_t kErrFilePath = 0xA016301D;
inline constexpr uint32_t kErrSignalNotSupported = 0x80163020;
inline constexpr uint32_t kErrWhileRecording = 0x80163022;
inline constexpr uint32_t kErrNoRecorder = 0x80163024;
inline constexpr uint32_t kErrFeatureMissing = 0x80167006;
inline constexpr uint32_t kErrUnknownValue = 0x00160000;
inline constexpr uint32_t kErrTimeout = 0x80004001;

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
