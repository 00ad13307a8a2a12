/*
 * Bilinear demosaicing of one row of an 8-bit mosaic into interleaved pixels, with an SSSE3 kernel
 * of 16 pixels and an AVX2 kernel of 32 pixels picked at run time. bilinearBlocks8 tests the
 * processor once, runs the AVX2 loop first and lets the SSSE3 loop carry on from the pixel where
 * it stopped. It returns the first pixel that neither kernel wrote, and the caller finishes the
 * row from there. Each block reads the rows above, at and below, forms averages of the cross and
 * of the diagonals, and picks a value per lane by site parity. When there is a matrix it applies
 * it through pmaddwd pairs, then stores the pixels in the destination's channel order. Off x86-64
 * the function writes nothing and returns from.
 */
#include "platform/converter/conv_simd.h"

#include <array>

#include "platform/qorv_conv.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qorv::platform {

#if defined(__x86_64__)

namespace {

// The colour matrix as pmaddwd operands: per output colour the 16-bit pairs
// (red, green) and (blue, 2048), which meet the pixels unpacked to the pairs
// (red, green) and (blue, 1), so that the rounding of the Q12 sum comes with
// the products.
std::array<int32_t, 6> matrixPairs(const int16_t* m) {
  // The low value fills bits 0..15, the first 16-bit lane in memory, which matches the first
  // element of unpacklo_epi16(r, g). Casting through uint16_t keeps negative coefficients as two's
  // complement words.
  auto pair = [](int32_t low, int32_t high) {
    return static_cast<int32_t>(static_cast<uint16_t>(low) |
                                static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16);
  };
  std::array<int32_t, 6> pairs{};
  for (size_t k = 0; k < 3; ++k) {
    pairs[2 * k] = pair(m[3 * k], m[3 * k + 1]);
    // 2048 meets the constant 1 of the (blue, 1) pair and adds half of 4096, so the later shift by
    // 12 rounds to nearest. A sum of exactly 2048 becomes 4096 >> 12 = 1.
    pairs[2 * k + 1] = pair(m[3 * k + 2], 2048);
  }
  return pairs;
}

#define QORV_SSSE3 __attribute__((target("ssse3")))

QORV_SSSE3 inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

QORV_SSSE3 inline void store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// (a + b + c + d + 2) >> 2 per byte, exactly, through 16-bit lanes.
QORV_SSSE3 inline __m128i average4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  // The four bytes are widened to 16 bits first: their largest sum, 1020 + 2, cannot overflow and
  // can never exceed 255 after the shift. So the saturating pack never clips. Example: 10, 11, 11,
  // 11 gives (43 + 2) >> 2 = 11.
  __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                             _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero)));
  __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                             _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero)));
  lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
  return _mm_packus_epi16(lo, hi);
}

QORV_SSSE3 inline __m128i select(__m128i mask, __m128i ifSet, __m128i ifClear) {
  // A plain bitwise select, so every mask byte must be all ones or all zero.
  return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// One output colour of four pixels from their (red, green) and (blue, 1)
// pairs: the rounded Q12 sum in 32-bit lanes.
QORV_SSSE3 inline __m128i matrixSum(__m128i rg, __m128i b1, __m128i coefRg, __m128i coefB1) {
  // madd gives red*m0 + green*m1 and blue*m2 + 2048 in each 32-bit lane. The arithmetic shift
  // keeps negative sums negative, so the later unsigned pack clips them to 0.
  return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rg, coefRg), _mm_madd_epi16(b1, coefB1)), 12);
}

