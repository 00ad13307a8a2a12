#pragma once
// Request paths with JSON query parameters, percent-encoded as a client sends
// them: withQuery("/v1/image", {{"index", "0"}, {"format", R"("Mono16")"}}).

#include <httplib.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace qorv::test {

inline std::string withQuery(const std::string& path, const httplib::Params& params) {
  std::string text = path;
  char separator = '?';
  for (const auto& [name, value] : params) {
    text += separator + name + '=';
    for (unsigned char c : value) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        text += static_cast<char>(c);
      } else {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        text += escaped;
      }
    }
    separator = '&';
  }
  return text;
}

}  // namespace qorv::test
