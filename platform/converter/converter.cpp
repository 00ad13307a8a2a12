/*
 * Converts raw 16-bit sensor frames into grey, colour or palette images of 8 or 16 bits per
 * sample, and measures a white balance from a raw crop. Each public member takes the converter's
 * mutex. The four to* calls differ only in output kind and sample type, and all go through
 * convert, which builds a PipelineJob from the flags, the current settings and the sensor, then
 * runs the Stage for that sample type. convert records the colour mode, and measureWhiteBalance
 * later reads it as the mosaic phase, so a measurement follows a conversion of the same layout.
 */
#include "platform/converter/converter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "platform/converter/conv_white_balance.h"
#include "platform/error_codes.h"
#include "platform/qorv_conv.h"

using qorv::platform::Palette;
using qorv::platform::PipelineJob;
using qorv::platform::PipelineOutput;
using qorv::platform::Sharpen;
using qorv::platform::ToneParams;

namespace {

// Fixed-point scale of the colour matrix and of vibrance: 4096 stands for 1.0, so 0.5 is 2048.
constexpr int32_t kQ12 = 4096;
// The three weights sum to 1, so every row of the saturation matrix also sums to 1 and greys come
// out unchanged.
constexpr double kLumaWeights[3] = {0.299, 0.587, 0.114};

// Inclusive at both ends: within(16, 1, 16) is true.
bool within(int32_t value, int32_t lo, int32_t hi) { return value >= lo && value <= hi; }

// The camera's colour matrix, then saturation (s = saturation / 100 moves
// every colour away from its luma by the factor 1 + s), in 1.0 = 4096.
std::array<int32_t, 9> colourMatrix(const ColorCoefficients& c, bool useCamera,
                                    int32_t saturation) {
  double camera[9] = {c.da11, c.da12, c.da13, c.da21, c.da22, c.da23, c.da31, c.da32, c.da33};
  // An all-zero camera matrix is treated as absent; used as given, it would map every colour to
  // zero.
  bool zero = std::all_of(std::begin(camera), std::end(camera), [](double v) { return v == 0.0; });
  // The diagonal entries are indices 0, 4 and 8, where i % 4 == 0.
  if (!useCamera || zero)
    for (int i = 0; i < 9; ++i) camera[i] = i % 4 == 0 ? 1.0 : 0.0;
  const double s = saturation / 100.0;
  std::array<int32_t, 9> result{};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      double v = 0;
      for (int k = 0; k < 3; ++k) {
        // Entry (row, k) of the saturation matrix is 1 + s on the diagonal, less s times the
        // weight of k; with s = 0.5, row 0 is 1.3505, -0.2935, -0.057.
        double sat = (row == k ? 1 + s : 0) - s * kLumaWeights[k];
        // Saturation is applied after the camera matrix: result = saturation × camera.
        v += sat * camera[k * 3 + col];
      }
      // Rounded to the nearest step: with an identity camera and s = 0.5, 1.3505 × 4096 = 5531.6
      // becomes 5532.
      result[row * 3 + col] = static_cast<int32_t>(std::lround(v * kQ12));
    }
  }
  return result;
}

// True only for exactly 4096 on the diagonal and 0 elsewhere, which is what colourMatrix yields
// for saturation 0 and no usable camera matrix.
bool isIdentity(const std::array<int32_t, 9>& m) {
  for (int i = 0; i < 9; ++i)
    if (m[i] != (i % 4 == 0 ? kQ12 : 0)) return false;
  return true;
}

// Adaptive sharpening wins when both sharpen flags are set.
Sharpen sharpenMode(uint32_t flags) {
  if (flags & kConvFlagAdaptiveSharpen) return Sharpen::kAdaptive;
  if (flags & kConvFlagSharpen) return Sharpen::kPlain;
  return Sharpen::kNone;
}

}  // namespace

// The defaults show the sensor's full range linearly: minimum 0, maximum full scale, neutral
// temperature and gamma 100, the same gamma convert uses when settings are ignored.
ConvConverter::ConvConverter(const SensorInfo& sensor, int32_t kind)
    : kind_(kind), sensor_(sensor), settings_{}, lut_(qorv::platform::builtinPalette()) {
  settings_.wSize = sizeof(ConverterSettings);
  settings_.iMin = 0;
  settings_.iMax = fullScale();
  settings_.iColorTemp = qorv::platform::kNeutralTemperature;
  settings_.iGamma = 100;
}

