#include "server/recorder_storage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace qorv {

namespace {

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& why,
                         std::errc code) {
  throw std::filesystem::filesystem_error("scratch directory " + why, path,
                                          std::make_error_code(code));
}

// Creates `path` with `mode` when missing, then insists that it is a real
// directory of this user, not a link to one.
void requireOwnDirectory(const std::filesystem::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    throw std::filesystem::filesystem_error("cannot create scratch directory", path,
                                            std::error_code(errno, std::generic_category()));
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0)
    throw std::filesystem::filesystem_error("cannot inspect scratch directory", path,
                                            std::error_code(errno, std::generic_category()));
  if (S_ISLNK(status.st_mode))
    refuse(path, "is a symbolic link", std::errc::too_many_symbolic_link_levels);
  if (!S_ISDIR(status.st_mode)) refuse(path, "is not a directory", std::errc::not_a_directory);
  if (status.st_uid != ::geteuid())
    refuse(path, "belongs to another user", std::errc::operation_not_permitted);
}

}  // namespace

const std::filesystem::path& recorderStorageDirectory() {
  static const std::filesystem::path directory = [] {
    const char* chosen = std::getenv("QORV_SCRATCH_DIR");  // NOLINT(concurrency-mt-unsafe)
    if (chosen != nullptr && *chosen != '\0') return std::filesystem::path(chosen);
    return std::filesystem::temp_directory_path() / "qorv_vram";
  }();
  return directory;
}

std::filesystem::path scratchDirectory(const std::string& cameraName, uint32_t serial) {
  const std::filesystem::path name = cameraName;
  // An empty name, "..", or one with a separator would make the directory that
  // is emptied another one than the camera's own.
  if (cameraName.empty() || name.filename() != name || name == "." || name == "..")
    throw std::invalid_argument("camera name is not a plain path element: " + cameraName);
  return recorderStorageDirectory() / (cameraName + "_" + std::to_string(serial));
}

void prepareScratchDirectory(const std::filesystem::path& directory) {
  const std::filesystem::path& root = recorderStorageDirectory();
  requireOwnDirectory(root, 0700);
  // A root made by an older version, or by hand, becomes private too.
  if (::chmod(root.c_str(), 0700) != 0)
    throw std::filesystem::filesystem_error("cannot make scratch root private", root,
                                            std::error_code(errno, std::generic_category()));
  requireOwnDirectory(directory, 0700);
  // remove_all deletes a symbolic link itself and never descends through one.
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    std::filesystem::remove_all(entry.path());
}

}  // namespace qorv
