#pragma once
// The directory "./lut" below the working directory, where clients upload
// look-up-table files and later name them. A client's name for such a file is
// outside input that becomes a path: only its final component is ever used,
// so every file read or written here stays inside the directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qorv {

inline constexpr const char* kLutDirectory = "./lut";
inline constexpr const char* kDefaultLutName = "lut.lt1";

// The final component of a client's file name: everything up to the last "/"
// or "\" and a drive prefix ("C:") dropped, and anything from a NUL on. Empty
// when that leaves nothing, "." or "..".
std::string lutFileName(std::string_view name);

// The name an uploaded file is stored under: its final component, or
// "lut.lt1" when it has none.
std::string storedLutName(std::string_view uploadName);

// Stores an uploaded table as `name` (a stored name) in the directory, made
// when missing. The bytes go to a new temporary file that is then renamed
// over the name, so a failed write (a full disk) leaves the table that was
// there intact and a symbolic link at the name is replaced, not written
// through. False when it could not be stored.
bool storeLutFile(const std::string& name, std::string_view content);

// The absolute path, inside the directory, of the file a client names, when
// that file exists. Throws std::filesystem::filesystem_error when the file
// system cannot tell.
std::optional<std::filesystem::path> existingLutFile(std::string_view name);

}  // namespace qorv
