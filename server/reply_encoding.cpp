/*
 * Decides from Accept-Encoding whether an image reply may be sent zstd-encoded, and does the
 * encoding. acceptsZstd splits each header into comma-separated elements, trims them and compares
 * their coding without regard to case, reading a quality through qualityOf only for the zstd
 * element. zstdEncode compresses the whole body in one call, using a context kept per thread.
 */
#include "server/reply_encoding.h"

#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace qorv {

namespace {

// Zstandard's fastest regular level: an image compresses faster than a
// 1 Gbit/s link carries its raw bytes.
constexpr int kZstdLevel = 1;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The quality of one Accept-Encoding element ("zstd;q=0.5"): 1 without a q.
double qualityOf(std::string_view parameters) {
  while (!parameters.empty()) {
    const size_t end = parameters.find(';');
    std::string_view parameter = trimmed(parameters.substr(0, end));
    // Only "q=" followed by text is a quality: a bare "q=" is skipped, "q=0.5" gives 0.5, and
    // "q=abc" gives 0, which refuses the coding.
    if (parameter.size() > 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
        parameter[1] == '=') {
      const std::string value(parameter.substr(2));
      char* stop = nullptr;
      const double quality = std::strtod(value.c_str(), &stop);
      return stop != value.c_str() && *stop == '\0' ? quality : 0;
    }
    parameters = end == std::string_view::npos ? "" : parameters.substr(end + 1);
  }
  return 1;
}

struct ContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

}  // namespace

bool acceptsZstd(const httplib::Request& request) {
  for (size_t i = 0, n = request.get_header_value_count("Accept-Encoding"); i < n; ++i) {
    const std::string header = request.get_header_value("Accept-Encoding", i);
    std::string_view list = header;
    while (!list.empty()) {
      const size_t end = list.find(',');
      const std::string_view element = list.substr(0, end);
      const size_t semicolon = element.find(';');
      // The first element naming zstd decides: "gzip, zstd;q=0" gives false, and later elements
      // and headers are not read.
      if (equalsIgnoringCase(trimmed(element.substr(0, semicolon)), "zstd"))
        return semicolon == std::string_view::npos || qualityOf(element.substr(semicolon + 1)) > 0;
      list = end == std::string_view::npos ? "" : list.substr(end + 1);
    }
  }
  return false;
}

std::string zstdEncode(std::span<const uint8_t> bytes) {
  // One context per worker thread: its tables are reused from reply to reply.
  thread_local std::unique_ptr<ZSTD_CCtx, ContextFree> context(ZSTD_createCCtx());
  // A context that could not be created stays null for this thread, so each later call on it
  // throws too.
  if (context == nullptr) throw std::bad_alloc();
  // Sized to the worst case for this input, so a single call always fits; it is trimmed to the
  // real size afterwards.
  std::string encoded(ZSTD_compressBound(bytes.size()), '\0');
  const size_t size = ZSTD_compressCCtx(context.get(), encoded.data(), encoded.size(), bytes.data(),
                                        bytes.size(), kZstdLevel);
  if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
  encoded.resize(size);
  return encoded;
}

}  // namespace qorv
