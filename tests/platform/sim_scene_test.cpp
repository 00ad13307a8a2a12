// The simulated sensor's frames stay the same, pixel for pixel, from one
// version to the next: recordings, files and tests of other programs compare
// against them. The checksums were taken from the renderer that drew the
// noise with one generator, row after row.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string_view>

#include "platform/sim/image_synthesis.h"
#include "platform/sim/models.h"

namespace qorv::platform::sim {
namespace {

uint64_t fnv1a(const PixelBytes& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

struct SceneCase {
  const char* name;
  const char* model;
  uint16_t width, height, roiX0, roiY0, binHorz, binVert;
  bool binAverage, doubleImage, rawBytes;
  uint32_t number;
  uint64_t checksum;
};

// Heights that are not a multiple of the generator's lanes, and fewer rows
// than lanes, among them.
constexpr SceneCase kCases[] = {
    // clang-format off
    {"full mono16", "mono16", 2048, 2048, 1, 1, 1, 1, false, false, false, 7, 0x9fcadae907a587f4ull},
    {"colour mosaic, odd corner", "color", 101, 37, 3, 6, 1, 1, false, false, false, 2, 0x1e793f28c2dc07e5ull},
    {"8-bit", "mono8", 640, 480, 1, 1, 1, 1, false, false, true, 3, 0xfadbb68f114d5010ull},
    {"averaged 2 x 2 bins", "mono16", 1024, 1023, 1, 2, 2, 2, true, false, false, 61, 0xc3274c8229ae943dull},
    {"double image, fewer rows than lanes", "mono16", 333, 7, 10, 11, 2, 1, false, true, false, 1, 0xa99e5f34f76a1a16ull},
    {"one pixel", "mono16", 1, 1, 1, 1, 1, 1, false, false, false, 9, 0x0abeef07b715a432ull},
    {"double colour image", "color", 17, 9, 2, 2, 1, 1, false, true, false, 30, 0x29af633b8483e279ull},
    // clang-format on
};

TEST(SimSceneTest, FramesKeepTheirPixels) {
  for (const SceneCase& c : kCases) {
    const SimModel* model = findModel(c.model);
    ASSERT_NE(model, nullptr) << c.name;
    AcquisitionSnapshot s;
    s.width = c.width;
    s.height = c.height;
    s.roiX0 = c.roiX0;
    s.roiY0 = c.roiY0;
    s.roiX1 = static_cast<uint16_t>(c.roiX0 + c.width - 1);
    s.roiY1 = static_cast<uint16_t>(c.roiY0 + c.height - 1);
    s.binHorz = c.binHorz;
    s.binVert = c.binVert;
    s.binAverage = c.binAverage;
    s.doubleImage = c.doubleImage;
    s.rawBytes = c.rawBytes;
    s.bitDepth = c.rawBytes ? 8 : model->bitDepth;
    s.color = std::string_view(c.model) == "color";
    s.bayerPhase = 2;
    s.darkOffset = 100;
    s.conversionFactor = 150;
    s.exposureS = 0.013;
    s.serial = 4242;
    SceneSynthesizer scene(*model, s);
    Frame frame;
    scene.render(c.number, s, frame);
    ASSERT_EQ(frame.pixels.size(), frame.info.pixelBytes()) << c.name;
    EXPECT_EQ(fnv1a(frame.pixels), c.checksum) << c.name;
  }
}

// Analogue gain amplifies the signal above the dark offset and its noise
// alike: both grow by the gain's factor (shot and read noise together).
TEST(SimSceneTest, GainScalesSignalAndNoise) {
  const SimModel* model = findModel("mono16");
  ASSERT_NE(model, nullptr);
  AcquisitionSnapshot s;
  s.width = 256;
  s.height = 64;
  s.roiX0 = s.roiY0 = 1;
  s.roiX1 = s.width;
  s.roiY1 = s.height;
  s.bitDepth = 16;
  s.darkOffset = 100;
  s.conversionFactor = 100;
  s.exposureS = 0.002;  // far below full scale at either gain
  s.serial = 7;
  // Mean above the offset, and the spread of neighbouring pixels' differences
  // (the scene is smooth: what differs is noise).
  auto measure = [&](double gain) {
    s.gain = gain;
    SceneSynthesizer scene(*model, s);
    Frame frame;
    scene.render(3, s, frame);
    const auto* pixels = reinterpret_cast<const uint16_t*>(frame.pixels.data());
    double sum = 0, squares = 0;
    const size_t count = size_t{s.width} * s.height;
    for (size_t i = 0; i < count; ++i) sum += pixels[i] - 100.0;
    for (size_t i = 0; i + 1 < count; i += 2) {
      const double difference = static_cast<double>(pixels[i + 1]) - pixels[i];
      squares += difference * difference;
    }
    return std::pair{sum / count, std::sqrt(squares / (count / 2))};
  };
  const auto [signal1, noise1] = measure(1);
  const auto [signal4, noise4] = measure(4);
  EXPECT_NEAR(signal4 / signal1, 4.0, 0.05);
  EXPECT_NEAR(noise4 / noise1, 4.0, 0.3);
}

}  // namespace
}  // namespace qorv::platform::sim
