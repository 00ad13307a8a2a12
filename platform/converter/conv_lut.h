#pragma once
// Colour maps for pseudo colour: the built-in map and the four LUT file types.
//
// Every map has 256 entries of red, green and blue (8 bits each); entry i
// colours the display level i.
//   type 0 (".lt4"): binary, 256 x (R, G, B) as 32-bit little-endian floats 0.0 to 1.0 (3072 bytes)
//   type 1 (any other extension): text, one "R G B" line per entry (integers
//          0 to 255, separated by blanks or commas; '#' starts a comment),
//          2 to 65536 entries, resampled linearly to 256
//   type 2 (".lt2"): binary, 256 x (R, G, B) as 16-bit little-endian 0 to 65535 (1536 bytes)
//   type 3 (".lt1"): binary, 256 x (R, G, B) as 8-bit 0 to 255 (768 bytes)

#include <array>
#include <cstdint>

namespace qorv::platform {

using Rgb8 = std::array<uint8_t, 3>;
using Palette = std::array<Rgb8, 256>;

// "thermal": black, violet, red, orange, white, linear between stops at
// levels 0, 64, 128, 192 and 255.
const Palette& builtinPalette();

// Reads a LUT file of the given type into palette. Returns 0, or a conversion
// error code (bad type, unreadable file, malformed content), leaving palette
// unchanged on failure.
int32_t loadLutFile(int32_t type, const char* path, Palette& palette);

}  // namespace qorv::platform
