#pragma once
// Where file-backed recordings go when a client names "qorv_vram" as its file:
// one scratch directory per camera below a root under the system's temporary
// directory. The temporary directory is writable by every local user, so the
// root is made private to the service's user (mode 0700) and both the root and
// a camera's directory are refused when they are a symbolic link or belong to
// another user. Inside the private root nobody else can plant anything, and
// emptying a directory removes links themselves, never what they point to.

#include <cstdint>
#include <filesystem>
#include <string>

namespace qorv {

// QORV_SCRATCH_DIR when set (the command line's --scratch-dir), else the
// system's temporary directory joined with "qorv_vram", determined on the
// first call and the same for the whole process. The entry point calls it at
// start, so a missing temporary directory ends start-up with its
// std::filesystem::filesystem_error.
const std::filesystem::path& recorderStorageDirectory();

// The scratch directory of one camera, "<name>_<serial>" below the root, so
// that two cameras of one model never share one. Throws std::invalid_argument
// for a name that is not one plain path element.
std::filesystem::path scratchDirectory(const std::string& cameraName, uint32_t serial);

// Makes the root (private) and `directory` exist and empties `directory`.
// Throws std::filesystem::filesystem_error, naming the reason, when either
// is not a directory of the service's user, or cannot be made or emptied.
void prepareScratchDirectory(const std::filesystem::path& directory);

}  // namespace qorv
