// Conversions of a 2048 x 2048 16-bit frame by the simulated conversion
// library, each beside the same work done by OpenCV on one thread. Names are
// "conv/<case>/qorv" and "conv/<case>/opencv..." so that bench/run.sh can
// pair them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/qorv_conv.h"

#ifdef QORV_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kSide = 2048;
constexpr int kPixels = kSide * kSide;
// The display range of the Mono8 case, in raw values.
constexpr int kMin = 1000;
constexpr int kMax = 50000;
constexpr int kBayerBits = 12;

// A scene with gradients, edges and noise, so that no branch of a
// conversion sees only one kind of pixel.
std::vector<uint16_t> makeFrame(int bits) {
  std::vector<uint16_t> frame(kPixels);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-64, 64);
  const int top = (1 << bits) - 1;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      int v = (x * top) / kSide / 2 + (((x / 128 + y / 128) & 1) ? top / 3 : 0);
      v += noise(random) * (top + 1) / 4096;
      frame[static_cast<size_t>(y) * kSide + x] = static_cast<uint16_t>(std::clamp(v, 0, top));
    }
  }
  return frame;
}

const std::vector<uint16_t>& monoFrame() {
  static const std::vector<uint16_t> frame = makeFrame(16);
  return frame;
}

const std::vector<uint16_t>& bayerFrame() {
  static const std::vector<uint16_t> frame = makeFrame(kBayerBits);
  return frame;
}

// The colour matrix of the simulated colour camera.
constexpr ColorCoefficients kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr ColorCoefficients kCameraMatrix{1.62,  -0.47, -0.15, -0.28, 1.49,
                                          -0.21, -0.06, -0.52, 1.58};

// A converter as the camera core makes it.
CONV_HANDLE makeConverter(int32_t kind, bool colour, int bits, const ColorCoefficients& matrix) {
  SensorInfo sensor{};
  sensor.wSize = sizeof(sensor);
  sensor.iDataBits = bits;
  sensor.iSensorInfoBits = colour ? 1 : 0;
  sensor.strColorCoeff = matrix;
  CONV_HANDLE handle = nullptr;
  if (conv_create(&handle, &sensor, kind) != 0) std::abort();
  ConverterSettings settings{};
  settings.wSize = sizeof(settings);
  if (conv_get_settings(handle, &settings) != 0) std::abort();
  if (!colour) {
    settings.iMin = kMin;
    settings.iMax = kMax;
  }
  if (conv_set_settings(handle, &settings) != 0) std::abort();
  return handle;
}

// Without a matrix argument the identity, so that both libraries do the same work.
template <typename Convert>
void runQorv(benchmark::State& state, int32_t kind, bool colour, uint32_t flags, int channels,
             Convert convert, const ColorCoefficients& matrix = kIdentity) {
  const std::vector<uint16_t>& source = colour ? bayerFrame() : monoFrame();
  CONV_HANDLE handle = makeConverter(kind, colour, colour ? kBayerBits : 16, matrix);
  std::vector<uint8_t> destination(static_cast<size_t>(kPixels) * channels);
  for (auto _ : state) {
    if (convert(handle, flags | kConvFlagUseSettings, 0, kSide, kSide, source.data(),
                destination.data()) != 0)
      state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(destination.data());
  }
  conv_delete(handle);
}

void qorvMono8Range(benchmark::State& s) { runQorv(s, kConvMono8, false, 0, 1, conv_to_mono8); }
void qorvMono8Auto(benchmark::State& s) {
  runQorv(s, kConvMono8, false, kConvFlagAutoMinMax, 1, conv_to_mono8);
}
void qorvBgr8(benchmark::State& s) { runQorv(s, kConvColor8, true, 0, 3, conv_to_color8); }
void qorvBgr8Matrix(benchmark::State& s) {
  runQorv(s, kConvColor8, true, 0, 3, conv_to_color8, kCameraMatrix);
}
// What a BGR8 fetch from the colour camera runs with the camera's default
// settings for BGR8: automatic range, the camera's matrix, adaptive
// sharpening, vertical flip.
void qorvBgr8Defaults(benchmark::State& s) {
  runQorv(s, kConvColor8, true,
          kConvFlagAutoMinMax | kConvFlagSharpen | kConvFlagAdaptiveSharpen | kConvFlagFlipVertical,
          3, conv_to_color8, kCameraMatrix);
}
void qorvBgra8(benchmark::State& s) {
  runQorv(s, kConvColor8, true, kConvFlagBGRA, 4, conv_to_color8);
}
void qorvPseudo8(benchmark::State& s) { runQorv(s, kConvPseudo8, false, 0, 3, conv_to_pseudo8); }

#ifdef QORV_BENCH_OPENCV

cv::Mat frameMat(bool colour) {
  const std::vector<uint16_t>& frame = colour ? bayerFrame() : monoFrame();
  return cv::Mat(kSide, kSide, CV_16UC1, const_cast<uint16_t*>(frame.data()));
}

constexpr double kRangeScale = 255.0 / (kMax - kMin);
constexpr double kBayerScale = 255.0 / ((1 << kBayerBits) - 1);

void cvMono8Range(benchmark::State& state) {
  cv::Mat source = frameMat(false), destination;
  for (auto _ : state) source.convertTo(destination, CV_8U, kRangeScale, -kMin * kRangeScale);
}

void cvMono8Auto(benchmark::State& state) {
  cv::Mat source = frameMat(false), destination;
  for (auto _ : state) {
    double lo = 0, hi = 0;
    cv::minMaxLoc(source, &lo, &hi);
    const double scale = 255.0 / std::max(hi - lo, 1.0);
    source.convertTo(destination, CV_8U, scale, -lo * scale);
  }
}

