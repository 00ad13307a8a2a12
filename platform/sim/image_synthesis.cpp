#include "platform/sim/image_synthesis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qorv::platform::sim {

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

uint32_t noiseSeed(uint64_t seed) { return static_cast<uint32_t>(splitMix(seed)) | 1u; }

// One step of the noise generator (xorshift32): draws are normalTable() at
// the state's low bits after each step.
uint32_t noiseStep(uint32_t state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

float noiseDraw(uint32_t state) { return normalTable()[state & (kNormalTableSize - 1)]; }

// Linear maps of 32-bit states over GF(2), as the images of the unit vectors.
using BitMatrix = std::array<uint32_t, 32>;

uint32_t mapState(const BitMatrix& m, uint32_t v) {
  uint32_t image = 0;
  for (int bit = 0; bit < 32; ++bit)
    if ((v >> bit) & 1u) image ^= m[bit];
  return image;
}

BitMatrix compose(const BitMatrix& outer, const BitMatrix& inner) {
  BitMatrix m{};
  for (int bit = 0; bit < 32; ++bit) m[bit] = mapState(outer, inner[bit]);
  return m;
}

// The generator's state after `steps` steps, as a map of the state before.
BitMatrix noiseJump(uint64_t steps) {
  BitMatrix power{}, step{};
  for (int bit = 0; bit < 32; ++bit) {
    power[bit] = 1u << bit;
    step[bit] = noiseStep(1u << bit);
  }
  for (; steps != 0; steps >>= 1) {
    if (steps & 1) power = compose(step, power);
    step = compose(step, step);
  }
  return power;
}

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
  bandRows_ = static_cast<uint16_t>((height_ + kNoiseLanes - 1) / kNoiseLanes);
  bandJump_ = noiseJump(uint64_t{bandRows_} * width_);
  noiseRows_.resize(size_t{kNoiseLanes} * width_);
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
  // The analogue gain amplifies the electrons' signal and both noises with it:
  // shot noise variance grows with it, read noise variance with its square.
  const double analogueGain = now.gain > 0 ? now.gain : 1.0;
  NoiseModel noise;
  noise.fullScale = static_cast<float>(maxValue_ - darkOffset_);
  noise.gain =
      static_cast<float>(analogueGain * now.exposureS / kReferenceExposureS * noise.fullScale);
  noise.binCount = static_cast<float>(binAverage_ ? 1.0 : bins);
  noise.varPerCount =
      static_cast<float>(analogueGain / (electronsPerCount * (binAverage_ ? bins : 1.0)));
  noise.varFloor = static_cast<float>(analogueGain * analogueGain * readNoise * readNoise *
                                      (binAverage_ ? 1.0 / bins : bins));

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

// Per band of rows, the lanes draw one row each, side by side (each draw
// depends on the one before in its lane), then the rows are computed from
// their draws. The pixels are those of one generator drawing row after row.
template <class Pixel>
void SceneSynthesizer::renderImage(uint32_t number, const NoiseModel& noise, uint16_t firstRow,
                                   Frame& frame) {
  std::array<uint32_t, kNoiseLanes> lanes;
  lanes[0] = noiseSeed((uint64_t{serial_} << 32) ^ number ^ (uint64_t{firstRow} << 20));
  for (size_t lane = 1; lane < kNoiseLanes; ++lane)
    lanes[lane] = mapState(bandJump_, lanes[lane - 1]);
  Pixel* image = reinterpret_cast<Pixel*>(frame.pixels.data()) + size_t{firstRow} * width_;
  for (uint16_t bandRow = 0; bandRow < bandRows_; ++bandRow) {
    float* draws = noiseRows_.data();
    for (uint16_t x = 0; x < width_; ++x) {
      for (uint32_t& state : lanes) state = noiseStep(state);
      for (size_t lane = 0; lane < kNoiseLanes; ++lane)
        draws[lane * width_ + x] = noiseDraw(lanes[lane]);
    }
    for (size_t lane = 0; lane < kNoiseLanes; ++lane) {
      const size_t y = lane * bandRows_ + bandRow;
      if (y >= height_) break;
      renderRow(noise, static_cast<uint16_t>(y), draws + lane * width_, image + y * width_);
    }
  }
}

namespace {

// The scene's signal plus its noise, as stored: every operation in the same
// order in the vector path below, so that both give the same pixels.
struct PixelModel {
  float top, offset, full, gain, binCount, varPerCount, varFloor;
};

template <class Pixel>
Pixel pixelOf(const PixelModel& m, float scene, float draw) {
  // A full well reads full scale whatever the noise.
  float signal = scene * m.gain * m.binCount;
  float sigma = std::sqrt(std::min(signal, m.full) * m.varPerCount + m.varFloor);
  float value = m.offset + std::min(signal + sigma * draw, m.full);
  value = std::clamp(value, 0.0f, m.top);
  // Never negative here, so adding a half and truncating rounds to nearest,
  // and it vectorises where lround would not.
  return static_cast<Pixel>(value + 0.5f);  // NOLINT(bugprone-incorrect-roundings)
}

#if defined(__x86_64__)
// Eight pixels: the operations of pixelOf on four lanes at a time (SSE2,
// which every x86-64 has; no fused multiply-add, which would round otherwise).
struct VectorModel {
  explicit VectorModel(const PixelModel& m)
      : top(_mm_set1_ps(m.top)),
        offset(_mm_set1_ps(m.offset)),
        full(_mm_set1_ps(m.full)),
        gain(_mm_set1_ps(m.gain)),
        binCount(_mm_set1_ps(m.binCount)),
        varPerCount(_mm_set1_ps(m.varPerCount)),
        varFloor(_mm_set1_ps(m.varFloor)) {}
  __m128 top, offset, full, gain, binCount, varPerCount, varFloor;
};

__m128i truncatedValues(const VectorModel& m, __m128 scene, __m128 draw) {
  const __m128 signal = _mm_mul_ps(_mm_mul_ps(scene, m.gain), m.binCount);
  const __m128 sigma =
      _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(_mm_min_ps(signal, m.full), m.varPerCount), m.varFloor));
  __m128 value =
      _mm_add_ps(m.offset, _mm_min_ps(_mm_add_ps(signal, _mm_mul_ps(sigma, draw)), m.full));
  value = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), m.top);
  return _mm_cvttps_epi32(_mm_add_ps(value, _mm_set1_ps(0.5f)));
}

