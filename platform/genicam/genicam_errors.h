#pragma once
// The GenICam bus's own codes. Refusals it shares with the simulated bus
// (invalid handle, value out of range, not supported...) keep the simulated
// bus's codes (platform/error_codes.h), so that one code means one thing.

#include <cstdint>
#include <optional>
#include <string>

namespace qorv::genicam {

// The device stopped answering (unplugged, powered off, its process gone).
// Every later call on that camera answers this at once; a reopen finds it
// again when it is back.
inline constexpr int32_t kErrDeviceLost = static_cast<int32_t>(0x80002040);
// The device refused a request that passed our checks; the text of the
// device's own error goes to the console.
inline constexpr int32_t kErrDeviceRefused = static_cast<int32_t>(0x80002041);
// QORV_CAMERA_BUS names no bus.
inline constexpr int32_t kErrUnknownBus = static_cast<int32_t>(0x80002042);
// No buffer or stream for a recording could be made.
inline constexpr int32_t kErrStream = static_cast<int32_t>(0x80002043);

// The text of one of the codes above; nothing for any other code.
std::optional<std::string> genicamErrorText(uint32_t code);

}  // namespace qorv::genicam
