#pragma once
// How much of a file system a file recorder may fill. A recording never takes
// the last bytes of a disk: it leaves a reserve of 5 % of the file system's
// size (at least 1 MiB, at most 256 MiB, never more than the whole) for the
// system, its logs and other users, and counts every image with a margin for
// its file's headers and the file system's block rounding.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qorv::platform {

// Bytes a recording may still write on the file system that holds `place`
// (or, while `place` does not exist yet, its nearest existing ancestor): the
// space available to this user less the reserve, 0 below it. Nothing when
// the file system cannot tell.
std::optional<uint64_t> writableBytes(const std::filesystem::path& place);

// What one image of `pixelBytes` takes on disk, margin included.
uint64_t imageFootprint(uint64_t pixelBytes);

}  // namespace qorv::platform