// The colour matrix on the planes of sixteen pixels; the saturating packs
// clip to 0..255 (no sum leaves 32 bits with 16-bit coefficients).
QORV_SSSE3 inline void applyMatrix(const __m128i coef[6], __m128i& red, __m128i& green,
                                   __m128i& blue) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  __m128i words[3][2];
  // half 0 handles pixels 0..7 and half 1 pixels 8..15. Each half is split again into groups of
  // four pixels, because each 32-bit lane holds one pixel's sum.
  for (int half = 0; half < 2; ++half) {
    __m128i r = half ? _mm_unpackhi_epi8(red, zero) : _mm_unpacklo_epi8(red, zero);
    __m128i g = half ? _mm_unpackhi_epi8(green, zero) : _mm_unpacklo_epi8(green, zero);
    __m128i b = half ? _mm_unpackhi_epi8(blue, zero) : _mm_unpacklo_epi8(blue, zero);
    __m128i rgLo = _mm_unpacklo_epi16(r, g), rgHi = _mm_unpackhi_epi16(r, g);
    __m128i b1Lo = _mm_unpacklo_epi16(b, one), b1Hi = _mm_unpackhi_epi16(b, one);
    // packs_epi32 saturates to 16 bits, then packus_epi16 clips to 0..255.
    for (size_t k = 0; k < 3; ++k)
      words[k][half] = _mm_packs_epi32(matrixSum(rgLo, b1Lo, coef[2 * k], coef[2 * k + 1]),
                                       matrixSum(rgHi, b1Hi, coef[2 * k], coef[2 * k + 1]));
  }
  // words[k][0] holds pixels 0..7 and words[k][1] holds 8..15, so packing them in that order keeps
  // the pixels in order.
  red = _mm_packus_epi16(words[0][0], words[0][1]);
  green = _mm_packus_epi16(words[1][0], words[1][1]);
  blue = _mm_packus_epi16(words[2][0], words[2][1]);
}

// Sixteen pixels of four channels from four planes.
QORV_SSSE3 inline void interleave4(__m128i p0, __m128i p1, __m128i p2, __m128i p3, __m128i out[4]) {
  __m128i lo01 = _mm_unpacklo_epi8(p0, p1), hi01 = _mm_unpackhi_epi8(p0, p1);
  __m128i lo23 = _mm_unpacklo_epi8(p2, p3), hi23 = _mm_unpackhi_epi8(p2, p3);
  // After the byte and word unpacks, each pixel is four consecutive bytes p0 p1 p2 p3. out[0]
  // holds pixels 0..3 and out[3] holds pixels 12..15.
  out[0] = _mm_unpacklo_epi16(lo01, lo23);
  out[1] = _mm_unpackhi_epi16(lo01, lo23);
  out[2] = _mm_unpacklo_epi16(hi01, hi23);
  out[3] = _mm_unpackhi_epi16(hi01, hi23);
}

// Writes sixteen pixels from their red, green and blue planes in the
// destination's order.
QORV_SSSE3 inline void storePixels(__m128i red, __m128i green, __m128i blue, uint32_t order,
                                   uint8_t* p) {
  const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i compact =
      _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  const bool redFirst = (order & kConvFlagRGB) != 0;
  __m128i pixels[4];
  // Red comes first when kConvFlagRGB is set, otherwise blue; green is always second and alpha is
  // 0xFF.
  interleave4(redFirst ? red : blue, green, redFirst ? blue : red, opaque, pixels);
  if ((order & kConvFlagBGRA) != 0) {
    for (size_t i = 0; i < 4; ++i) store(p + 16 * i, pixels[i]);
  } else {
    __m128i s0 = _mm_shuffle_epi8(pixels[0], compact), s1 = _mm_shuffle_epi8(pixels[1], compact);
    __m128i s2 = _mm_shuffle_epi8(pixels[2], compact), s3 = _mm_shuffle_epi8(pixels[3], compact);
    // The 16 three-byte pixels make 48 bytes. The first store takes 12 bytes of s0 and 4 of s1,
    // the second the other 8 of s1 and 8 of s2, and the third the last 4 of s2 and all 12 of s3.
    store(p, _mm_or_si128(s0, _mm_slli_si128(s1, 12)));
    store(p + 16, _mm_or_si128(_mm_srli_si128(s1, 4), _mm_slli_si128(s2, 8)));
    store(p + 32, _mm_or_si128(_mm_srli_si128(s2, 8), _mm_slli_si128(s3, 4)));
  }
}

