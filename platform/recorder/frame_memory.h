#pragma once
// Memory for the pixels of frames. Mapping fresh pages costs far more than
// writing them (on a virtual machine 10 to 20 us a page: 20 to 40 ms for one
// 8 MiB frame, above a fast sensor's frame period), so the buffers that
// frames let go of are kept, up to kKeptFrameBytes in all, for the next
// frames of the same size of any recording. A buffer that finds no kept one
// is mapped with its pages at once (one call instead of a fault per page).
// Thread-safe.

#include <cstddef>

namespace qorv::platform::frame_memory {

// Kept buffers, at most: 64 full 16-bit frames of 2048 x 2048, and an eighth
// of the process's memory budget for images (platform/memory_budget.h).
inline constexpr size_t kKeptFrameBytes = size_t{512} << 20;

// Throws std::bad_alloc when there is no memory.
void* take(size_t bytes);
void give(void* block, size_t bytes) noexcept;

}  // namespace qorv::platform::frame_memory
