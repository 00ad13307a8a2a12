// The conversion library's C interface: argument checks, handle lookup, then
// the converter does the work.

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/converter/conv_white_balance.h"
#include "platform/converter/converter.h"
#include "platform/error_codes.h"
#include "platform/faults.h"
#include "platform/qorv_conv.h"

using namespace qorv::platform;

namespace {

// Upper bound for image width and height in checkImage and conv_measure_white_balance: a side of
// 65535 passes, 65536 fails with kErrConvImageSize.
constexpr int32_t kMaxSide = 65535;

// Live converters by handle, so that a stale or foreign handle is refused
// instead of followed, and a converter outlives a call that is using it.
class Registry {
 public:
  // The converter's own address serves as its handle, so no two live converters share one; the map
  // keeps a reference, which keeps the converter alive until remove.
  CONV_HANDLE add(std::shared_ptr<ConvConverter> converter) {
    std::lock_guard lock(mutex_);
    CONV_HANDLE handle = converter.get();
    converters_.emplace(handle, std::move(converter));
    return handle;
  }
  // Returns a shared_ptr rather than a raw pointer, so the caller keeps the converter alive even
  // if conv_delete erases it meanwhile; an unknown handle yields nullptr.
  std::shared_ptr<ConvConverter> find(CONV_HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto it = converters_.find(handle);
    return it == converters_.end() ? nullptr : it->second;
  }
  // True only when the handle was present, so deleting the same handle twice fails the second
  // time; the converter itself goes when the last shared_ptr, possibly one held by a running call,
  // is released.
  bool remove(CONV_HANDLE handle) {
    std::lock_guard lock(mutex_);
    return converters_.erase(handle) == 1;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<CONV_HANDLE, std::shared_ptr<ConvConverter>> converters_;  // guarded by mutex_
};

// A function-local static, built on first use; C++ makes that first construction thread-safe.
Registry& registry() {
  static Registry instance;
  return instance;
}

// Returns 0 or the code of the first failing check, in the order null pointer, size, colour mode;
// e.g. width 0 with a null source reports kErrConvNullPointer. Only colour modes 0 to 3 pass.
int32_t checkImage(int32_t colorMode, int32_t width, int32_t height, const void* source,
                   const void* destination) {
  if (source == nullptr || destination == nullptr) return kErrConvNullPointer;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return kErrConvImageSize;
  if (colorMode < 0 || colorMode > 3) return kErrConvColorMode;
  return 0;
}

// Looks the handle up and checks that it is of `kind` and that the image
// arguments are sound; then runs convert(converter).
template <class Convert>
int32_t convertWith(CONV_HANDLE handle, int32_t kind, int32_t colorMode, int32_t width,
                    int32_t height, const void* source, const void* destination,
                    Convert&& convert) {
  // Holding the shared_ptr for the whole call keeps the converter alive while convert runs, even
  // if another thread deletes the handle.
  std::shared_ptr<ConvConverter> converter = registry().find(handle);
  if (!converter) return kErrConvInvalidHandle;
  if (converter->kind() != kind) return kErrConvWrongKind;
  // convert runs only when every check has passed; it returns nothing, so a completed conversion
  // always reports 0.
  if (int32_t error = checkImage(colorMode, width, height, source, destination)) return error;
  convert(*converter);
  return 0;
}

}  // namespace

extern "C" {

// Every check runs before anything is created, so on any error *converter is left untouched and
// nothing is registered. wSize must equal sizeof(SensorInfo), which refuses a structure of another
// size.
int32_t conv_create(CONV_HANDLE* converter, const SensorInfo* sensor, int32_t kind) {
  QORV_PLATFORM_ENTER(kAnyCamera);
  if (converter == nullptr || sensor == nullptr) return kErrConvNullPointer;
  if (sensor->wSize != sizeof(SensorInfo)) return kErrConvStructSize;
  if (!ConvConverter::validKind(kind)) return kErrConvUnknownKind;
  if (!ConvConverter::validSensor(*sensor)) return kErrConvValueRange;
  *converter = registry().add(std::make_shared<ConvConverter>(*sensor, kind));
  return 0;
}

int32_t conv_delete(CONV_HANDLE converter) {
  QORV_PLATFORM_ENTER(kAnyCamera);
  // An unknown or already deleted handle returns kErrConvInvalidHandle.
  return registry().remove(converter) ? 0 : kErrConvInvalidHandle;
}

int32_t conv_get_settings(CONV_HANDLE converter, ConverterSettings* settings) {
  QORV_PLATFORM_ENTER(kAnyCamera);
  auto found = registry().find(converter);
  // The handle is checked before the pointer, so a bad handle with null settings reports
  // kErrConvInvalidHandle.
  if (!found) return kErrConvInvalidHandle;
  if (settings == nullptr) return kErrConvNullPointer;
  if (settings->wSize != sizeof(ConverterSettings)) return kErrConvStructSize;
  found->getSettings(*settings);
  return 0;
}

int32_t conv_set_settings(CONV_HANDLE converter, const ConverterSettings* settings) {
  QORV_PLATFORM_ENTER(kAnyCamera);
  auto found = registry().find(converter);
  if (!found) return kErrConvInvalidHandle;
  if (settings == nullptr) return kErrConvNullPointer;
  // ConvConverter::checkSettings decides validity; its nonzero code is returned as is and
  // setSettings is then skipped, leaving the converter as it was.
  if (int32_t error = ConvConverter::checkSettings(*settings)) return error;
  found->setSettings(*settings);
  return 0;
}

int32_t conv_set_sensor_info(CONV_HANDLE converter, const SensorInfo* sensor) {
  QORV_PLATFORM_ENTER(kAnyCamera);
  auto found = registry().find(converter);
  if (!found) return kErrConvInvalidHandle;
  if (sensor == nullptr) return kErrConvNullPointer;
  if (sensor->wSize != sizeof(SensorInfo)) return kErrConvStructSize;
  // The same validSensor check as conv_create, so sensor data passes the same rules whether given
  // at creation or later.
  if (!ConvConverter::validSensor(*sensor)) return kErrConvValueRange;
  found->setSensorInfo(*sensor);
  return 0;
}

int32_t conv_load_lut(CONV_HANDLE converter, int32_t lut_type, const char* path) {
  QORV_PLATFORM_ENTER(kAnyCamera);
  auto found = registry().find(converter);
  if (!found) return kErrConvInvalidHandle;
  // Only a pseudo colour converter takes a LUT; other kinds fail here before path is checked, and
  // loadLut's own code is returned unchanged.
  if (found->kind() != kConvPseudo8) return kErrConvWrongKind;
  if (path == nullptr) return kErrConvNullPointer;
  return found->loadLut(lut_type, path);
}

int32_t conv_to_mono8(CONV_HANDLE converter, uint32_t flags, int32_t color_mode, int32_t width,
                      int32_t height, const uint16_t* source, uint8_t* destination) {
  QORV_PLATFORM_ENTER(kAnyCamera);
  // Each conversion accepts only a converter of the matching kind, e.g. a kConvColor8 handle given
  // here returns kErrConvWrongKind. The lambda captures by reference and runs inside convertWith,
  // before it returns.
  return convertWith(
      converter, kConvMono8, color_mode, width, height, source, destination,
      [&](ConvConverter& c) { c.toMono8(flags, color_mode, width, height, source, destination); });
}

int32_t conv_to_color8(CONV_HANDLE converter, uint32_t flags, int32_t color_mode, int32_t width,
                       int32_t height, const uint16_t* source, uint8_t* destination) {
  QORV_PLATFORM_ENTER(kAnyCamera);
  return convertWith(
      converter, kConvColor8, color_mode, width, height, source, destination,
      [&](ConvConverter& c) { c.toColor8(flags, color_mode, width, height, source, destination); });
}

int32_t conv_to_pseudo8(CONV_HANDLE converter, uint32_t flags, int32_t color_mode, int32_t width,
                        int32_t height, const uint16_t* source, uint8_t* destination) {
  QORV_PLATFORM_ENTER(kAnyCamera);
  return convertWith(converter, kConvPseudo8, color_mode, width, height, source, destination,
                     [&](ConvConverter& c) {
                       c.toPseudo8(flags, color_mode, width, height, source, destination);
                     });
}

int32_t conv_to_color16(CONV_HANDLE converter, uint32_t flags, int32_t color_mode, int32_t width,
                        int32_t height, const uint16_t* source, uint16_t* destination) {
  QORV_PLATFORM_ENTER(kAnyCamera);
  // The same checks as the 8-bit conversions; only the destination is 16-bit.
  return convertWith(converter, kConvColor16, color_mode, width, height, source, destination,
                     [&](ConvConverter& c) {
                       c.toColor16(flags, color_mode, width, height, source, destination);
                     });
}

int32_t conv_wb_gains(float* red, float* green, float* blue, float temperature, float tint,
                      int32_t bit_depth) {
  QORV_PLATFORM_ENTER(kAnyCamera);
  // Needs no converter: the gains depend only on the arguments.
  if (red == nullptr || green == nullptr || blue == nullptr) return kErrConvNullPointer;
  // Written this way round so that NaN fails too.
  if (!(temperature >= kMinTemperature && temperature <= kMaxTemperature) ||
      !(tint >= -kMaxTint && tint <= kMaxTint) || bit_depth < 1 || bit_depth > 16)
    return kErrConvValueRange;
  // The outputs are written only after every check has passed, each cast to float.
  WbGains gains = whiteBalanceGains(temperature, tint, bit_depth);
  *red = static_cast<float>(gains.red);
  *green = static_cast<float>(gains.green);
  *blue = static_cast<float>(gains.blue);
  return 0;
}

int32_t conv_measure_white_balance(CONV_HANDLE converter, int32_t* temperature, int32_t* tint,
                                   int32_t mode, int32_t width, int32_t height,
                                   const uint16_t* source, int32_t x0, int32_t y0, int32_t x1,
                                   int32_t y1) {
  QORV_PLATFORM_ENTER(kAnyCamera);
  auto found = registry().find(converter);
  if (!found) return kErrConvInvalidHandle;
  if (temperature == nullptr || tint == nullptr || source == nullptr) return kErrConvNullPointer;
  // Only measure mode 0 is accepted.
  if (mode != 0) return kErrConvMeasureMode;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return kErrConvImageSize;
  // Corners run from 1 to width and 1 to height with x0 <= x1 and y0 <= y1; a single pixel (x0 ==
  // x1, y0 == y1) is allowed, x1 = width + 1 is not.
  if (x0 < 1 || y0 < 1 || x1 < x0 || y1 < y0 || x1 > width || y1 > height) return kErrConvCrop;
  // The converter's result code is returned as is.
  return found->measureWhiteBalance(width, source, x0, y0, x1, y1, temperature, tint);
}

}  // extern "C"
