#include "server/lut_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace qorv {

std::string lutFileName(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (const size_t separator = name.find_last_of("/\\"); separator != std::string_view::npos)
    name.remove_prefix(separator + 1);
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    name.remove_prefix(2);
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
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    content.remove_prefix(static_cast<size_t>(done));
  }
  return true;
}

}  // namespace

bool storeLutFile(const std::string& name, std::string_view content) {
  std::error_code error;
  std::filesystem::create_directories(kLutDirectory, error);
  if (error) return false;
  const std::filesystem::path target = std::filesystem::path(kLutDirectory) / name;
  // mkstemp creates a new file (never through a link) readable by its owner
  // only: the table gets the usual permissions before it takes the name.
  std::string scratch = (std::filesystem::path(kLutDirectory) / ".upload-XXXXXX").string();
  const int fd = ::mkstemp(scratch.data());
  if (fd < 0) return false;
  bool stored = writeAll(fd, content) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  stored = ::close(fd) == 0 && stored;
  if (stored) std::filesystem::rename(scratch, target, error);
  if (!stored || error) {
    std::filesystem::remove(scratch, error);
    return false;
  }
  return true;
}

std::optional<std::filesystem::path> existingLutFile(std::string_view name) {
  const std::string fileName = lutFileName(name);
  if (fileName.empty()) return std::nullopt;
  const std::filesystem::path path =
      std::filesystem::absolute(kLutDirectory).lexically_normal() / fileName;
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  if (error) throw std::filesystem::filesystem_error("exists", path, error);
  if (!exists) return std::nullopt;
  return path;
}

}  // namespace qorv
