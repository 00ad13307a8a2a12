#pragma once
// Image conversion library: turns raw 16-bit pixels into 8-bit, colour and
// pseudo-colour output.

#include <cstdint>

#include "platform/qorv_structs.h"

extern "C" {

enum : int32_t {
  kConvMono8 = 1,
  kConvColor8 = 2,
  kConvPseudo8 = 3,
  kConvColor16 = 4,
};

// Conversion flags
enum : uint32_t {
  kConvFlagFlipVertical = 0x1,
  kConvFlagAutoMinMax = 0x20,
  kConvFlagBGRA = 0x100,
  kConvFlagRGB = 0x200,
  kConvFlagRGBA = 0x300,
  kConvFlagOrderMask = 0x300,
  kConvFlagUseSettings = 0x1000,
  kConvFlagSharpen = 0x100000,
  kConvFlagAdaptiveSharpen = 0x200000,
  kConvFlagBetterDebayer = 0x400000,
  // Only what the conversion leaves in the converter (the display range found
  // under kConvFlagAutoMinMax, the colour mode): no pixels are written, so
  // the destination's contents are left as they were. A library without it
  // converts as usual, which leaves the converter in the same state.
  kConvFlagSettingsOnly = 0x800000,
};

int32_t conv_create(CONV_HANDLE* converter, const SensorInfo* sensor, int32_t kind);
int32_t conv_delete(CONV_HANDLE converter);
int32_t conv_get_settings(CONV_HANDLE converter, ConverterSettings* settings);
int32_t conv_set_settings(CONV_HANDLE converter, const ConverterSettings* settings);
int32_t conv_set_sensor_info(CONV_HANDLE converter, const SensorInfo* sensor);
int32_t conv_load_lut(CONV_HANDLE converter, int32_t lut_type, const char* path);

// Colour mode 0 to 3 is the Bayer phase of the source's top-left pixel.
int32_t conv_to_mono8(CONV_HANDLE converter, uint32_t flags, int32_t color_mode, int32_t width,
                      int32_t height, const uint16_t* source, uint8_t* destination);
int32_t conv_to_color8(CONV_HANDLE converter, uint32_t flags, int32_t color_mode, int32_t width,
                       int32_t height, const uint16_t* source, uint8_t* destination);
int32_t conv_to_pseudo8(CONV_HANDLE converter, uint32_t flags, int32_t color_mode, int32_t width,
                        int32_t height, const uint16_t* source, uint8_t* destination);
int32_t conv_to_color16(CONV_HANDLE converter, uint32_t flags, int32_t color_mode, int32_t width,
                        int32_t height, const uint16_t* source, uint16_t* destination);

int32_t conv_wb_gains(float* red, float* green, float* blue, float temperature, float tint,
                      int32_t bit_depth);
// `mode` must be 0. Crop corners are 1-based inclusive.
int32_t conv_measure_white_balance(CONV_HANDLE converter, int32_t* temperature, int32_t* tint,
                                   int32_t mode, int32_t width, int32_t height,
                                   const uint16_t* source, int32_t x0, int32_t y0, int32_t x1,
                                   int32_t y1);

}  // extern "C"