// Limiting the data bits to 1 to 16 keeps fullScale(), which is (1 << bits) - 1, within a uint16_t
// sample; 12 bits give 4095.
bool ConvConverter::validSensor(const SensorInfo& sensor) {
  return sensor.wSize == sizeof(SensorInfo) && within(sensor.iDataBits, 1, 16) &&
         within(sensor.iDarkOffset, 0, 65535);
}

int32_t ConvConverter::checkSettings(const ConverterSettings& s) {
  using namespace qorv::platform;
  // The size is checked before any range, so a wrong size reports kErrConvStructSize even when
  // values are also out of range.
  if (s.wSize != sizeof(ConverterSettings)) return kErrConvStructSize;
  bool ok = within(s.iGamma, 10, 1000) && within(s.iContrast, -100, 100) &&
            within(s.iColorTemp, kMinTemperature, kMaxTemperature) &&
            within(s.iColorTint, -kMaxTint, kMaxTint) && within(s.iColorSaturation, -100, 100) &&
            within(s.iColorVibrance, -100, 100);
  return ok ? 0 : kErrConvValueRange;
}

void ConvConverter::getSettings(ConverterSettings& settings) {
  std::lock_guard lock(mutex_);
  // The copy is taken under the lock, so it never mixes fields from a concurrent setSettings.
  settings = settings_;
}

void ConvConverter::setSettings(const ConverterSettings& settings) {
  std::lock_guard lock(mutex_);
  // Stored as given; checkSettings is a separate static check.
  settings_ = settings;
}

void ConvConverter::setSensorInfo(const SensorInfo& sensor) {
  std::lock_guard lock(mutex_);
  // Takes effect on the next conversion or measurement, which read the full scale, dark offset,
  // mosaic bit and colour coefficients from sensor_.
  sensor_ = sensor;
}

int32_t ConvConverter::loadLut(int32_t type, const char* path) {
  std::lock_guard lock(mutex_);
  // lut_ is handed to loadLutFile under the lock. Because convert copies lut_ afresh on each
  // palette conversion, a changed map shows on the next toPseudo8.
  return qorv::platform::loadLutFile(type, path, lut_);
}

void ConvConverter::toMono8(uint32_t flags, int mode, int width, int height, const uint16_t* source,
                            uint8_t* destination) {
  convert(PipelineOutput::kGrey, flags, mode, width, height, source, destination);
}

void ConvConverter::toColor8(uint32_t flags, int mode, int width, int height,
                             const uint16_t* source, uint8_t* destination) {
  convert(PipelineOutput::kColour, flags, mode, width, height, source, destination);
}

void ConvConverter::toPseudo8(uint32_t flags, int mode, int width, int height,
                              const uint16_t* source, uint8_t* destination) {
  convert(PipelineOutput::kPalette, flags, mode, width, height, source, destination);
}

void ConvConverter::toColor16(uint32_t flags, int mode, int width, int height,
                              const uint16_t* source, uint16_t* destination) {
  // Same colour output as toColor8, but through the 16-bit stage with its own tone tables and
  // pipeline.
  convert(PipelineOutput::kColour, flags, mode, width, height, source, destination);
}

template <>
ConvConverter::Stage<uint8_t>& ConvConverter::stage<uint8_t>() {
  // Each sample type has its own Stage, so 8-bit and 16-bit conversions keep separate tables and
  // pipelines.
  return stage8_;
}

template <>
ConvConverter::Stage<uint16_t>& ConvConverter::stage<uint16_t>() {
  return stage16_;
}

