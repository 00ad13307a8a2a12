#include "platform/sim/image_synthesis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qorv::sim {

namespace {

constexpr double kReferenceExposureS = 0.020;  // exposure that brings scene value 1 to full scale
constexpr double kReadNoiseElectrons = 2.0;
constexpr double kSpotAmplitude = 0.8;
constexpr int kSpotPeriodFrames = 60;
constexpr size_t kNormalTableSize = 4096;

// Standard normal quantiles at evenly spaced probabilities: a deterministic
// table that a cheap uniform generator indexes.
const std::array<float, kNormalTableSize>& normalTable() {
  static const std::array<float, kNormalTableSize> table = [] {
    std::array<float, kNormalTableSize> t{};
    for (size_t i = 0; i < kNormalTableSize; ++i) {
      double p = (static_cast<double>(i) + 0.5) / kNormalTableSize;
      double lo = -8, hi = 8;
      for (int step = 0; step < 60; ++step) {
        double mid = (lo + hi) / 2;
        (0.5 * std::erfc(-mid / std::numbers::sqrt2) < p ? lo : hi) = mid;
      }
      t[i] = static_cast<float>((lo + hi) / 2);
    }
    return t;
  }();
  return table;
}

uint64_t splitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class NoiseSource {
 public:
  explicit NoiseSource(uint64_t seed) : state_(static_cast<uint32_t>(splitMix(seed)) | 1u) {}
  float next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return normalTable()[state_ & (kNormalTableSize - 1)];
  }

 private:
  uint32_t state_;
};

// Which of red (0), green (1), blue (2) a pixel of the mosaic sees. Colour
// mode m of a position: 0 red, 1 and 2 green, 3 blue at that position; phase
// p gives mode p - 1 at even sensor columns and rows.
int bayerChannel(uint16_t phase, uint32_t column, uint32_t row) {
  int mode = ((phase - 1) & 3) ^ static_cast<int>((column & 1) | ((row & 1) << 1));
  return mode == 0 ? 0 : mode == 3 ? 2 : 1;
}

}  // namespace

SceneSynthesizer::SceneSynthesizer(const SimModel& model, const AcquisitionSnapshot& s)
    : width_(s.width),
      height_(s.height),
      frameHeight_(s.frameHeight()),
      roiX0_(s.roiX0),
      roiY0_(s.roiY0),
      binHorz_(std::max<uint16_t>(1, s.binHorz)),
      binVert_(std::max<uint16_t>(1, s.binVert)),
      binAverage_(s.binAverage),
      bitDepth_(s.bitDepth),
      maxValue_(static_cast<uint16_t>((1u << s.bitDepth) - 1)),
      darkOffset_(std::min<uint16_t>(s.darkOffset, static_cast<uint16_t>(maxValue_ / 4))),
      bytesPerPixel_(s.rawBytes ? 1 : 2),
      mosaic_(s.color),
      bayerPhase_(s.bayerPhase == 0 ? 1 : s.bayerPhase),
      serial_(s.serial),
      sensorWidth_(model.widthStd),
      sensorHeight_(model.heightStd) {
  gradientColumn_.resize(width_);
  for (auto& tint : tintRow_) tint.resize(width_);
  for (uint16_t x = 0; x < width_; ++x) {
    double u = ((roiX0_ - 1 + x) * binHorz_ + binHorz_ / 2.0) / sensorWidth_;
    gradientColumn_[x] = static_cast<float>(0.15 + 0.35 * u);
    const float channelTint[3] = {static_cast<float>(mosaic_ ? 0.6 + 0.4 * u : 1.0), 1.0f,
                                  static_cast<float>(mosaic_ ? 1.0 - 0.4 * u : 1.0)};
    for (uint32_t parity = 0; parity < 2; ++parity) {
      const int channel = mosaic_ ? bayerChannel(bayerPhase_, roiX0_ - 1u + x, parity) : 1;
      tintRow_[parity][x] = channelTint[channel];
    }
  }
  gradientRow_.resize(height_);
  for (uint16_t y = 0; y < height_; ++y) {
    double v = ((roiY0_ - 1 + y) * binVert_ + binVert_ / 2.0) / sensorHeight_;
    gradientRow_[y] = static_cast<float>(0.35 * v);
  }
  spotColumn_.resize(width_);
  spotRow_.resize(height_);
  noiseRow_.resize(width_);
}

