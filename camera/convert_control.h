/*
 * Holds the conversion settings of one output format as a variant of three plain structs: a mono
 * base with sharpening, flip, range limits, gamma and contrast, and two structs derived from it
 * that add colour balance fields, the pseudo-colour one also a lookup-table file path. Each struct
 * compares member by member through its defaulted operator==.
 */
#pragma once
// Conversion settings of one output format. Which alternative a format holds is
// fixed when the camera opens.

#include <cstdint>
#include <filesystem>
#include <variant>

namespace qorv {

struct ConvertControlMono {
  bool sharpen = true;
  bool adaptive_sharpen = true;
  bool flip_vertical = true;
  bool auto_minmax = true;
  int32_t add_conv_flags = 0;
  int32_t min_limit = 0;
  int32_t max_limit = 20000;
  double gamma = 1.0;
  int32_t contrast = 0;
  friend bool operator==(const ConvertControlMono&, const ConvertControlMono&) = default;
};

// A defaulted operator== of a derived struct compares the base members first, so two colour
// settings differing only in gamma compare unequal.
struct ConvertControlColor : ConvertControlMono {
  bool qorv_debayer_algorithm = false;
  int32_t color_temperature = 6500;
  int32_t color_saturation = 0;
  int32_t color_vibrance = 0;
  int32_t color_tint = 0;
  friend bool operator==(const ConvertControlColor&, const ConvertControlColor&) = default;
};

struct ConvertControlPseudoColor : ConvertControlMono {
  int32_t color_temperature = 6500;
  int32_t color_saturation = 0;
  int32_t color_vibrance = 0;
  int32_t color_tint = 0;
  std::filesystem::path lut_file;
  friend bool operator==(const ConvertControlPseudoColor&,
                         const ConvertControlPseudoColor&) = default;
};

using ConvertControl =
    std::variant<ConvertControlMono, ConvertControlColor, ConvertControlPseudoColor>;

}  // namespace qorv