// Equal extremes other than 0 widen to (value - 1, value), so a flat image
// shows white rather than black.
void ConvConverter::findDisplayRange(const uint16_t* source, size_t count) {
  // Compared as signed values offset by 0x8000, which vectorises on every
  // x86-64; in blocks of a fixed width, which the compiler vectorises at -O2
  // too (the scan is what a fetch of a converted format costs beyond the copy).
  constexpr size_t kBlock = 32;
  // One running minimum and maximum per lane; the fixed lane count lets the inner loop vectorise.
  std::array<int16_t, kBlock> los, his;
  los.fill(INT16_MAX);
  his.fill(INT16_MIN);
  size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    for (size_t lane = 0; lane < kBlock; ++lane) {
      // XOR with 0x8000 maps 0..65535 onto -32768..32767 and keeps the order, so signed 16-bit min
      // and max apply; 0 becomes -32768.
      int16_t v = static_cast<int16_t>(source[i + lane] ^ 0x8000);
      los[lane] = std::min(los[lane], v);
      his[lane] = std::max(his[lane], v);
    }
  }
  int16_t lo = *std::min_element(los.begin(), los.end());
  int16_t hi = *std::max_element(his.begin(), his.end());
  // The tail of fewer than 32 samples is scanned one at a time; for 4106 samples that is the last
  // 10.
  for (; i < count; ++i) {
    int16_t v = static_cast<int16_t>(source[i] ^ 0x8000);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Adding 0x8000 in int32 undoes the offset, so -32768 returns to 0.
  int32_t min = lo + 0x8000, max = hi + 0x8000;
  // For a flat image, 500/500 widens to 499/500 and 0/0 becomes 0/1, so the range is never empty.
  if (min == max) {
    if (max > 0)
      --min;
    else
      max = 1;
  }
  // Written into settings_, so the found range persists and getSettings reports it.
  settings_.iMin = min;
  settings_.iMax = max;
}

template <typename T>
void ConvConverter::convert(PipelineOutput output, uint32_t flags, int mode, int width, int height,
                            const uint16_t* source, T* destination) {
  std::lock_guard lock(mutex_);
  // Recorded before any early return, because measureWhiteBalance takes the mosaic phase from it.
  lastColorMode_ = mode;
  if (flags & kConvFlagAutoMinMax)
    findDisplayRange(source, static_cast<size_t>(width) * static_cast<size_t>(height));
  // With kConvFlagSettingsOnly, only the display range is updated (under auto min/max) and
  // destination is not written.
  if (flags & kConvFlagSettingsOnly) return;

  // Without kConvFlagUseSettings the converter shows the full bit depth
  // linearly with neutral colour (or the found range under auto min/max).
  const bool useSettings = (flags & kConvFlagUseSettings) != 0;
  const bool autoRange = (flags & kConvFlagAutoMinMax) != 0;
  ToneParams base;
  base.fullScale = fullScale();
  // The dark offset is capped at full scale.
  base.dark = std::min(sensor_.iDarkOffset, base.fullScale);
  base.min = useSettings || autoRange ? settings_.iMin : 0;
  base.max = useSettings || autoRange ? settings_.iMax : base.fullScale;
  base.gamma100 = useSettings ? settings_.iGamma : 100;
  base.contrast = useSettings ? settings_.iContrast : 0;
  const int32_t saturation = useSettings ? settings_.iColorSaturation : 0;
  // Vibrance is turned into Q12 by integer division that truncates toward zero: 50 gives 2048 and
  // -33 gives -1351.
  const int32_t vibrance = useSettings ? settings_.iColorVibrance * kQ12 / 100 : 0;

  PipelineJob<T> job;
  job.source = source;
  job.width = width;
  job.height = height;
  job.mosaic = colourSensor();
  job.colorMode = mode;
  job.edgeAware = (flags & kConvFlagBetterDebayer) != 0;
  job.sharpen = sharpenMode(flags);
  job.flip = (flags & kConvFlagFlipVertical) != 0;
  job.order = flags & kConvFlagOrderMask;
  job.output = output;

  Stage<T>& stage = this->stage<T>();
  // Per-channel white-balance tables are used only for a colour sensor with settings in use;
  // otherwise one table serves all three channels.
  if (job.mosaic && useSettings) {
    qorv::platform::WbGains gains = qorv::platform::whiteBalanceGains(
        settings_.iColorTemp, settings_.iColorTint, sensor_.iDataBits);
    const double channelGains[3] = {gains.red, gains.green, gains.blue};
    for (int c = 0; c < 3; ++c) {
      ToneParams params = base;
      // The gain is stored in Q16, so a gain of 1.5 becomes 98304.
      params.gainQ16 = std::llround(channelGains[c] * 65536.0);
      job.tables[c] = stage.tables[c].get(params, curve_);
      job.affine[c] = stage.tables[c].affine();
    }
  } else {
    const T* table = stage.tables[1].get(base, curve_);
    job.tables = {table, table, table};
    const qorv::platform::ToneAffine* affine = stage.tables[1].affine();
    job.affine = {affine, affine, affine};
  }

  // The camera matrix always takes part here; an all-zero strColorCoeff falls back to identity
  // inside colourMatrix.
  const std::array<int32_t, 9> matrix = colourMatrix(sensor_.strColorCoeff, true, saturation);
  if (output == PipelineOutput::kPalette) {
    // Saturation and vibrance act on the colour map itself.
    shownPalette_ = lut_;
    // Built with an identity camera matrix, so only saturation acts on the map's colours.
    const std::array<int32_t, 9> paletteMatrix = colourMatrix({}, false, saturation);
    // Skipped when saturation and vibrance are both 0.
    if (!isIdentity(paletteMatrix) || vibrance != 0)
      qorv::platform::applyColourOps(paletteMatrix, vibrance, kConvFlagRGB, shownPalette_[0].data(),
                                     static_cast<int>(shownPalette_.size()));
    // Points at a member, so the palette outlives the run that reads it.
    job.palette = &shownPalette_;
  } else if (job.mosaic) {
    job.matrix = matrix;
    job.colourOps = !isIdentity(matrix) || vibrance != 0;
    job.vibrance = vibrance;
  }
  stage.pipeline.run(job, destination);
}

