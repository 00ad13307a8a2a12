#pragma once
// Where file-backed recordings go when a client names "qorv_vram" as its file.

#include <filesystem>

namespace qorv {

// The system's temporary directory joined with "qorv_vram", determined on the
// first call and the same for the whole process. The entry point calls it at
// start, so a missing temporary directory ends start-up with its
// std::filesystem::filesystem_error.
const std::filesystem::path& recorderStorageDirectory();

}  // namespace qorv
