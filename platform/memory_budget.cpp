#include "platform/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace qorv {

namespace {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// A "<name>: <n> kB" line of a /proc file, in bytes; `missing` without it.
uint64_t procKiB(const char* file, const std::string& name, uint64_t missing) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, name.size() + 1, name + ":") == 0)
      return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10) << 10;
  }
  return missing;
}

// Room below the soft limit `resource` beside `used` bytes.
uint64_t roomUnder(int resource, uint64_t used) {
  struct rlimit limit {};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  const uint64_t cap = limit.rlim_cur;
  return used >= cap ? 0 : cap - used;
}

// The address space the allocator may still reserve for the arenas of
// threads (glibc: up to 8 per core, 64 MiB each), whatever they then use.
uint64_t arenaReserve() {
  return uint64_t{8} * std::max(1U, std::thread::hardware_concurrency()) * (uint64_t{64} << 20);
}

// Without any bound known (no /proc, no limits) the budget bounds nothing.
uint64_t computeTotal() {
  const uint64_t room =
      std::min({procKiB("/proc/meminfo", "MemAvailable", kNoLimit),
                roomUnder(RLIMIT_AS, procKiB("/proc/self/status", "VmSize", 0) + arenaReserve()),
                roomUnder(RLIMIT_DATA, procKiB("/proc/self/status", "VmData", 0))});
  return room == kNoLimit ? kNoLimit : room / 4 * 3;
}

struct Budget {
  std::mutex mutex;
  const uint64_t total = computeTotal();
  uint64_t held = 0;  // guarded by mutex
};

Budget& budget() {
  // Never destroyed: reservations may end while the process exits.
  static Budget* const instance = new Budget;
  return *instance;
}

}  // namespace

std::optional<MemoryReservation> MemoryReservation::take(uint64_t bytes) {
  Budget& b = budget();
  std::lock_guard lock(b.mutex);
  if (bytes > b.total - b.held) return std::nullopt;
  b.held += bytes;
  return MemoryReservation(bytes);
}

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : bytes_(std::exchange(other.bytes_, 0)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
  if (this != &other) {
    release();
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MemoryReservation::~MemoryReservation() { release(); }

void MemoryReservation::release() {
  if (bytes_ == 0) return;
  Budget& b = budget();
  std::lock_guard lock(b.mutex);
  b.held -= std::exchange(bytes_, 0);
}

MemoryBudget memoryBudget() {
  Budget& b = budget();
  std::lock_guard lock(b.mutex);
  return {b.total, b.held};
}

}  // namespace qorv
