#include "server/lut_directory.h"

#include <cctype>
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
