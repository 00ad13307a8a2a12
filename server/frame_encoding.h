#pragma once
// What a frame stream sends of an image: raw samples, whole or compressed in
// one of the formats detector software reads (an LZ4 frame, a zstd frame,
// Blosc with bit-shuffle and LZ4), or an 8-bit preview reduced to a width and
// encoded as JPEG. One encoder per subscriber: it keeps the compressors'
// contexts and its output buffer from one frame to the next.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qorv {

enum class Codec { kNone, kLz4, kZstd, kBslz4 };

// "none", "lz4", "zstd", "bslz4"; empty for another name.
std::optional<Codec> codecNamed(const std::string& name);
const char* codecName(Codec codec);

// 8-bit display pixels: one sample (grey) or three (blue, green, red) per
// pixel, rows `stride` bytes apart.
struct DisplayPixels {
  std::span<const uint8_t> bytes;
  size_t width = 0;
  size_t height = 0;
  size_t stride = 0;
  int channels = 1;
};

class FrameEncoder {
 public:
  FrameEncoder();
  ~FrameEncoder();
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;

  // The samples compressed with `codec` into the encoder's buffer (kNone is
  // not for this: the samples go out as they are). `bytesPerSample` lets
  // the bit-shuffle see the samples' width. Throws std::runtime_error when a
  // compressor fails.
  std::span<const uint8_t> compress(Codec codec, std::span<const uint8_t> samples,
                                    size_t bytesPerSample);

  // The pixels, reduced by averaging `step` x `step` blocks (the last
  // incomplete row and column of blocks dropped), as a JPEG of `quality`
  // (1-100). Throws std::runtime_error when the JPEG library fails.
  std::span<const uint8_t> previewJpeg(const DisplayPixels& pixels, size_t step, int quality);

 private:
  struct Contexts;
  std::unique_ptr<Contexts> contexts_;
  std::vector<uint8_t> output_;
  std::vector<uint8_t> reduced_;
};

// Image pixels per preview pixel, so that the preview is at most `maxWidth`
// wide, and at least one pixel high.
size_t previewStep(size_t width, size_t height, size_t maxWidth);

}  // namespace qorv
