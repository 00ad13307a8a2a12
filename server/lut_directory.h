#pragma once
// The directory "./lut" below the working directory, where clients upload
// look-up-table files and later name them. A client's name for such a file is
// outside input that becomes a path: only its final component is ever used,
// so every file read or written here stays inside the directory.

#include <cstdint>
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

// The bytes the directory's files may take together: tables are at most a
// few hundred KiB, and uploads must not fill the disk that records need.
inline constexpr uint64_t kLutQuotaBytes = uint64_t{16} << 20;

enum class LutStored {
  Stored,
  OverQuota,  // the directory would hold more than kLutQuotaBytes
  NoSpace,    // the disk would fall into the free-space reserve of records
  Failed      // the write failed
};

// Stores an uploaded table as `name` (a stored name) in the directory, made
// when missing, when the directory stays within its quota (the table it
// replaces not counted) and the disk keeps the reserve that file records
// keep (platform/disk_space.h). The bytes go to a new temporary file that is
// then renamed over the name, so a failed write (a full disk) leaves the
// table that was there intact and a symbolic link at the name is replaced,
// not written through.
LutStored storeLutFile(const std::string& name, std::string_view content);

// The absolute path, inside the directory, of the file a client names, when
// that file exists. Throws std::filesystem::filesystem_error when the file
// system cannot tell.
std::optional<std::filesystem::path> existingLutFile(std::string_view name);

}  // namespace qorv
