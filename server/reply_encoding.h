#pragma once
// The content coding of image replies: zstd (RFC 8878) when the request's
// Accept-Encoding offers it, the bytes as they are otherwise. Only the body
// changes: the reply's other headers are those of the raw reply, and the
// decoded body is the raw body byte for byte.

#include <httplib.h>

#include <cstdint>
#include <span>
#include <string>

namespace qorv {

// Whether Accept-Encoding names zstd with a quality above 0 (a "*" is not
// taken for it: the raw bytes are always acceptable).
bool acceptsZstd(const httplib::Request& request);

// `bytes` as one zstd frame that records its content size.
std::string zstdEncode(std::span<const uint8_t> bytes);

}  // namespace qorv
