// The file name a client gives an uploaded look-up table, and the name a
// client loads one by: whatever it is, the file used must be a plain name
// directly inside the look-up-table directory.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "server/lut_directory.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);

  const std::string stored = qorv::storedLutName(name);
  check(isPlainName(stored));
  const std::filesystem::path target = std::filesystem::path(qorv::kLutDirectory) / stored;
  check(target.parent_path() == qorv::kLutDirectory);

  const std::string loaded = qorv::lutFileName(name);
  check(loaded.empty() || isPlainName(loaded));
  return 0;
}
