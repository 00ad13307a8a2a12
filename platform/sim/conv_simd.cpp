/*
 * Vectorised inner loop of bilinear demosaicing for 8-bit Bayer rows. From the row above, the row
 * itself and the row below, it fills 16 pixels per step with three or four channels each. It
 * returns the first column it did not fill, so the caller can finish the rest another way. SSSE3
 * support is checked once at run time. Without it, or off x86-64, nothing is written and `from`
 * comes back.
 */
#include "platform/sim/conv_simd.h"

#include "platform/qorv_conv.h"

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace qorv::sim {

#if defined(__x86_64__)

namespace {

// The target attribute allows SSSE3 intrinsics in these functions alone; they run only after the
// run-time check in bilinearBlocks8.
#define QORV_SSSE3 __attribute__((target("ssse3")))

QORV_SSSE3 inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

QORV_SSSE3 inline void store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// (a + b + c + d + 2) >> 2 per byte, exactly, through 16-bit lanes.
QORV_SSSE3 inline __m128i average4(__m128i a, __m128i b, __m128i c, __m128i d) {
  // Widening to 16 bits keeps the sum of four bytes (at most 1020) exact. Example: 1, 2, 2, 2
  // gives (7 + 2) >> 2 = 2.
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                             _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero)));
  __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                             _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero)));
  lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
  return _mm_packus_epi16(lo, hi);
}

// Bitwise blend: where a mask byte is 0xFF the byte comes from ifSet, where it is 0 from ifClear.
QORV_SSSE3 inline __m128i select(__m128i mask, __m128i ifSet, __m128i ifClear) {
  return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// Sixteen pixels of four channels from four planes.
QORV_SSSE3 inline void interleave4(__m128i p0, __m128i p1, __m128i p2, __m128i p3, __m128i out[4]) {
  // Byte unpacks pair channels 0/1 and 2/3, then 16-bit unpacks join them into 4-byte pixels;
  // out[0] holds pixels 0 to 3, out[3] pixels 12 to 15.
  __m128i lo01 = _mm_unpacklo_epi8(p0, p1), hi01 = _mm_unpackhi_epi8(p0, p1);
  __m128i lo23 = _mm_unpacklo_epi8(p2, p3), hi23 = _mm_unpackhi_epi8(p2, p3);
  out[0] = _mm_unpacklo_epi16(lo01, lo23);
  out[1] = _mm_unpackhi_epi16(lo01, lo23);
  out[2] = _mm_unpacklo_epi16(hi01, hi23);
  out[3] = _mm_unpackhi_epi16(hi01, hi23);
}

QORV_SSSE3 int blocks(const uint8_t* u, const uint8_t* c, const uint8_t* d, int from, int to,
                      bool redRow, uint32_t order, uint8_t* out) {
  // Sets the even byte of each 16-bit lane, so even offsets from `from` are treated as the row's
  // own colour site and odd offsets as green.
  const __m128i colourSites = _mm_set1_epi16(0x00FF);  // even lanes
  const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
  // Drops the fourth byte of each of the four pixels, leaving 12 bytes; -128 lanes come out as
  // zero.
  const __m128i compact =
      _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  const bool four = (order & kConvFlagBGRA) != 0;
  const bool redFirst = (order & kConvFlagRGB) != 0;
  const int channels = four ? 4 : 3;
  int x = from;
  // Loads reach one byte before x and one after x + 15, so the three rows must be readable from
  // from - 1 through to.
  for (; x + 16 <= to; x += 16) {
    __m128i left = load(c + x - 1), centre = load(c + x), right = load(c + x + 1);
    __m128i up = load(u + x), down = load(d + x);
    __m128i cross = average4(left, right, up, down);
    __m128i diagonal = average4(load(u + x - 1), load(u + x + 1), load(d + x - 1), load(d + x + 1));
    // At colour sites: own colour is the centre, green the cross average, the other colour the
    // diagonal average. At green sites: own colour from left/right, the other from up/down, green
    // the centre. _mm_avg_epu8 rounds up, (a + b + 1) >> 1.
    __m128i own = select(colourSites, centre, _mm_avg_epu8(left, right));
    __m128i green = select(colourSites, cross, centre);
    __m128i other = select(colourSites, diagonal, _mm_avg_epu8(up, down));
    __m128i red = redRow ? own : other, blue = redRow ? other : own;
    __m128i pixels[4];
    // kConvFlagRGB puts red first, otherwise blue. The 0xFF fourth channel is stored only with
    // kConvFlagBGRA.
    interleave4(redFirst ? red : blue, green, redFirst ? blue : red, opaque, pixels);
    uint8_t* p = out + static_cast<size_t>(x) * channels;
    if (four) {
      for (int i = 0; i < 4; ++i) store(p + 16 * i, pixels[i]);
    } else {
      __m128i s0 = _mm_shuffle_epi8(pixels[0], compact), s1 = _mm_shuffle_epi8(pixels[1], compact);
      __m128i s2 = _mm_shuffle_epi8(pixels[2], compact), s3 = _mm_shuffle_epi8(pixels[3], compact);
      // Three 16-byte stores carry 48 bytes = 16 pixels x 3: s0's 12 bytes plus the first 4 of s1,
      // then s1's last 8 plus 8 of s2, then s2's last 4 plus all of s3.
      store(p, _mm_or_si128(s0, _mm_slli_si128(s1, 12)));
      store(p + 16, _mm_or_si128(_mm_srli_si128(s1, 4), _mm_slli_si128(s2, 8)));
      store(p + 32, _mm_or_si128(_mm_srli_si128(s2, 8), _mm_slli_si128(s3, 4)));
    }
  }
  return x;
}

}  // namespace

int bilinearBlocks8(const uint8_t* u, const uint8_t* c, const uint8_t* d, int from, int to,
                    bool redRow, uint32_t order, uint8_t* out) {
  // A static local, so the CPU is queried once per process.
  static const bool kSsse3 = __builtin_cpu_supports("ssse3");
  return kSsse3 ? blocks(u, c, d, from, to, redRow, order, out) : from;
}

#else

int bilinearBlocks8(const uint8_t*, const uint8_t*, const uint8_t*, int from, int, bool, uint32_t,
                    uint8_t*) {
  return from;
}

#endif

}  // namespace qorv::sim
