/*
 * Implements the stream encoder: codec names mapped to the enum and back, compression of raw
 * samples, and block-averaged JPEG previews of 8-bit pixels. Each FrameEncoder owns one zstd
 * context and one TurboJPEG handle, made together in Contexts, plus an output buffer that both
 * compress and previewJpeg fill. The span either returns points into that buffer, so it holds only
 * until the next call on the same encoder. previewStep picks the block size that previewJpeg then
 * averages over.
 */
#include "server/frame_encoding.h"

#include <blosc.h>
#include <lz4frame.h>
#include <turbojpeg.h>
#include <zstd.h>

#include <algorithm>
#include <stdexcept>

namespace qorv {

namespace {

// The fastest level of each compressor, as `zstd -1` and `lz4 -1` use them:
// a stream must keep up with the sensor.
constexpr int kZstdLevel = 1;
// Blosc's levels pick its block size; 5 is its own default, where the
// bit-shuffle finds the most repetition in noisy 16-bit samples.
constexpr int kBloscLevel = 5;

}  // namespace

struct FrameEncoder::Contexts {
  Contexts() : zstd(ZSTD_createCCtx()), jpeg(tjInitCompress()) {
    // Both contexts must exist, so an encoder is never built with only one of them.
    if (zstd == nullptr || jpeg == nullptr) throw std::runtime_error("no compressor context");
  }
  ~Contexts() {
    ZSTD_freeCCtx(zstd);
    tjDestroy(jpeg);
  }
  Contexts(const Contexts&) = delete;
  Contexts& operator=(const Contexts&) = delete;

  ZSTD_CCtx* const zstd;
  const tjhandle jpeg;
};

std::optional<Codec> codecNamed(const std::string& name) {
  // The inverse of codecName over the four codecs, so codecNamed(codecName(c)) gives back c.
  for (Codec codec : {Codec::kNone, Codec::kLz4, Codec::kZstd, Codec::kBslz4}) {
    if (name == codecName(codec)) return codec;
  }
  return std::nullopt;
}

const char* codecName(Codec codec) {
  switch (codec) {
    case Codec::kNone:
      return "none";
    case Codec::kLz4:
      return "lz4";
    case Codec::kZstd:
      return "zstd";
    case Codec::kBslz4:
      return "bslz4";
  }
  return "?";
}

size_t previewStep(size_t width, size_t height, size_t maxWidth) {
  // Rounds the ratio up: width 2048, maxWidth 640 gives 4 and a 512-wide preview. The min with
  // height keeps one row: width 10000, height 3, maxWidth 100 gives 3, not 100.
  return std::max<size_t>(1, std::min((width + maxWidth - 1) / maxWidth, height));
}

FrameEncoder::FrameEncoder() : contexts_(std::make_unique<Contexts>()) {}

FrameEncoder::~FrameEncoder() = default;

std::span<const uint8_t> FrameEncoder::compress(Codec codec, std::span<const uint8_t> samples,
                                                size_t bytesPerSample) {
  size_t size = 0;
  switch (codec) {
    case Codec::kLz4: {
      LZ4F_preferences_t preferences{};
      // The content size in the frame header tells a reader the decompressed length in advance.
      preferences.frameInfo.contentSize = samples.size();
      // Sized to the library's worst case, so one call always fits and a failure is an error, not
      // a full buffer.
      output_.resize(LZ4F_compressFrameBound(samples.size(), &preferences));
      size = LZ4F_compressFrame(output_.data(), output_.size(), samples.data(), samples.size(),
                                &preferences);
      if (LZ4F_isError(size)) throw std::runtime_error(LZ4F_getErrorName(size));
      break;
    }
    case Codec::kZstd:
      output_.resize(ZSTD_compressBound(samples.size()));
      size = ZSTD_compressCCtx(contexts_->zstd, output_.data(), output_.size(), samples.data(),
                               samples.size(), kZstdLevel);
      if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
      break;
    case Codec::kBslz4: {
      if (samples.size() > BLOSC_MAX_BUFFERSIZE) throw std::runtime_error("frame too large");
      // Blosc never writes more than the input plus BLOSC_MAX_OVERHEAD.
      output_.resize(samples.size() + BLOSC_MAX_OVERHEAD);
      // Block size 0 leaves the choice to Blosc; one internal thread keeps the work on the calling
      // thread.
      const int written =
          blosc_compress_ctx(kBloscLevel, BLOSC_BITSHUFFLE, bytesPerSample, samples.size(),
                             samples.data(), output_.data(), output_.size(), "lz4", 0, 1);
      // Zero means the output did not fit; a negative value is an error.
      if (written <= 0) throw std::runtime_error("Blosc compression failed");
      size = static_cast<size_t>(written);
      break;
    }
    case Codec::kNone:
      throw std::logic_error("nothing to compress for codec none");
  }
  return {output_.data(), size};
}

std::span<const uint8_t> FrameEncoder::previewJpeg(const DisplayPixels& pixels, size_t step,
                                                   int quality) {
  // Integer division drops the partial blocks: width 1000 at step 3 gives 333, and the last column
  // goes unused.
  const size_t width = pixels.width / step;
  const size_t height = pixels.height / step;
  const size_t channels = static_cast<size_t>(pixels.channels);
  const uint8_t* source = pixels.bytes.data();
  size_t stride = pixels.stride;
  if (step > 1) {
    // Block averages: a plain pick of every step-th pixel would alias noise
    // and fine structure into the preview.
    reduced_.assign(width * height * channels, 0);
    std::vector<uint32_t> sums(width * channels);
    const uint32_t area = static_cast<uint32_t>(step * step);
    for (size_t y = 0; y < height; ++y) {
      // Sums are per output row, so they restart for each band of step rows.
      std::fill(sums.begin(), sums.end(), 0);
      for (size_t row = y * step; row < (y + 1) * step; ++row) {
        const uint8_t* line = source + row * stride;
        for (size_t x = 0; x < width * step; ++x) {
          for (size_t c = 0; c < channels; ++c)
            sums[x / step * channels + c] += line[x * channels + c];
        }
      }
      uint8_t* out = reduced_.data() + y * width * channels;
      // Truncates: a block summing to 35 over area 4 gives 8.
      for (size_t i = 0; i < sums.size(); ++i) out[i] = static_cast<uint8_t>(sums[i] / area);
    }
    source = reduced_.data();
    stride = width * channels;
  }
  // Three channels are blue, green, red as DisplayPixels lays them out; colour is encoded with
  // 4:2:0 chroma.
  const int format = channels == 1 ? TJPF_GRAY : TJPF_BGR;
  const int subsampling = channels == 1 ? TJSAMP_GRAY : TJSAMP_420;
  // With TJFLAG_NOREALLOC the library writes into output_ as sized here, and size comes back as
  // the JPEG's length.
  output_.resize(tjBufSize(static_cast<int>(width), static_cast<int>(height), subsampling));
  unsigned char* destination = output_.data();
  unsigned long size = output_.size();
  if (tjCompress2(contexts_->jpeg, source, static_cast<int>(width), static_cast<int>(stride),
                  static_cast<int>(height), format, &destination, &size, subsampling, quality,
                  TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0)
    throw std::runtime_error(tjGetErrorStr2(contexts_->jpeg));
  return {output_.data(), size};
}

}  // namespace qorv
