#include "platform/converter/conv_pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/converter/conv_simd.h"
#include "platform/qorv_conv.h"

namespace qorv::platform {

namespace {

template <typename T>
constexpr int32_t kTop = std::numeric_limits<T>::max();

template <typename T>
T clampLevel(int64_t v) {
  return static_cast<T>(std::clamp<int64_t>(v, 0, kTop<T>));
}

// Mirror without repeating the edge (index -1 is 1), which keeps the Bayer
// phase of mirrored rows and columns.
int reflect(int i, int n) {
  if (n == 1) return 0;
  while (i < 0 || i >= n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
  }
  return i;
}

template <int R, int G, int B, int A>
struct Order {
  static constexpr int r = R, g = G, b = B, a = A;
  static constexpr int channels = A < 0 ? 3 : 4;
};

template <class Fn>
void withOrder(uint32_t order, Fn&& fn) {
  switch (order & kConvFlagOrderMask) {
    case kConvFlagBGRA:
      fn(Order<2, 1, 0, 3>{});
      break;
    case kConvFlagRGB:
      fn(Order<0, 1, 2, -1>{});
      break;
    case kConvFlagRGBA:
      fn(Order<0, 1, 2, 3>{});
      break;
    default:
      fn(Order<2, 1, 0, -1>{});
      break;
  }
}

template <class O, typename T>
inline void putPixel(T* out, int x, int32_t r, int32_t g, int32_t b) {
  T* p = out + static_cast<size_t>(x) * O::channels;
  p[O::r] = static_cast<T>(r);
  p[O::g] = static_cast<T>(g);
  p[O::b] = static_cast<T>(b);
  if constexpr (O::a >= 0) p[O::a] = static_cast<T>(kTop<T>);
}

// Colour mode bit 1 shifts the mosaic by a row, bit 0 by a column; mode 0
// has red at the top left.
bool rowHasRed(int y, int mode) { return ((y + (mode >> 1)) & 1) == 0; }
// Whether pixel 0 of row y is a red or blue site (else green).
bool startsWithColour(int y, int mode) { return rowHasRed(y, mode) == ((mode & 1) == 0); }

// put(x, own, green, other) for the pixels from..to-1 of row c: own is the
// colour of the row's non-green sites (red in a red row), other the
// remaining colour. colourFirst tells whether pixel 0 is a non-green site.
template <typename T, class Put>
inline void bilinearRow(const T* u, const T* c, const T* d, int from, int to, bool colourFirst,
                        Put&& put) {
  auto colourSite = [&](int x) {
    put(x, c[x], (c[x - 1] + c[x + 1] + u[x] + d[x] + 2) >> 2,
        (u[x - 1] + u[x + 1] + d[x - 1] + d[x + 1] + 2) >> 2);
  };
  auto greenSite = [&](int x) {
    put(x, (c[x - 1] + c[x + 1] + 1) >> 1, c[x], (u[x] + d[x] + 1) >> 1);
  };
  int x = from;
  if (x < to && ((x & 1) == 0) != colourFirst) greenSite(x++);
  for (; x + 1 < to; x += 2) {
    colourSite(x);
    greenSite(x + 1);
  }
  if (x < to) colourSite(x);
}

// Green at every pixel: at red and blue sites interpolated along the
// direction of the smaller gradient, with a second-order correction from the
// site's own colour (Hamilton-Adams).
template <typename T>
void greenRow(const T* const rows[5], int w, bool colourFirst, T* out) {
  const T *u2 = rows[0], *u1 = rows[1], *c = rows[2], *d1 = rows[3], *d2 = rows[4];
  for (int x = 0; x < w; ++x) {
    if (((x & 1) == 0) != colourFirst) {
      out[x] = c[x];
      continue;
    }
    int32_t lh = 2 * c[x] - c[x - 2] - c[x + 2];
    int32_t lv = 2 * c[x] - u2[x] - d2[x];
    int32_t gh = 2 * (c[x - 1] + c[x + 1]) + lh;
    int32_t gv = 2 * (u1[x] + d1[x]) + lv;
    int32_t dh = std::abs(c[x - 1] - c[x + 1]) + std::abs(lh);
    int32_t dv = std::abs(u1[x] - d1[x]) + std::abs(lv);
    int32_t g4 = dh < dv ? gh : dv < dh ? gv : (gh + gv) / 2;
    out[x] = clampLevel<T>((g4 + 2) >> 2);
  }
}

// Red and blue from the colour differences to the full green rows gu, gc, gd.
template <typename T, class Put>
void edgeAwareRow(const T* u, const T* c, const T* d, const T* gu, const T* gc, const T* gd,
                  int from, int to, bool colourFirst, Put&& put) {
  for (int x = from; x < to; ++x) {
    int32_t g = gc[x];
    if (((x & 1) == 0) == colourFirst) {
      int32_t diagonal = (u[x - 1] - gu[x - 1]) + (u[x + 1] - gu[x + 1]) + (d[x - 1] - gd[x - 1]) +
                         (d[x + 1] - gd[x + 1]);
      put(x, c[x], g, clampLevel<T>(g + (diagonal >> 2)));
    } else {
      int32_t across = (c[x - 1] - gc[x - 1]) + (c[x + 1] - gc[x + 1]);
      int32_t along = (u[x] - gu[x]) + (d[x] - gd[x]);
      put(x, clampLevel<T>(g + (across >> 1)), g, clampLevel<T>(g + (along >> 1)));
    }
  }
}

template <typename T>
void luminanceRow(const T* u, const T* c, const T* d, int w, T* out) {
  for (int x = 0; x < w; ++x) {
    int32_t sum = u[x - 1] + 2 * u[x] + u[x + 1] + 2 * (c[x - 1] + 2 * c[x] + c[x + 1]) + d[x - 1] +
                  2 * d[x] + d[x + 1];
    out[x] = static_cast<T>((sum + 8) >> 4);
  }
}

// Adds half the difference between each value and the mean of its four
// neighbours (rounded half up); the adaptive form first takes two display
// levels off that difference, so noise in flat areas is left alone. Written
// without branches so that it vectorises.
template <Sharpen kMode, typename T>
void sharpenRow(const T* up, const T* cur, const T* down, int count, int step, T* out) {
  const int32_t core = kMode == Sharpen::kAdaptive ? 4 * 2 * (kTop<T> / 255) : 0;
  for (int i = 0; i < count; ++i) {
    int32_t lap = 4 * cur[i] - up[i] - down[i] - cur[i - step] - cur[i + step];
    if constexpr (kMode == Sharpen::kAdaptive) lap -= std::clamp(lap, -core, core);
    out[i] = static_cast<T>(std::clamp<int32_t>(cur[i] + ((lap + 4) >> 3), 0, kTop<T>));
  }
}

}  // namespace

namespace {

// The colour operations with the channels as they lie in memory: matrix and
// luma weights permuted to the pixel order, and the pixel stride.
struct ColourOps {
  std::array<int32_t, 9> matrix;
  std::array<int32_t, 3> luma;
  int32_t vibrance;
};

ColourOps inMemoryOrder(const std::array<int32_t, 9>& m, int32_t vibrance, uint32_t order) {
  static constexpr std::array<int32_t, 3> kLuma = {77, 150, 29};  // red, green, blue
  // The colour (red 0, green 1, blue 2) at each of the first three positions.
  std::array<int, 3> colourAt = {2, 1, 0};
  if ((order & kConvFlagRGB) != 0) colourAt = {0, 1, 2};
  ColourOps ops{{}, {}, vibrance};
  for (int i = 0; i < 3; ++i) {
    ops.luma[i] = kLuma[colourAt[i]];
    for (int j = 0; j < 3; ++j) ops.matrix[i * 3 + j] = m[colourAt[i] * 3 + colourAt[j]];
  }
  return ops;
}

// The colour matrix, then vibrance when kVibrance, on one pixel in W
// arithmetic.
template <bool kVibrance, typename W, typename T>
inline void colourOpsPixel(const ColourOps& ops, T* p) {
  auto level = [](W v) { return std::clamp<W>(v, 0, kTop<T>); };
  const std::array<int32_t, 9>& m = ops.matrix;
  const W c0 = p[0], c1 = p[1], c2 = p[2];
  W d0 = level((m[0] * c0 + m[1] * c1 + m[2] * c2 + 2048) >> 12);
  W d1 = level((m[3] * c0 + m[4] * c1 + m[5] * c2 + 2048) >> 12);
  W d2 = level((m[6] * c0 + m[7] * c1 + m[8] * c2 + 2048) >> 12);
  if constexpr (kVibrance) {
    // Vibrance saturates pale colours more than strong ones.
    const W luma = (ops.luma[0] * d0 + ops.luma[1] * d1 + ops.luma[2] * d2 + 128) >> 8;
    const W spread = std::max(d0, std::max(d1, d2)) - std::min(d0, std::min(d1, d2));
    const W factor = 4096 + ops.vibrance * (kTop<T> - spread) / kTop<T>;
    d0 = level(luma + (((d0 - luma) * factor) >> 12));
    d1 = level(luma + (((d1 - luma) * factor) >> 12));
    d2 = level(luma + (((d2 - luma) * factor) >> 12));
  }
  p[0] = static_cast<T>(d0);
  p[1] = static_cast<T>(d1);
  p[2] = static_cast<T>(d2);
}

template <int kStride, typename W, typename T>
inline void colourOpsRow(const ColourOps& ops, T* pixels, int w) {
  if (ops.vibrance == 0) {
    for (int x = 0; x < w; ++x) colourOpsPixel<false, W>(ops, pixels + kStride * x);
  } else {
    for (int x = 0; x < w; ++x) colourOpsPixel<true, W>(ops, pixels + kStride * x);
  }
}

// 8-bit levels keep every product within 32 bits, so the loops vectorise;
// one source serves the baseline processor and the wider vector units.
QORV_VECTOR_CLONES void colourOps8(const ColourOps& shared, bool fourChannels, uint8_t* pixels,
                                   int w) {
  const ColourOps ops = shared;
  if (fourChannels)
    colourOpsRow<4, int32_t>(ops, pixels, w);
  else
    colourOpsRow<3, int32_t>(ops, pixels, w);
}

}  // namespace

template <typename T>
void applyColourOps(const std::array<int32_t, 9>& m, int32_t vibrance, uint32_t order, T* pixels,
                    int w) {
  const ColourOps ops = inMemoryOrder(m, vibrance, order);
  const bool four = (order & kConvFlagBGRA) != 0;
  if constexpr (sizeof(T) == 1) {
    colourOps8(ops, four, pixels, w);
  } else if (four) {
    colourOpsRow<4, int64_t>(ops, pixels, w);
  } else {
    colourOpsRow<3, int64_t>(ops, pixels, w);
  }
}

template void applyColourOps(const std::array<int32_t, 9>&, int32_t, uint32_t, uint8_t*, int);
template void applyColourOps(const std::array<int32_t, 9>&, int32_t, uint32_t, uint16_t*, int);

namespace {

// The colour map as one 32-bit word per level with its bytes in the
// destination's order (alpha full scale), so that a pixel is one store.
std::array<uint32_t, 256> packPalette(const Palette& palette, uint32_t order) {
  std::array<uint32_t, 256> packed{};
  withOrder(order, [&](auto o) {
    using O = decltype(o);
    for (int i = 0; i < 256; ++i) {
      uint8_t bytes[4] = {0, 0, 0, 0};
      putPixel<O>(bytes, 0, palette[i][0], palette[i][1], palette[i][2]);
      std::memcpy(&packed[i], bytes, 4);
    }
  });
  return packed;
}

// `packed` is packPalette of the job's map (pseudo colour only).
template <typename T>
void writeGrey(const PipelineJob<T>& job, const uint32_t* packed, const T* grey, int w, T* out) {
  if (job.output == PipelineOutput::kGrey) {
    std::copy(grey, grey + w, out);
    return;
  }
  if constexpr (sizeof(T) == 1) {
    if (job.output == PipelineOutput::kPalette) {
      // Four bytes per pixel; in a three-channel row each store also writes
      // the next pixel's first byte, which that pixel then overwrites. The
      // last pixel is stored exactly, so nothing lands past the row.
      const int channels = (job.order & kConvFlagBGRA) != 0 ? 4 : 3;
      for (int x = 0; x + 1 < w; ++x) std::memcpy(out + channels * x, &packed[grey[x]], 4);
      std::memcpy(out + channels * (w - 1), &packed[grey[w - 1]], channels);
      return;
    }
  }
  withOrder(job.order, [&](auto order) {
    using O = decltype(order);
    for (int x = 0; x < w; ++x) putPixel<O>(out, x, grey[x], grey[x], grey[x]);
  });
}

template <typename T>
void writeRgb(uint32_t order, const T* rgb, int w, T* out) {
  withOrder(order, [&](auto o) {
    using O = decltype(o);
    for (int x = 0; x < w; ++x) {
      const T* pixel = rgb + 3 * static_cast<ptrdiff_t>(x);
      putPixel<O>(out, x, pixel[0], pixel[1], pixel[2]);
    }
  });
}

}  // namespace

int destinationStride(PipelineOutput output, uint32_t order, int width) {
  int padded = (width + 3) & ~3;
  if (output == PipelineOutput::kGrey) return padded;
  return (order & kConvFlagBGRA) != 0 ? width * 4 : padded * 3;
}

template <typename T>
void RowRing<T>::reset(int slots, int width, int height, int channels) {
  slots_ = slots;
  width_ = width;
  height_ = height;
  channels_ = channels;
  stride_ = static_cast<size_t>(width + 2 * kPad) * channels;
  if (storage_.size() < stride_ * slots) storage_.resize(stride_ * slots);
  tags_.assign(slots, -1);
}

template <typename T>
template <class Fill>
const T* RowRing<T>::get(int y, Fill&& fill) {
  int row = reflect(y, height_);
  int slot = row % slots_;
  T* data = storage_.data() + stride_ * slot + kPad * channels_;
  if (tags_[slot] != row) {
    fill(row, data);
    mirrorColumns(data);
    tags_[slot] = row;
  }
  return data;
}

template <typename T>
void RowRing<T>::mirrorColumns(T* row) const {
  for (int k = 1; k <= kPad; ++k) {
    std::copy_n(row + reflect(-k, width_) * channels_, channels_, row - k * channels_);
    std::copy_n(row + reflect(width_ - 1 + k, width_) * channels_, channels_,
                row + (width_ - 1 + k) * channels_);
  }
}

template <typename T>
void Pipeline<T>::mapRow(int row, T* out) const {
  const PipelineJob<T>& job = *job_;
  const uint16_t* src = job.source + static_cast<size_t>(row) * job.width;
  // Channels of the even and odd pixels: red 0, green 1, blue 2.
  int evenChannel = 1, oddChannel = 1;
  if (job.mosaic) {
    const int colour = rowHasRed(row, job.colorMode) ? 0 : 2;
    (startsWithColour(row, job.colorMode) ? evenChannel : oddChannel) = colour;
  }
  if constexpr (sizeof(T) == 1) {
    if (job.affine[evenChannel] && job.affine[oddChannel]) {
      mapLinear8(src, job.width, *job.affine[evenChannel], *job.affine[oddChannel], out);
      return;
    }
  }
  const T *even = job.tables[evenChannel], *odd = job.tables[oddChannel];
  int x = 0;
  for (; x + 1 < job.width; x += 2) {
    out[x] = even[src[x]];
    out[x + 1] = odd[src[x + 1]];
  }
  if (x < job.width) out[x] = even[src[x]];
}

template <typename T>
const T* Pipeline<T>::mapped(int y) {
  return mappedRows_.get(y, [this](int row, T* out) { mapRow(row, out); });
}

template <typename T>
const T* Pipeline<T>::green(int y) {
  return greenRows_.get(y, [this](int row, T* out) {
    const T* rows[5];
    for (int k = 0; k < 5; ++k) rows[k] = mapped(row - 2 + k);
    greenRow(rows, job_->width, startsWithColour(row, job_->colorMode), out);
  });
}

template <typename T>
template <class Put>
void Pipeline<T>::demosaic(int y, int from, int to, Put&& put) {
  auto redRow = [&put](int x, int32_t own, int32_t g, int32_t other) { put(x, own, g, other); };
  auto blueRow = [&put](int x, int32_t own, int32_t g, int32_t other) { put(x, other, g, own); };
  if (rowHasRed(y, job_->colorMode))
    demosaicRow(y, from, to, redRow);
  else
    demosaicRow(y, from, to, blueRow);
}

template <typename T>
template <class Site>
void Pipeline<T>::demosaicRow(int y, int from, int to, Site&& site) {
  const bool colourFirst = startsWithColour(y, job_->colorMode);
  if (job_->edgeAware) {
    const T *gu = green(y - 1), *gc = green(y), *gd = green(y + 1);
    const T *u = mapped(y - 1), *c = mapped(y), *d = mapped(y + 1);
    edgeAwareRow(u, c, d, gu, gc, gd, from, to, colourFirst, site);
  } else {
    const T *u = mapped(y - 1), *c = mapped(y), *d = mapped(y + 1);
    bilinearRow(u, c, d, from, to, colourFirst, site);
  }
}

template <typename T>
void Pipeline<T>::writeDemosaiced(int y, uint32_t order, bool colourOps, T* out) {
  const int w = job_->width;
  const int16_t* blockMatrix = colourOps && hasVectorMatrix_ ? vectorMatrix_.data() : nullptr;
  // Vector blocks where they apply, the row's ends pixel by pixel.
  int start = 0, end = 0;
  withOrder(order, [&](auto tag) {
    auto put = [out](int x, int32_t r, int32_t g, int32_t b) {
      putPixel<decltype(tag)>(out, x, r, g, b);
    };
    if constexpr (sizeof(T) == 1) {
      if (!job_->edgeAware) {
        start = startsWithColour(y, job_->colorMode) ? 0 : 1;
        end = bilinearBlocks8(mapped(y - 1), mapped(y), mapped(y + 1), start, w,
                              rowHasRed(y, job_->colorMode), order, blockMatrix, out);
      }
    }
    end = std::max(start, end);
    demosaic(y, 0, start, put);
    demosaic(y, end, w, put);
  });
  if (!colourOps) return;
  // In place, in the destination's order, on what the blocks have not done.
  if (blockMatrix == nullptr) start = end = 0;
  const size_t channels = (order & kConvFlagBGRA) != 0 ? 4 : 3;
  applyColourOps(job_->matrix, job_->vibrance, order, out, start);
  applyColourOps(job_->matrix, job_->vibrance, order, out + channels * end, w - end);
}

template <typename T>
const T* Pipeline<T>::produce(int y, T* out) {
  const PipelineJob<T>& job = *job_;
  if (!job.mosaic) return mapped(y);
  if (channels_ == 1) {
    const T *u = mapped(y - 1), *c = mapped(y), *d = mapped(y + 1);
    luminanceRow(u, c, d, job.width, out);
  } else {
    writeDemosaiced(y, kConvFlagRGB, false, out);
  }
  return out;
}

template <typename T>
const T* Pipeline<T>::stage(int y) {
  return stagedRows_.get(y, [this](int row, T* out) {
    const T* data = produce(row, out);
    if (data != out) std::copy_n(data, static_cast<size_t>(job_->width) * channels_, out);
  });
}

template <typename T>
T* Pipeline<T>::sharpened(int y) {
  const T *up = stage(y - 1), *cur = stage(y), *down = stage(y + 1);
  const int count = job_->width * channels_;
  if (job_->sharpen == Sharpen::kAdaptive)
    sharpenRow<Sharpen::kAdaptive>(up, cur, down, count, channels_, rowB_.data());
  else
    sharpenRow<Sharpen::kPlain>(up, cur, down, count, channels_, rowB_.data());
  return rowB_.data();
}

template <typename T>
void Pipeline<T>::run(const PipelineJob<T>& job, T* destination) {
  job_ = &job;
  const int w = job.width, h = job.height;
  const bool rgb = job.mosaic && job.output == PipelineOutput::kColour;
  channels_ = rgb ? 3 : 1;
  mappedRows_.reset(rgb && job.edgeAware ? 8 : 4, w, h, 1);
  if (rgb && job.edgeAware) greenRows_.reset(4, w, h, 1);
  if (job.sharpen != Sharpen::kNone) stagedRows_.reset(4, w, h, channels_);
  const size_t rowElements = static_cast<size_t>(w) * channels_;
  if (rowA_.size() < rowElements) rowA_.resize(rowElements);
  if (rowB_.size() < rowElements) rowB_.resize(rowElements);

  hasVectorMatrix_ =
      sizeof(T) == 1 && job.colourOps && job.vibrance == 0 &&
      std::all_of(job.matrix.begin(), job.matrix.end(), [](int32_t m) {
        return m >= std::numeric_limits<int16_t>::min() && m <= std::numeric_limits<int16_t>::max();
      });
  if (hasVectorMatrix_) std::copy(job.matrix.begin(), job.matrix.end(), vectorMatrix_.begin());
  if (job.output == PipelineOutput::kPalette) packedPalette_ = packPalette(*job.palette, job.order);
  const size_t stride = destinationStride(job.output, job.order, w);
  const size_t used = job.output == PipelineOutput::kGrey ? w
                      : (job.order & kConvFlagBGRA) != 0  ? 4 * static_cast<size_t>(w)
                                                          : 3 * static_cast<size_t>(w);
  const bool direct =
      !job.mosaic && job.sharpen == Sharpen::kNone && job.output == PipelineOutput::kGrey;

  for (int y = 0; y < h; ++y) {
    T* out = destination + stride * (job.flip ? h - 1 - y : y);
    if (direct) {
      mapRow(y, out);
    } else if (rgb && job.sharpen == Sharpen::kNone) {
      writeDemosaiced(y, job.order, job.colourOps, out);
    } else if (rgb) {
      T* row = sharpened(y);
      if (job.colourOps) applyColourOps(job.matrix, job.vibrance, kConvFlagRGB, row, w);
      writeRgb(job.order, row, w, out);
    } else {
      const T* row = job.sharpen != Sharpen::kNone ? sharpened(y) : produce(y, rowA_.data());
      writeGrey(job, packedPalette_.data(), row, w, out);
    }
    std::fill(out + used, out + stride, T{0});
  }
}

template class Pipeline<uint8_t>;
template class Pipeline<uint16_t>;

}  // namespace qorv::platform
