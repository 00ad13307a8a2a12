#pragma once
// Compression of raw pixels into 8 bits, spending the output levels evenly
// over the image's noise (a noise-equivalent square-root mapping).
//
// For a raw value x, the signal is s = max(0, x - dark offset) counts. With
// K = dGainK (counts per electron), the noise variance at signal s is
//   var(s) = K^2 (dDarkNoise_e^2 + dDSNU_e^2) + K s
//            + (dPRNU_pct / 100 * s)^2 + (dLightSourceNoise_pct / 100 * s)^2 + 1/12
// (the last term is the quantisation noise of the raw value). Signal in
// noise units is E(s) = sum over t = 0 .. s-1 of 1 / sqrt(var(t + 1/2)), and
// the output is round(255 * E(s) / E(max - dark offset)) with max the largest
// raw value of the bit depth. Shot noise alone makes this 255 sqrt(s / smax):
// a square root. A reader inverts it with the same table.

#include <cstdint>
#include <vector>

#include "platform/qorv_structs.h"

namespace qorv::platform {

// 0, or kErrRecCompression for non-finite values, K <= 0 or a negative term.
int32_t checkCompression(const CompressionParameters& parameters);

// The output byte for every raw value 0 .. 2^bitDepth - 1.
std::vector<uint8_t> compressionTable(const CompressionParameters& parameters, uint16_t bitDepth,
                                      uint16_t darkOffset);

}  // namespace qorv::platform
