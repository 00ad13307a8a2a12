#pragma once
// The pixel pipeline of one conversion: a single streaming pass over the
// source rows. Each source row is mapped through the tone tables once into a
// small ring of rows; demosaicing (or luminance for a mosaic shown in grey),
// sharpening and the colour operations work on rows of that ring and write
// the destination row by row. Buffers are reused across calls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/converter/conv_lut.h"
#include "platform/converter/conv_tone.h"

namespace qorv::platform {

enum class PipelineOutput { kGrey, kPalette, kColour };
enum class Sharpen { kNone, kPlain, kAdaptive };

template <typename T>
struct PipelineJob {
  const uint16_t* source = nullptr;
  int width = 0;
  int height = 0;
  // The source is a Bayer mosaic whose top-left pixel has this colour mode:
  // 0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR.
  bool mosaic = false;
  int colorMode = 0;
  std::array<const T*, 3> tables{};  // tone table of red, green and blue sites
  // The tables' arithmetic form where they have one (8-bit linear curves).
  std::array<const ToneAffine*, 3> affine{};
  bool edgeAware = false;
  Sharpen sharpen = Sharpen::kNone;
  bool flip = false;
  uint32_t order = 0;  // kConvFlagOrderMask bits
  PipelineOutput output = PipelineOutput::kGrey;
  const Palette* palette = nullptr;  // kPalette only (8-bit)
  // Colour operations on display levels, 1.0 = 4096: matrix by rows (output
  // red, green, blue from input red, green, blue), vibrance.
  bool colourOps = false;
  std::array<int32_t, 9> matrix{};
  int32_t vibrance = 0;
};

// Elements per destination row: four-channel rows are not padded; grey and
// three-channel rows are padded to a multiple of 4 pixels.
int destinationStride(PipelineOutput output, uint32_t order, int width);

// Colour matrix (1.0 = 4096, rows and columns red, green, blue), then
// vibrance (1.0 = 4096: pale colours gain up to that much saturation), in
// place on interleaved pixels in the channel order of `order`
// (kConvFlagOrderMask bits; an alpha channel is left as it is).
template <typename T>
void applyColourOps(const std::array<int32_t, 9>& matrix, int32_t vibrance, uint32_t order,
                    T* pixels, int width);

template <typename T>
class RowRing {
 public:
  static constexpr int kPad = 3;  // mirrored pixels on each side of a row

  void reset(int slots, int width, int height, int channels);
  // Row y of the image, mirrored at the image edges (row -1 is row 1); filled
  // by fill(row, data) when it is not in the ring.
  template <class Fill>
  const T* get(int y, Fill&& fill);

 private:
  void mirrorColumns(T* row) const;

  std::vector<T> storage_;
  std::vector<int> tags_;
  int slots_ = 0;
  int width_ = 0;
  int height_ = 0;
  int channels_ = 1;
  size_t stride_ = 0;
};

template <typename T>
class Pipeline {
 public:
  void run(const PipelineJob<T>& job, T* destination);

 private:
  void mapRow(int row, T* out) const;
  const T* mapped(int y);
  const T* green(int y);
  const T* stage(int y);
  T* sharpened(int y);
  const T* produce(int y, T* out);
  // put(x, red, green, blue) for the pixels from..to-1 of row y.
  template <class Put>
  void demosaic(int y, int from, int to, Put&& put);
  template <class Site>
  void demosaicRow(int y, int from, int to, Site&& site);
  // Row y demosaiced into out in the given order (kConvFlagOrderMask bits),
  // then the job's colour operations when colourOps.
  void writeDemosaiced(int y, uint32_t order, bool colourOps, T* out);

  const PipelineJob<T>* job_ = nullptr;
  int channels_ = 1;  // of the rows before the destination
  RowRing<T> mappedRows_;
  RowRing<T> greenRows_;
  RowRing<T> stagedRows_;
  std::vector<T> rowA_;
  std::vector<T> rowB_;
  std::array<uint32_t, 256> packedPalette_{};  // pseudo colour: the map, one word per level
  // The job's colour matrix in 16 bits, for the vector demosaicing, when that
  // is all its colour operations do (8-bit levels, no vibrance) and it fits.
  std::array<int16_t, 9> vectorMatrix_{};
  bool hasVectorMatrix_ = false;
};

extern template class Pipeline<uint8_t>;
extern template class Pipeline<uint16_t>;

}  // namespace qorv::platform
