/*
 * Tells how many bytes a recording may still write on a file system, by querying statvfs and
 * holding back a size-dependent reserve, and how much disk space one image takes.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include <algorithm>

namespace qorv::platform {

namespace {

constexpr uint64_t kMinReserve = uint64_t{1} << 20;
constexpr uint64_t kMaxReserve = uint64_t{256} << 20;
// A TIFF directory or a DICOM header, and a partly used last block.
constexpr uint64_t kImageMargin = uint64_t{8} * 1024;

// For 100 GiB, 5 GiB is capped to 256 MiB; for 10 MiB, 512 KiB is raised to 1 MiB; a 512 KiB file
// system reserves all of itself.
uint64_t reserveOf(uint64_t size) {
  return std::min(size, std::clamp(size / 20, kMinReserve, kMaxReserve));
}

}  // namespace

std::optional<uint64_t> writableBytes(const std::filesystem::path& place) {
  std::filesystem::path existing = place.empty() ? "." : place;
  std::error_code error;
  // Walks up until a path exists or the root is reached, where the parent is the path itself.
  while (!std::filesystem::exists(existing, error) && existing.has_parent_path() &&
         existing.parent_path() != existing)
    existing = existing.parent_path();
  struct statvfs fs {};
  if (::statvfs(existing.c_str(), &fs) != 0) return std::nullopt;
  const uint64_t size = uint64_t{fs.f_blocks} * fs.f_frsize;
  const uint64_t available = uint64_t{fs.f_bavail} * fs.f_frsize;
  const uint64_t reserve = reserveOf(size);
  return available > reserve ? available - reserve : 0;
}

uint64_t imageFootprint(uint64_t pixelBytes) { return pixelBytes + kImageMargin; }

}  // namespace qorv::platform