void SceneSynthesizer::placeSpot(double phase) {
  double angle = 2 * std::numbers::pi * phase / kSpotPeriodFrames;
  double radius = 0.25 * std::min(sensorWidth_, sensorHeight_);
  double cx = sensorWidth_ / 2 + radius * std::cos(angle);
  double cy = sensorHeight_ / 2 + radius * std::sin(angle);
  double sigma = std::max(2.0, std::min(sensorWidth_, sensorHeight_) / 30);
  double scale = -1 / (2 * sigma * sigma);
  for (uint16_t x = 0; x < width_; ++x) {
    double d = (roiX0_ - 1 + x) * binHorz_ + binHorz_ / 2.0 - cx;
    spotColumn_[x] = static_cast<float>(kSpotAmplitude * std::exp(d * d * scale));
  }
  for (uint16_t y = 0; y < height_; ++y) {
    double d = (roiY0_ - 1 + y) * binVert_ + binVert_ / 2.0 - cy;
    spotRow_[y] = static_cast<float>(std::exp(d * d * scale));
  }
}

void SceneSynthesizer::render(uint32_t number, const AcquisitionSnapshot& now, Frame& frame) {
  FrameInfo& info = frame.info;
  info = FrameInfo{};
  info.imageNumber = number;
  info.width = width_;
  info.height = frameHeight_;
  info.bitDepth = bitDepth_;
  info.darkOffset = darkOffset_;
  info.bytesPerPixel = bytesPerPixel_;
  frame.pixels.resize(info.pixelBytes());

  double electronsPerCount = now.conversionFactor > 0 ? now.conversionFactor / 100.0 : 1.0;
  double readNoise = kReadNoiseElectrons / electronsPerCount;
  double bins = static_cast<double>(binHorz_) * binVert_;
  NoiseModel noise;
  noise.fullScale = static_cast<float>(maxValue_ - darkOffset_);
  noise.gain = static_cast<float>(now.exposureS / kReferenceExposureS * noise.fullScale);
  noise.binCount = static_cast<float>(binAverage_ ? 1.0 : bins);
  noise.varPerCount = static_cast<float>(1 / (electronsPerCount * (binAverage_ ? bins : 1.0)));
  noise.varFloor = static_cast<float>(readNoise * readNoise * (binAverage_ ? 1.0 / bins : bins));

  int images = frameHeight_ > height_ ? 2 : 1;
  for (int image = 0; image < images; ++image) {
    // The second image of a double exposure is taken half a frame later.
    double phase = (number % kSpotPeriodFrames) + 0.5 * image;
    placeSpot(phase);
    uint16_t firstRow = static_cast<uint16_t>(image * height_);
    if (bytesPerPixel_ == 1)
      renderImage<uint8_t>(number, noise, firstRow, frame);
    else
      renderImage<uint16_t>(number, noise, firstRow, frame);
  }
}

// Two passes per row: the generator's draws, one after the other (each
// depends on the last), then the arithmetic, which has no dependency between
// pixels and runs in vector registers. The pixels are those of one pass that
// does both.
template <class Pixel>
void SceneSynthesizer::renderImage(uint32_t number, const NoiseModel& noise, uint16_t firstRow,
                                   Frame& frame) {
  NoiseSource random((uint64_t{serial_} << 32) ^ number ^ (uint64_t{firstRow} << 20));
  const float top = maxValue_;
  const float offset = darkOffset_;
  const float full = noise.fullScale * noise.binCount;
  const float gain = noise.gain;
  const float binCount = noise.binCount;
  const float varPerCount = noise.varPerCount;
  const float varFloor = noise.varFloor;
  const float* gradientColumn = gradientColumn_.data();
  const float* spotColumn = spotColumn_.data();
  float* draws = noiseRow_.data();
  for (uint16_t y = 0; y < height_; ++y) {
    for (uint16_t x = 0; x < width_; ++x) draws[x] = random.next();
    const float gradientY = gradientRow_[y];
    const float spotY = spotRow_[y];
    const float* tint = tintRow_[(roiY0_ - 1u + y) & 1].data();
    Pixel* row = reinterpret_cast<Pixel*>(frame.pixels.data()) + (size_t{firstRow} + y) * width_;
    for (uint16_t x = 0; x < width_; ++x) {
      float scene = (gradientColumn[x] + gradientY) * tint[x] + spotColumn[x] * spotY;
      // A full well reads full scale whatever the noise.
      float signal = scene * gain * binCount;
      float sigma = std::sqrt(std::min(signal, full) * varPerCount + varFloor);
      float value = offset + std::min(signal + sigma * draws[x], full);
      value = std::clamp(value, 0.0f, top);
      row[x] = static_cast<Pixel>(value + 0.5f);
    }
  }
}

}  // namespace qorv::sim
