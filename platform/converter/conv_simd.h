#pragma once
// Vector kernels for the hottest conversion: bilinear demosaicing of 8-bit
// display levels, with the colour matrix where there is one, straight into
// the destination. Used where the processor has SSSE3, 32 pixels at a time
// where it has AVX2; every kernel has a scalar counterpart that gives the
// same bytes.

#include <cstdint>

// A loop compiled for the baseline processor and for the wider vector units,
// the version picked when the library loads. ThreadSanitizer's builds keep the
// baseline only: the loader runs the picking resolvers before that sanitizer
// has started, and the program dies at load.
#if defined(__SANITIZE_THREAD__)
#define QORV_VECTOR_CLONES
#else
#define QORV_VECTOR_CLONES \
  __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif

namespace qorv::platform {

// Writes the pixels from, from + 16, ... of one bilinear output row while a
// whole block of 16 fits before `to`; pixel `from` must be a red or blue
// site. u, c, d are the rows above, at and below, readable one pixel beyond
// both ends. A non-null `matrix` (1.0 = 4096, rows give output red, green,
// blue from red, green, blue) is applied to the interpolated levels before
// they are written, rounded and clipped as the scalar colour operations do.
// Returns the first pixel not written (from itself when no vector unit is
// available).
int bilinearBlocks8(const uint8_t* u, const uint8_t* c, const uint8_t* d, int from, int to,
                    bool redRow, uint32_t order, const int16_t* matrix, uint8_t* out);

}  // namespace qorv::platform
