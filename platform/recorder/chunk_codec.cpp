/*
 * Turns one image into an HDF5 chunk and back. encodeChunk and decodeChunk pick the codec from
 * ChunkCodec. The LZ4 path writes the filter's block framing by hand around raw LZ4 blocks, and
 * the two Blosc codecs differ only in compressor and level. filterIdOf and filterParameters
 * describe the matching filter, so a chunk made here can be decoded by the plugin as well as by
 * decodeChunk.
 */
#include "platform/recorder/chunk_codec.h"

#include <blosc.h>
#include <lz4.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace qorv::platform {

namespace {

// The LZ4 filter's own default; images are far smaller, so one block each.
constexpr size_t kLz4BlockSize = size_t{1} << 30;
// An 8-byte original size plus a 4-byte block size.
constexpr size_t kLz4HeaderSize = 12;
constexpr int kBsLz4Level = 5;
constexpr int kZstdLevel = 1;  // Blosc's level 1 is Zstandard's level 1
constexpr int kBloscThreads = 2;

void putBigEndian(uint8_t* at, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<uint8_t>(value);
}

uint64_t getBigEndian(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

bool encodeLz4(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  // One block holds the whole image. An empty image still gets block size 1, zero blocks, and a
  // 12-byte chunk that is only the header.
  const size_t blockSize = std::max<size_t>(1, std::min(size, kLz4BlockSize));
  const size_t blocks = (size + blockSize - 1) / blockSize;
  // This reserves the worst case per block, its 4-byte length plus LZ4's bound; the vector is
  // trimmed to what was written at the end.
  out->resize(kLz4HeaderSize + blocks * (4 + LZ4_compressBound(static_cast<int>(blockSize))));
  putBigEndian(out->data(), size, 8);
  putBigEndian(out->data() + 8, blockSize, 4);
  size_t at = kLz4HeaderSize;
  for (size_t done = 0; done < size;) {
    const size_t block = std::min(blockSize, size - done);
    uint8_t* into = out->data() + at + 4;
    int packed = LZ4_compress_default(reinterpret_cast<const char*>(data + done),
                                      reinterpret_cast<char*>(into), static_cast<int>(block),
                                      LZ4_compressBound(static_cast<int>(block)));
    if (packed <= 0) return false;
    // A block LZ4 cannot shorten is stored raw, with its length equal to the block size, and that
    // equality is how decodeLz4 tells raw blocks from compressed ones.
    if (static_cast<size_t>(packed) >= block) {
      std::memcpy(into, data + done, block);
      packed = static_cast<int>(block);
    }
    putBigEndian(out->data() + at, static_cast<uint64_t>(packed), 4);
    at += 4 + static_cast<size_t>(packed);
    done += block;
  }
  out->resize(at);
  return true;
}

bool decodeLz4(const uint8_t* chunk, size_t chunkSize, uint8_t* out, size_t size) {
  if (chunkSize < kLz4HeaderSize || getBigEndian(chunk, 8) != size) return false;
  const size_t blockSize = getBigEndian(chunk + 8, 4);
  // A zero block size would never advance through a non-empty image.
  if (blockSize == 0 && size != 0) return false;
  size_t at = kLz4HeaderSize;
  for (size_t done = 0; done < size;) {
    const size_t block = std::min(blockSize, size - done);
    if (chunkSize - at < 4) return false;
    const size_t packed = getBigEndian(chunk + at, 4);
    at += 4;
    // Each length must fit in what is left of the chunk and in an int for LZ4, so a damaged chunk
    // returns false instead of being read past its end.
    if (packed > chunkSize - at || packed > INT_MAX) return false;
    if (packed == block) {
      std::memcpy(out + done, chunk + at, block);
    } else if (LZ4_decompress_safe(reinterpret_cast<const char*>(chunk + at),
                                   reinterpret_cast<char*>(out + done), static_cast<int>(packed),
                                   static_cast<int>(block)) != static_cast<int>(block)) {
      return false;
    }
    at += packed;
    done += block;
  }
  return true;
}

bool encodeBlosc(const uint8_t* data, size_t size, size_t sampleBytes, int level,
                 const char* compressor, std::vector<uint8_t>* out) {
  if (size > BLOSC_MAX_BUFFERSIZE) return false;
  out->resize(size + BLOSC_MAX_OVERHEAD);
  // Bit-shuffle works on samples of sampleBytes bytes. A blocksize of 0 lets Blosc choose, and
  // compression runs with two threads.
  const int packed = blosc_compress_ctx(level, BLOSC_BITSHUFFLE, sampleBytes, size, data,
                                        out->data(), out->size(), compressor, 0, kBloscThreads);
  if (packed <= 0) return false;
  out->resize(static_cast<size_t>(packed));
  return true;
}

bool decodeBlosc(const uint8_t* chunk, size_t chunkSize, uint8_t* out, size_t size) {
  size_t raw = 0, packed = 0, block = 0;
  if (chunkSize < BLOSC_MIN_HEADER_LENGTH) return false;
  // The Blosc header records the uncompressed and compressed sizes, and both must match before
  // decompressing.
  blosc_cbuffer_sizes(chunk, &raw, &packed, &block);
  if (raw != size || packed != chunkSize) return false;
  return blosc_decompress_ctx(chunk, out, size, kBloscThreads) == static_cast<int>(size);
}

}  // namespace

// BsLz4 and Zstd share the Blosc filter and differ only in their filterParameters.
unsigned filterIdOf(ChunkCodec codec) {
  switch (codec) {
    case ChunkCodec::None:
      return 0;
    case ChunkCodec::Lz4:
      return kLz4FilterId;
    case ChunkCodec::BsLz4:
    case ChunkCodec::Zstd:
      return kBloscFilterId;
  }
  // Reached only by a value outside the enum.
  return 0;
}

const char* filterNameOf(ChunkCodec codec) {
  return codec == ChunkCodec::Lz4 ? "LZ4 (32004)" : "Blosc (32001)";
}

std::vector<unsigned> filterParameters(ChunkCodec codec) {
  if (codec == ChunkCodec::Lz4) return {0};  // the filter's default block size
  // Version, format version, sample size and chunk size are the plugin's to fill.
  if (codec == ChunkCodec::BsLz4) return {0, 0, 0, 0, kBsLz4Level, BLOSC_BITSHUFFLE, BLOSC_LZ4};
  if (codec == ChunkCodec::Zstd) return {0, 0, 0, 0, kZstdLevel, BLOSC_BITSHUFFLE, BLOSC_ZSTD};
  return {};
}

bool encodeChunk(ChunkCodec codec, const uint8_t* data, size_t size, size_t sampleBytes,
                 std::vector<uint8_t>* out) {
  switch (codec) {
    case ChunkCodec::None:
      out->assign(data, data + size);
      return true;
    case ChunkCodec::Lz4:
      return encodeLz4(data, size, out);
    case ChunkCodec::BsLz4:
      return encodeBlosc(data, size, sampleBytes, kBsLz4Level, BLOSC_LZ4_COMPNAME, out);
    case ChunkCodec::Zstd:
      return encodeBlosc(data, size, sampleBytes, kZstdLevel, BLOSC_ZSTD_COMPNAME, out);
  }
  return false;
}

bool decodeChunk(ChunkCodec codec, const uint8_t* chunk, size_t chunkSize, uint8_t* out,
                 size_t size) {
  switch (codec) {
    case ChunkCodec::None:
      // An uncompressed chunk must already be exactly the image size.
      if (chunkSize != size) return false;
      std::memcpy(out, chunk, size);
      return true;
    case ChunkCodec::Lz4:
      return decodeLz4(chunk, chunkSize, out, size);
    case ChunkCodec::BsLz4:
    case ChunkCodec::Zstd:
      return decodeBlosc(chunk, chunkSize, out, size);
  }
  return false;
}

}  // namespace qorv::platform
