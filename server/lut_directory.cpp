/*
 * Names, stores and finds lookup-table files in kLutDirectory. lutFileName cuts an upload name
 * down to a bare file name. storeLutFile checks the quota and free space, then writes through a
 * private scratch file that is renamed onto the target. existingLutFile gives an absolute path
 * only for a file that exists.
 */
#include "server/lut_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "platform/disk_space.h"

namespace qorv {

std::string lutFileName(std::string_view name) {
  // Anything after an embedded NUL is dropped, then everything up to the last slash or backslash,
  // so a/b\c.lut becomes c.lut.
  name = name.substr(0, name.find('\0'));
  if (const size_t separator = name.find_last_of("/\\"); separator != std::string_view::npos)
    name.remove_prefix(separator + 1);
  // A leftover drive prefix, as in C:x.lut, is removed too.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    name.remove_prefix(2);
  // Names that would mean a directory come back empty; storedLutName then uses the default name.
  if (name == "." || name == "..") return {};
  return std::string(name);
}

std::string storedLutName(std::string_view uploadName) {
  std::string name = lutFileName(uploadName);
  return name.empty() ? kDefaultLutName : name;
}

namespace {

bool writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t done = ::write(fd, content.data(), content.size());
    // An interrupted write is retried; a zero-byte write counts as failure, so the loop cannot
    // spin.
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    content.remove_prefix(static_cast<size_t>(done));
  }
  return true;
}

// Bytes of the regular files in the directory, `except` not counted.
uint64_t directoryBytes(const std::filesystem::path& except) {
  uint64_t bytes = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kLutDirectory, error)) {
    std::error_code ignored;
    // The target's current size is left out, since replacing it frees that space.
    if (entry.path().filename() != except.filename() && entry.is_regular_file(ignored))
      bytes += entry.file_size(ignored);
  }
  return bytes;
}

}  // namespace

LutStored storeLutFile(const std::string& name, std::string_view content) {
  std::error_code error;
  std::filesystem::create_directories(kLutDirectory, error);
  if (error) return LutStored::Failed;
  const std::filesystem::path target = std::filesystem::path(kLutDirectory) / name;
  if (directoryBytes(target) + content.size() > kLutQuotaBytes) return LutStored::OverQuota;
  const std::optional<uint64_t> writable = platform::writableBytes(kLutDirectory);
  // When free space cannot be determined, this check is skipped.
  if (writable && *writable < content.size()) return LutStored::NoSpace;
  // mkstemp creates a new file (never through a link) readable by its owner
  // only: the table gets the usual permissions before it takes the name.
  std::string scratch = (std::filesystem::path(kLutDirectory) / ".upload-XXXXXX").string();
  const int fd = ::mkstemp(scratch.data());
  if (fd < 0) return LutStored::Failed;
  bool stored = writeAll(fd, content) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  // close runs even after a failed write, and its result also decides success.
  stored = ::close(fd) == 0 && stored;
  // rename replaces an existing table of that name, so readers see the old file or the new one.
  if (stored) std::filesystem::rename(scratch, target, error);
  if (!stored || error) {
    std::filesystem::remove(scratch, error);
    return LutStored::Failed;
  }
  return LutStored::Stored;
}

std::optional<std::filesystem::path> existingLutFile(std::string_view name) {
  const std::string fileName = lutFileName(name);
  if (fileName.empty()) return std::nullopt;
  const std::filesystem::path path =
      std::filesystem::absolute(kLutDirectory).lexically_normal() / fileName;
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  // A failed check is thrown rather than taken as a missing file.
  if (error) throw std::filesystem::filesystem_error("exists", path, error);
  if (!exists) return std::nullopt;
  return path;
}

}  // namespace qorv