int32_t ConvConverter::measureWhiteBalance(int width, const uint16_t* source, int x0, int y0,
                                           int x1, int y1, int32_t* temperature, int32_t* tint) {
  std::lock_guard lock(mutex_);
  if (!colourSensor()) {
    // A monochrome sensor has no colour cast to correct.
    *temperature = qorv::platform::kNeutralTemperature;
    *tint = 0;
    return 0;
  }
  // Sums of red, green, blue above the dark level; clipped pixels say nothing
  // about the light's colour and are left out.
  double sums[3] = {};
  size_t counts[3] = {};
  const int32_t dark = sensor_.iDarkOffset, clip = fullScale();
  // The 1-based inclusive crop becomes 0-based rows y0 - 1 through y1 - 1, and columns likewise.
  for (int y = y0 - 1; y < y1; ++y) {
    const uint16_t* row = source + static_cast<size_t>(y) * width;
    // Bit 1 of the colour mode shifts the row phase and bit 0 the column phase; in mode 0, even
    // rows are red rows.
    const bool redRow = ((y + (lastColorMode_ >> 1)) & 1) == 0;
    for (int x = x0 - 1; x < x1; ++x) {
      if (row[x] >= clip) continue;
      // In mode 0, at y = 0 even x is red and odd x green, and at y = 1 odd x is blue and even x
      // green. Mode 3 shifts both phases, so (0, 0) is blue.
      const bool colourSite = ((x + (lastColorMode_ & 1)) & 1) == (redRow ? 0 : 1);
      const int channel = colourSite ? (redRow ? 0 : 2) : 1;
      sums[channel] += row[x] - dark;
      ++counts[channel];
    }
  }
  double means[3];
  for (int c = 0; c < 3; ++c) {
    // A channel with no unclipped pixel, or with a mean at or below the dark level, fails the
    // whole measurement rather than dividing by zero.
    if (counts[c] == 0) return qorv::platform::kErrConvNotMeasurable;
    means[c] = sums[c] / static_cast<double>(counts[c]);
    if (means[c] <= 0) return qorv::platform::kErrConvNotMeasurable;
  }
  qorv::platform::WbSetting setting =
      qorv::platform::whiteBalanceFromMeans(means[0], means[1], means[2]);
  *temperature = static_cast<int32_t>(std::lround(setting.temperature));
  *tint = static_cast<int32_t>(std::lround(setting.tint));
  return 0;
}