// x starts at from, a red or blue site, and moves in steps of 16, so the even lanes are always
// colour sites. At a colour site, own is the centre, green is the cross average and other is the
// diagonal average. At a green site, own averages left and right, green is the centre and other
// averages up and down. _mm_avg_epu8 rounds halves up.
QORV_SSSE3 int blocks(const uint8_t* u, const uint8_t* c, const uint8_t* d, int from, int to,
                      bool redRow, uint32_t order, const int16_t* matrix, uint8_t* out) {
  const __m128i colourSites = _mm_set1_epi16(0x00FF);  // even lanes
  const int channels = (order & kConvFlagBGRA) != 0 ? 4 : 3;
  __m128i coef[6] = {};
  // With no matrix the coefficients stay zero and are never used.
  if (matrix) {
    const std::array<int32_t, 6> pairs = matrixPairs(matrix);
    for (int i = 0; i < 6; ++i) coef[i] = _mm_set1_epi32(pairs[i]);
  }
  int x = from;
  // A block runs only while all 16 pixels fit before to. The shifted loads read from x - 1 up to x
  // + 16, one pixel past each end of the block.
  for (; x + 16 <= to; x += 16) {
    __m128i left = load(c + x - 1), centre = load(c + x), right = load(c + x + 1);
    __m128i up = load(u + x), down = load(d + x);
    __m128i cross = average4(left, right, up, down);
    __m128i diagonal = average4(load(u + x - 1), load(u + x + 1), load(d + x - 1), load(d + x + 1));
    __m128i own = select(colourSites, centre, _mm_avg_epu8(left, right));
    __m128i green = select(colourSites, cross, centre);
    __m128i other = select(colourSites, diagonal, _mm_avg_epu8(up, down));
    __m128i red = redRow ? own : other, blue = redRow ? other : own;
    if (matrix) applyMatrix(coef, red, green, blue);
    storePixels(red, green, blue, order, out + static_cast<size_t>(x) * channels);
  }
  // This is from itself when fewer than 16 pixels remain.
  return x;
}

#define QORV_AVX2 __attribute__((target("avx2")))

QORV_AVX2 inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// average4 on 32 bytes; unpacking and packing stay within each 128-bit lane,
// so the bytes keep their order.
QORV_AVX2 inline __m256i average4x32(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i zero = _mm256_setzero_si256(), two = _mm256_set1_epi16(2);
  __m256i lo = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero)),
      _mm256_add_epi16(_mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(d, zero)));
  __m256i hi = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero)),
      _mm256_add_epi16(_mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(d, zero)));
  lo = _mm256_srli_epi16(_mm256_add_epi16(lo, two), 2);
  hi = _mm256_srli_epi16(_mm256_add_epi16(hi, two), 2);
  return _mm256_packus_epi16(lo, hi);
}

QORV_AVX2 inline __m256i select32(__m256i mask, __m256i ifSet, __m256i ifClear) {
  // blendv picks by the top bit of each mask byte. The mask's 0x00FF words have 0xFF in their even
  // bytes, so the selection matches select().
  return _mm256_blendv_epi8(ifClear, ifSet, mask);
}

QORV_AVX2 inline __m256i matrixSum32(__m256i rg, __m256i b1, __m256i coefRg, __m256i coefB1) {
  return _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(rg, coefRg), _mm256_madd_epi16(b1, coefB1)), 12);
}

// applyMatrix on 32 pixels; as in average4x32 every step stays within its
// 128-bit lane, so the pixels keep their order.
QORV_AVX2 inline void applyMatrix32(const __m256i coef[6], __m256i& red, __m256i& green,
                                    __m256i& blue) {
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1);
  __m256i words[3][2];
  // Each 128-bit lane computes its own 16 pixels exactly as applyMatrix does, so lane 0 holds
  // pixels 0..15 and lane 1 holds pixels 16..31.
  for (int half = 0; half < 2; ++half) {
    __m256i r = half ? _mm256_unpackhi_epi8(red, zero) : _mm256_unpacklo_epi8(red, zero);
    __m256i g = half ? _mm256_unpackhi_epi8(green, zero) : _mm256_unpacklo_epi8(green, zero);
    __m256i b = half ? _mm256_unpackhi_epi8(blue, zero) : _mm256_unpacklo_epi8(blue, zero);
    __m256i rgLo = _mm256_unpacklo_epi16(r, g), rgHi = _mm256_unpackhi_epi16(r, g);
    __m256i b1Lo = _mm256_unpacklo_epi16(b, one), b1Hi = _mm256_unpackhi_epi16(b, one);
    for (size_t k = 0; k < 3; ++k)
      words[k][half] = _mm256_packs_epi32(matrixSum32(rgLo, b1Lo, coef[2 * k], coef[2 * k + 1]),
                                          matrixSum32(rgHi, b1Hi, coef[2 * k], coef[2 * k + 1]));
  }
  red = _mm256_packus_epi16(words[0][0], words[0][1]);
  green = _mm256_packus_epi16(words[1][0], words[1][1]);
  blue = _mm256_packus_epi16(words[2][0], words[2][1]);
}

