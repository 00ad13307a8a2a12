#pragma once
// Two rules of the conversion settings that depend on nothing but their
// arguments: the colour mode of a crop and the LUT type of a file.

#include <cstdint>
#include <filesystem>
#include <string>

#include "camera/configuration.h"

namespace qorv {

// The Bayer phase of a crop's first pixel, as the colour mode (0 to 3) that the
// converters take. `pattern` is the sensor's colour-pattern word (0: none; low
// four bits 1 to 4: the phase of the sensor's first pixel), `region` the region
// of interest the record was made with, `crop` 1-based within that region.
inline int32_t colorModeOf(uint16_t pattern, const Roi& region, const Roi& crop) {
  static constexpr int32_t kModes[4][4] = {
      {3, 2, 1, 0},
      {2, 3, 0, 1},
      {1, 0, 3, 2},
      {0, 1, 2, 3},
  };
  if (pattern == 0) return 0;
  const uint16_t phase = pattern & 0xF;
  const int p = phase >= 1 && phase <= 4 ? phase : 1;
  const uint64_t dx = (crop.x0 + region.x0 - 1) % 2;
  const uint64_t dy = (crop.y0 + region.y0 - 1) % 2;
  return kModes[p - 1][2 * dy + dx];
}

// The conversion library's LUT type, from the fourth character of the file's
// extension (dot included): '1' gives 3, '2' gives 2, '4' gives 0, anything
// else, or a shorter extension, 1.
inline int32_t lutTypeOf(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  if (extension.size() < 4) return 1;
  switch (extension[3]) {
    case '1':
      return 3;
    case '2':
      return 2;
    case '4':
      return 0;
    default:
      return 1;
  }
}

}  // namespace qorv