// Packs eight values of 0 to 65535 (SSE2 packs signed: shifted there and back).
void storePixels(uint16_t* at, __m128i low, __m128i high) {
  const __m128i shift32 = _mm_set1_epi32(32768), shift16 = _mm_set1_epi16(-32768);
  const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(low, shift32), _mm_sub_epi32(high, shift32));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_xor_si128(packed, shift16));
}

// Eight values of 0 to 255.
void storePixels(uint8_t* at, __m128i low, __m128i high) {
  const __m128i words = _mm_packs_epi32(low, high);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(words, words));
}
#endif

}  // namespace

template <class Pixel>
void SceneSynthesizer::renderRow(const NoiseModel& noise, uint16_t y, const float* draws,
                                 Pixel* row) const {
  const PixelModel model{static_cast<float>(maxValue_),
                         static_cast<float>(darkOffset_),
                         noise.fullScale * noise.binCount,
                         noise.gain,
                         noise.binCount,
                         noise.varPerCount,
                         noise.varFloor};
  const float gradientY = gradientRow_[y];
  const float spotY = spotRow_[y];
  const float* tint = tintRow_[(roiY0_ - 1u + y) & 1].data();
  const float* gradientColumn = gradientColumn_.data();
  const float* spotColumn = spotColumn_.data();
  uint16_t x = 0;
#if defined(__x86_64__)
  const VectorModel vector(model);
  const __m128 gradientYs = _mm_set1_ps(gradientY), spotYs = _mm_set1_ps(spotY);
  auto scenes = [&](uint16_t at) {
    return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_loadu_ps(gradientColumn + at), gradientYs),
                                 _mm_loadu_ps(tint + at)),
                      _mm_mul_ps(_mm_loadu_ps(spotColumn + at), spotYs));
  };
  for (; x + 8 <= width_; x += 8) {
    const __m128i low = truncatedValues(vector, scenes(x), _mm_loadu_ps(draws + x));
    const __m128i high = truncatedValues(vector, scenes(x + 4), _mm_loadu_ps(draws + x + 4));
    storePixels(row + x, low, high);
  }
#endif
  for (; x < width_; ++x) {
    const float scene = (gradientColumn[x] + gradientY) * tint[x] + spotColumn[x] * spotY;
    row[x] = pixelOf<Pixel>(model, scene, draws[x]);
  }
}

}  // namespace qorv::platform::sim
