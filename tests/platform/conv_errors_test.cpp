// The simulated conversion library's entry points refusing bad input: every
// call answers a bad handle, pointer, size, mode or value with its own code
// and a text, refused settings change nothing, settings keep the bytes the
// library does not use, and an injected fault answers instead of running.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "conv_fixture.h"
#include "platform/error_codes.h"
#include "platform/qorv_conv.h"
#include "platform/result.h"
#include "platform/sim/sim_control.h"

namespace {

using namespace qorv::platform;
using namespace qorv::platform::sim;

TEST(ConvErrors, BadInputIsRefusedWithItsCode) {
  SensorInfo sensor = makeSensor(true);
  Converter c = create(kConvColor8, sensor);
  // This handle is created and deleted so that later cases use a handle that no longer exists.
  CONV_HANDLE deleted = nullptr;
  ASSERT_EQ(conv_create(&deleted, &sensor, kConvMono8), 0);
  ASSERT_EQ(conv_delete(deleted), 0);

  uint16_t src[4] = {};
  uint8_t dst[64] = {};
  SensorInfo shortSensor = sensor;
  // A wrong wSize makes the library refuse the structure by its size field.
  shortSensor.wSize = 100;
  SensorInfo noBits = sensor;
  noBits.iDataBits = 0;
  ConverterSettings settings = settingsOf(c.get());
  // Copies the current settings, changes one field and tries to apply them, so each case tests a
  // single bad value.
  auto withSettings = [&](const std::function<void(ConverterSettings&)>& edit) {
    ConverterSettings s = settings;
    edit(s);
    return conv_set_settings(c.get(), &s);
  };
  CONV_HANDLE out = nullptr;
  int32_t t = 0, tint = 0;
  float g = 0;

  struct Case {
    const char* name;
    int32_t result;
    int32_t code;
  } cases[] = {
      {"create without out", conv_create(nullptr, &sensor, 1), kErrConvNullPointer},
      {"create without sensor", conv_create(&out, nullptr, 1), kErrConvNullPointer},
      {"create kind 0", conv_create(&out, &sensor, 0), kErrConvUnknownKind},
      {"create kind 5", conv_create(&out, &sensor, 5), kErrConvUnknownKind},
      {"create short sensor", conv_create(&out, &shortSensor, 1), kErrConvStructSize},
      {"create 0-bit sensor", conv_create(&out, &noBits, 1), kErrConvValueRange},
      {"deleted handle", conv_to_mono8(deleted, 0, 0, 2, 2, src, dst), kErrConvInvalidHandle},
      {"delete twice", conv_delete(deleted), kErrConvInvalidHandle},
      {"null handle", conv_get_settings(nullptr, &settings), kErrConvInvalidHandle},
      {"wrong kind", conv_to_mono8(c.get(), 0, 0, 2, 2, src, dst), kErrConvWrongKind},
      {"null source", conv_to_color8(c.get(), 0, 0, 2, 2, nullptr, dst), kErrConvNullPointer},
      {"null destination", conv_to_color8(c.get(), 0, 0, 2, 2, src, nullptr), kErrConvNullPointer},
      {"zero width", conv_to_color8(c.get(), 0, 0, 0, 2, src, dst), kErrConvImageSize},
      {"negative height", conv_to_color8(c.get(), 0, 0, 2, -1, src, dst), kErrConvImageSize},
      {"huge width", conv_to_color8(c.get(), 0, 0, 70000, 1, src, dst), kErrConvImageSize},
      {"colour mode 4", conv_to_color8(c.get(), 0, 4, 2, 2, src, dst), kErrConvColorMode},
      {"colour mode -1", conv_to_color8(c.get(), 0, -1, 2, 2, src, dst), kErrConvColorMode},
      {"settings size", withSettings([](ConverterSettings& s) { s.wSize = 260; }),
       kErrConvStructSize},
      {"gamma 0", withSettings([](ConverterSettings& s) { s.iGamma = 0; }), kErrConvValueRange},
      {"contrast 101", withSettings([](ConverterSettings& s) { s.iContrast = 101; }),
       kErrConvValueRange},
      {"temperature 500", withSettings([](ConverterSettings& s) { s.iColorTemp = 500; }),
       kErrConvValueRange},
      {"tint -101", withSettings([](ConverterSettings& s) { s.iColorTint = -101; }),
       kErrConvValueRange},
      {"sensor info short", conv_set_sensor_info(c.get(), &shortSensor), kErrConvStructSize},
      {"gains without out", conv_wb_gains(nullptr, &g, &g, 6500, 0, 16), kErrConvNullPointer},
      {"gains 900 K", conv_wb_gains(&g, &g, &g, 900, 0, 16), kErrConvValueRange},
      {"gains NaN", conv_wb_gains(&g, &g, &g, NAN, 0, 16), kErrConvValueRange},
      {"gains 17 bits", conv_wb_gains(&g, &g, &g, 6500, 0, 17), kErrConvValueRange},
      {"measure mode 1", conv_measure_white_balance(c.get(), &t, &tint, 1, 2, 2, src, 1, 1, 2, 2),
       kErrConvMeasureMode},
      {"measure crop x1 > width",
       conv_measure_white_balance(c.get(), &t, &tint, 0, 2, 2, src, 1, 1, 3, 2), kErrConvCrop},
      {"measure crop x0 = 0",
       conv_measure_white_balance(c.get(), &t, &tint, 0, 2, 2, src, 0, 1, 2, 2), kErrConvCrop},
      {"measure inverted crop",
       conv_measure_white_balance(c.get(), &t, &tint, 0, 2, 2, src, 1, 2, 2, 1), kErrConvCrop},
      {"measure black image",
       conv_measure_white_balance(c.get(), &t, &tint, 0, 2, 2, src, 1, 1, 2, 2),
       kErrConvNotMeasurable},
      {"measure without out",
       conv_measure_white_balance(c.get(), nullptr, &tint, 0, 2, 2, src, 1, 1, 2, 2),
       kErrConvNullPointer},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.result, k.code) << k.name;
    // Every code must count as a failure and have a text that starts with "Conversion: ".
    EXPECT_TRUE(qorv::failed(k.result)) << k.name;
    EXPECT_EQ(errorText(static_cast<uint32_t>(k.code)).rfind("Conversion: ", 0), 0u) << k.name;
  }
  // Refused settings left the converter as it was.
  EXPECT_EQ(std::memcmp(&settings, &(const ConverterSettings&)settingsOf(c.get()),
                        sizeof(ConverterSettings)),
            0);
}

