#include "platform/recorder/frame_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>

#include "platform/memory_budget.h"

namespace qorv::platform::frame_memory {

namespace {

// Smaller buffers (crops, small sensors) come from the heap as before.
constexpr size_t kMappedBytes = size_t{1} << 20;

struct Kept {
  std::mutex mutex;
  std::multimap<size_t, void*> buffers;  // guarded by mutex, by size
  size_t bytes = 0;                      // guarded by mutex
};

Kept& kept() {
  // Never destroyed: frames may be let go of while the process exits.
  static Kept* const instance = new Kept;
  return *instance;
}

// Kept buffers are memory outside the images' budget: they stay within the
// part of the process's memory the budget leaves to everything else.
size_t keptBound() {
  static const size_t bound =
      static_cast<size_t>(std::min<uint64_t>(kKeptFrameBytes, memoryBudget().total / 8));
  return bound;
}

}  // namespace

void* take(size_t bytes) {
  if (bytes < kMappedBytes) return ::operator new(bytes);
  {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    if (auto it = k.buffers.find(bytes); it != k.buffers.end()) {
      void* block = it->second;
      k.buffers.erase(it);
      k.bytes -= bytes;
      return block;
    }
  }
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

void give(void* block, size_t bytes) noexcept {
  if (bytes < kMappedBytes) return ::operator delete(block);
  {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    if (k.bytes + bytes <= keptBound()) {
      k.buffers.emplace(bytes, block);
      k.bytes += bytes;
      return;
    }
  }
  ::munmap(block, bytes);
}

}  // namespace qorv::platform::frame_memory
