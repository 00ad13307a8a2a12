#pragma once
// The converter behind a CONV_HANDLE: settings, sensor, colour map
// and the reusable buffers of its conversions. Every public member locks the
// converter, so calls on one handle may come from several threads.

#include <array>
#include <cstdint>
#include <mutex>

#include "platform/converter/conv_lut.h"
#include "platform/converter/conv_pipeline.h"
#include "platform/converter/conv_tone.h"
#include "platform/qorv_structs.h"

struct ConvConverter {
 public:
  // sensor must be valid (see validSensor).
  ConvConverter(const SensorInfo& sensor, int32_t kind);

  static bool validKind(int32_t kind) { return kind >= 1 && kind <= 4; }
  static bool validSensor(const SensorInfo& sensor);
  // 0 when every setting is within its range, else the error code.
  static int32_t checkSettings(const ConverterSettings& settings);

  int32_t kind() const { return kind_; }
  void getSettings(ConverterSettings& settings);
  void setSettings(const ConverterSettings& settings);
  void setSensorInfo(const SensorInfo& sensor);
  int32_t loadLut(int32_t type, const char* path);

  // Arguments are checked by the caller; the destination holds the padded rows.
  void toMono8(uint32_t flags, int mode, int width, int height, const uint16_t* source,
               uint8_t* destination);
  void toColor8(uint32_t flags, int mode, int width, int height, const uint16_t* source,
                uint8_t* destination);
  void toPseudo8(uint32_t flags, int mode, int width, int height, const uint16_t* source,
                 uint8_t* destination);
  void toColor16(uint32_t flags, int mode, int width, int height, const uint16_t* source,
                 uint16_t* destination);

  // Grey-world measurement in the 1-based inclusive crop (checked by the
  // caller). The mosaic phase is the colour mode of the last conversion.
  int32_t measureWhiteBalance(int width, const uint16_t* source, int x0, int y0, int x1, int y1,
                              int32_t* temperature, int32_t* tint);

 private:
  template <typename T>
  struct Stage {
    std::array<qorv::platform::ToneTable<T>, 3> tables;
    qorv::platform::Pipeline<T> pipeline;
  };

  template <typename T>
  void convert(qorv::platform::PipelineOutput output, uint32_t flags, int mode, int width,
               int height, const uint16_t* source, T* destination);
  template <typename T>
  Stage<T>& stage();
  bool colourSensor() const { return (sensor_.iSensorInfoBits & 1) != 0; }
  int32_t fullScale() const { return (1 << sensor_.iDataBits) - 1; }
  void findDisplayRange(const uint16_t* source, size_t count);

  std::mutex mutex_;
  const int32_t kind_;
  SensorInfo sensor_;                     // guarded by mutex_
  ConverterSettings settings_;            // guarded by mutex_
  qorv::platform::Palette lut_;           // guarded by mutex_
  qorv::platform::Palette shownPalette_;  // guarded by mutex_
  int lastColorMode_ = 0;                 // guarded by mutex_
  qorv::platform::ToneCurve curve_;       // guarded by mutex_
  Stage<uint8_t> stage8_;                 // guarded by mutex_
  Stage<uint16_t> stage16_;               // guarded by mutex_
};