TEST(ConvErrors, SettingsKeepTheConvertersOwnBytes) {
  Converter c = create(kConvColor8, makeSensor(true));
  // A new converter starts at range 0..65535, 6500 K and gamma 100.
  ConverterSettings s = settingsOf(c.get());
  EXPECT_EQ(s.iMin, 0);
  EXPECT_EQ(s.iMax, 65535);
  EXPECT_EQ(s.iColorTemp, 6500);
  EXPECT_EQ(s.iGamma, 100);
  // iScale and a reserved slot have no range checks in this test, and setting them must keep them
  // byte for byte.
  s.iScale = 77;
  s.iReserved[55] = -3;
  ASSERT_EQ(conv_set_settings(c.get(), &s), 0);
  EXPECT_EQ(settingsOf(c.get()).iScale, 77);
  EXPECT_EQ(settingsOf(c.get()).iReserved[55], -3);
}

TEST(ConvErrors, InjectedFaultsAnswerInsteadOfRunning) {
  Converter c = create(kConvMono8, makeSensor(false));
  uint16_t src[1] = {5};
  uint8_t dst[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // The injected code replaces the next conv_to_mono8 call.
  injectFault("conv_to_mono8", static_cast<int32_t>(0x80000123));
  EXPECT_EQ(static_cast<uint32_t>(conv_to_mono8(c.get(), 0, 0, 1, 1, src, dst)), 0x80000123u);
  // The destination is untouched, so the conversion did not run.
  EXPECT_EQ(dst[0], 0xAA);
  // The second call runs normally, so the fault answered only one call.
  EXPECT_EQ(conv_to_mono8(c.get(), 0, 0, 1, 1, src, dst), 0);
}

}  // namespace
