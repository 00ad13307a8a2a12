/*
 * Builds the recording path once from the system temporary directory and always returns that same
 * object.
 */
#include "host/recorder_storage.h"

namespace qorv {

const std::filesystem::path& recorderStorageDirectory() {
  static const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / "qorv_vram";
  return directory;
}

}  // namespace qorv
