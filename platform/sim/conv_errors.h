#pragma once
// Result codes of the simulated conversion library and their texts.

#include <cstdint>

namespace qorv::sim {

// Failures: bit 31 set, bit 30 clear; 0x35 marks the conversion library.
inline constexpr uint32_t kConvErrNullPointer = 0xA0350001;
inline constexpr uint32_t kConvErrWrongSize = 0xA0350002;
inline constexpr uint32_t kConvErrUnknownKind = 0xA0350003;
inline constexpr uint32_t kConvErrWrongKind = 0xA0350004;
inline constexpr uint32_t kConvErrBadImageSize = 0xA0350005;
inline constexpr uint32_t kConvErrBadColorMode = 0xA0350006;
inline constexpr uint32_t kConvErrValueOutOfRange = 0xA0350007;
inline constexpr uint32_t kConvErrBadLutType = 0xA0350008;
inline constexpr uint32_t kConvErrLutUnreadable = 0xA0350009;
inline constexpr uint32_t kConvErrLutMalformed = 0xA035000A;
inline constexpr uint32_t kConvErrBadCrop = 0xA035000B;
inline constexpr uint32_t kConvErrNotMeasurable = 0xA035000C;
inline constexpr uint32_t kConvErrInvalidHandle = 0xA035000D;
inline constexpr uint32_t kConvErrBadMode = 0xA035000E;

// The text of a conversion code, or nullptr when the code is not one of these.
const char* convErrorText(uint32_t code);

// The int32_t form the library calls answer.
constexpr int32_t convResult(uint32_t code) { return static_cast<int32_t>(code); }

}  // namespace qorv::sim