// The same pixels as blocks(), 32 at a time: the planes are computed in
// 256-bit registers and written sixteen pixels at a time.
QORV_AVX2 int blocks32(const uint8_t* u, const uint8_t* c, const uint8_t* d, int from, int to,
                       bool redRow, uint32_t order, const int16_t* matrix, uint8_t* out) {
  const __m256i colourSites = _mm256_set1_epi16(0x00FF);  // even lanes
  const int channels = (order & kConvFlagBGRA) != 0 ? 4 : 3;
  __m256i coef[6] = {};
  if (matrix) {
    const std::array<int32_t, 6> pairs = matrixPairs(matrix);
    for (int i = 0; i < 6; ++i) coef[i] = _mm256_set1_epi32(pairs[i]);
  }
  int x = from;
  // The loads read 32 + 2 bytes around each block, from x - 1 up to x + 32.
  for (; x + 32 <= to; x += 32) {
    __m256i left = load32(c + x - 1), centre = load32(c + x), right = load32(c + x + 1);
    __m256i up = load32(u + x), down = load32(d + x);
    __m256i cross = average4x32(left, right, up, down);
    __m256i diagonal =
        average4x32(load32(u + x - 1), load32(u + x + 1), load32(d + x - 1), load32(d + x + 1));
    __m256i own = select32(colourSites, centre, _mm256_avg_epu8(left, right));
    __m256i green = select32(colourSites, cross, centre);
    __m256i other = select32(colourSites, diagonal, _mm256_avg_epu8(up, down));
    __m256i red = redRow ? own : other, blue = redRow ? other : own;
    if (matrix) applyMatrix32(coef, red, green, blue);
    uint8_t* p = out + static_cast<size_t>(x) * channels;
    // The low lane writes pixels x..x+15 and the high lane writes x+16..x+31, which start 16 *
    // channels bytes further on.
    storePixels(_mm256_castsi256_si128(red), _mm256_castsi256_si128(green),
                _mm256_castsi256_si128(blue), order, p);
    storePixels(_mm256_extracti128_si256(red, 1), _mm256_extracti128_si256(green, 1),
                _mm256_extracti128_si256(blue, 1), order, p + size_t{16} * channels);
  }
  return x;
}

}  // namespace

// The processor checks are function statics, evaluated once. After the AVX2 loop fewer than 32
// pixels remain, so the SSSE3 loop adds at most one block. Example: from 0, to 120: AVX2 writes
// 0..95 and returns 96, SSSE3 writes 96..111 and returns 112, and the caller handles 112..119.
int bilinearBlocks8(const uint8_t* u, const uint8_t* c, const uint8_t* d, int from, int to,
                    bool redRow, uint32_t order, const int16_t* matrix, uint8_t* out) {
  static const bool kSsse3 = __builtin_cpu_supports("ssse3");
  static const bool kAvx2 = __builtin_cpu_supports("avx2");
  if (kAvx2) from = blocks32(u, c, d, from, to, redRow, order, matrix, out);
  return kSsse3 ? blocks(u, c, d, from, to, redRow, order, matrix, out) : from;
}

#else

int bilinearBlocks8(const uint8_t*, const uint8_t*, const uint8_t*, int from, int, bool, uint32_t,
                    const int16_t*, uint8_t*) {
  // Nothing is written; the caller demosaics the whole range itself.
  return from;
}

#endif

}  // namespace qorv::platform
