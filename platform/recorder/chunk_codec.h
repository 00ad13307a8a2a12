#pragma once
// Compression of one image as an HDF5 chunk, in the byte layout of the HDF5
// filter that readers decode it with:
//   Lz4    LZ4 filter (id 32004): big-endian original size (u64) and block
//          size (u32), then per block a big-endian compressed size (u32) and
//          the LZ4 block (the block itself when LZ4 does not shorten it)
//   BsLz4  Blosc filter (id 32001): one Blosc buffer, bit-shuffled, LZ4
//   Zstd   Blosc filter (id 32001): one Blosc buffer, bit-shuffled, Zstandard
// The recorder compresses the chunks itself and hands them to HDF5 whole:
// that lets Blosc use both cores and keeps the filter pipeline's copies out
// of the acquisition thread; readers decode them through the filter plugins.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qorv::platform {

enum class ChunkCodec : uint8_t { None = 0, Lz4 = 1, BsLz4 = 2, Zstd = 3 };

inline constexpr unsigned kLz4FilterId = 32004;
inline constexpr unsigned kBloscFilterId = 32001;

// The filter a reader needs, 0 for None; and its name for messages.
unsigned filterIdOf(ChunkCodec codec);
const char* filterNameOf(ChunkCodec codec);

// The filter's parameters as the dataset stores them (the plugin completes
// Blosc's first four from the dataset's type and chunk).
std::vector<unsigned> filterParameters(ChunkCodec codec);

// Compresses `size` bytes of `sampleBytes`-byte samples into `out` (resized to
// the result). False when the codec fails.
bool encodeChunk(ChunkCodec codec, const uint8_t* data, size_t size, size_t sampleBytes,
                 std::vector<uint8_t>* out);
// Decodes a chunk of `codec` into exactly `size` bytes at `out`; false when
// the chunk is damaged or decodes to another size.
bool decodeChunk(ChunkCodec codec, const uint8_t* chunk, size_t chunkSize, uint8_t* out,
                 size_t size);

}  // namespace qorv::platform
