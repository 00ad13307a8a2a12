#pragma once
// Rules of the conversion settings that depend on nothing but their
// arguments: the colour mode of a crop, the LUT type of a file and the flags
// of a conversion.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "camera/configuration.h"
#include "camera/convert_control.h"
#include "camera/enums.h"
#include "platform/qorv_conv.h"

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

// The channel order an 8- or 16-bit colour format asks of its shared
// converter.
inline uint32_t channelOrderFlags(DataFormat format) {
  switch (format) {
    case DataFormat::BGRA8:
      return kConvFlagBGRA;
    case DataFormat::RGB8:
    case DataFormat::RGB16:
      return kConvFlagRGB;
    case DataFormat::RGBA8:
      return kConvFlagRGBA;
    default:
      return 0;
  }
}

// The flags of one conversion into `format` with `control`. The automatic
// range bit (auto_minmax) is included; seeding it is the caller's business.
inline uint32_t conversionFlags(const ConvertControl& control, DataFormat format) {
  return std::visit(
             [](const auto& c) {
               uint32_t flags = static_cast<uint32_t>(c.add_conv_flags) | kConvFlagUseSettings;
               if (c.sharpen) flags |= kConvFlagSharpen;
               if (c.adaptive_sharpen) flags |= kConvFlagAdaptiveSharpen;
               if (c.flip_vertical) flags |= kConvFlagFlipVertical;
               if constexpr (std::is_same_v<std::decay_t<decltype(c)>, ConvertControlColor>) {
                 if (c.qorv_debayer_algorithm) flags |= kConvFlagBetterDebayer;
               }
               if (c.auto_minmax) flags |= kConvFlagAutoMinMax;
               return flags;
             },
             control) |
         channelOrderFlags(format);
}

}  // namespace qorv