// Demosaic the 16-bit mosaic, then scale the colour image to 8 bits.
void cvDemosaicThenScale(benchmark::State& state, int code) {
  cv::Mat source = frameMat(true), colour16, destination;
  for (auto _ : state) {
    cv::cvtColor(source, colour16, code);
    colour16.convertTo(destination, CV_8U, kBayerScale);
  }
}

// Scale the mosaic to 8 bits, then demosaic: less work, coarser interpolation.
void cvScaleThenDemosaic(benchmark::State& state, int code) {
  cv::Mat source = frameMat(true), mosaic8, destination;
  for (auto _ : state) {
    source.convertTo(mosaic8, CV_8U, kBayerScale);
    cv::cvtColor(mosaic8, destination, code);
  }
}

void cvBgr8(benchmark::State& s) { cvDemosaicThenScale(s, cv::COLOR_BayerRG2BGR); }
void cvBgr8Scaled(benchmark::State& s) { cvScaleThenDemosaic(s, cv::COLOR_BayerRG2BGR); }
void cvBgra8(benchmark::State& s) { cvDemosaicThenScale(s, cv::COLOR_BayerRG2BGRA); }
void cvBgra8Scaled(benchmark::State& s) { cvScaleThenDemosaic(s, cv::COLOR_BayerRG2BGRA); }

// The camera's matrix for OpenCV's pixels, which are blue, green, red: the
// same matrix with rows and columns in that order.
cv::Matx33f cameraMatrixBgr() {
  const ColorCoefficients& m = kCameraMatrix;
  const cv::Matx33f matrix(m.da11, m.da12, m.da13, m.da21, m.da22, m.da23, m.da31, m.da32, m.da33);
  return cv::Matx33f(matrix(2, 2), matrix(2, 1), matrix(2, 0), matrix(1, 2), matrix(1, 1),
                     matrix(1, 0), matrix(0, 2), matrix(0, 1), matrix(0, 0));
}

// The same steps as qorvBgr8Defaults, each the fastest OpenCV has: the range
// found, the mosaic scaled to 8 bits, demosaiced, the matrix, a sharpening
// kernel (each value plus half its difference from the mean of its four
// neighbours) and the flip.
void cvBgr8Defaults(benchmark::State& state) {
  const cv::Matx33f matrix = cameraMatrixBgr();
  const cv::Matx33f sharpen(0, -0.125f, 0, -0.125f, 1.5f, -0.125f, 0, -0.125f, 0);
  cv::Mat source = frameMat(true), mosaic8, colour, mixed, sharp, destination;
  for (auto _ : state) {
    double lo = 0, hi = 0;
    cv::minMaxLoc(source, &lo, &hi);
    const double scale = 255.0 / std::max(hi - lo, 1.0);
    source.convertTo(mosaic8, CV_8U, scale, -lo * scale);
    cv::cvtColor(mosaic8, colour, cv::COLOR_BayerRG2BGR);
    cv::transform(colour, mixed, matrix);
    cv::filter2D(mixed, sharp, -1, sharpen);
    cv::flip(sharp, destination, 0);
  }
}

// The fastest demosaic, then the colour matrix.
void cvBgr8Matrix(benchmark::State& state) {
  const cv::Matx33f reversed = cameraMatrixBgr();
  cv::Mat source = frameMat(true), mosaic8, colour, destination;
  for (auto _ : state) {
    source.convertTo(mosaic8, CV_8U, kBayerScale);
    cv::cvtColor(mosaic8, colour, cv::COLOR_BayerRG2BGR);
    cv::transform(colour, destination, reversed);
  }
}

void cvPseudo8(benchmark::State& state) {
  cv::Mat source = frameMat(false), grey, destination;
  cv::Mat palette(256, 1, CV_8UC3);
  for (int i = 0; i < 256; ++i) palette.at<cv::Vec3b>(i) = cv::Vec3b(i, 255 - i, (i * 7) & 255);
  for (auto _ : state) {
    source.convertTo(grey, CV_8U, kRangeScale, -kMin * kRangeScale);
    cv::applyColorMap(grey, destination, palette);
  }
}

#endif

void registerAll() {
  struct Case {
    const char* name;
    void (*fn)(benchmark::State&);
  };
  const Case cases[] = {
      {"conv/mono8_range/qorv", qorvMono8Range},
      {"conv/mono8_auto/qorv", qorvMono8Auto},
      {"conv/bgr8/qorv", qorvBgr8},
      {"conv/bgr8_matrix/qorv", qorvBgr8Matrix},
      {"conv/bgr8_defaults/qorv", qorvBgr8Defaults},
      {"conv/bgra8/qorv", qorvBgra8},
      {"conv/pseudo8/qorv", qorvPseudo8},
#ifdef QORV_BENCH_OPENCV
      {"conv/mono8_range/opencv", cvMono8Range},
      {"conv/mono8_auto/opencv", cvMono8Auto},
      {"conv/bgr8/opencv", cvBgr8},
      {"conv/bgr8/opencv_scale_first", cvBgr8Scaled},
      {"conv/bgr8_matrix/opencv_scale_first", cvBgr8Matrix},
      {"conv/bgr8_defaults/opencv_scale_first", cvBgr8Defaults},
      {"conv/bgra8/opencv", cvBgra8},
      {"conv/bgra8/opencv_scale_first", cvBgra8Scaled},
      {"conv/pseudo8/opencv", cvPseudo8},
#endif
  };
  for (const Case& c : cases)
    benchmark::RegisterBenchmark(c.name, c.fn)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef QORV_BENCH_OPENCV
  cv::setNumThreads(1);
#endif
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
