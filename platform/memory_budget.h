#pragma once
// The memory the process gives to images: the recorders' host-memory stores
// and the servers' image batches of every camera draw on one budget, taken
// before the memory is allocated, so that what does not fit is refused and
// the process never runs out in the middle of a record.
//
// The budget is fixed once, at its first use (the service asks for it at
// start): three quarters of what the process can get then, the least of the
// memory the machine has available (MemAvailable), the room left under the
// address-space limit (RLIMIT_AS, less the address space already mapped and
// what the allocator may still reserve for the arenas of threads) and
// under the data limit (RLIMIT_DATA, less the data already mapped). The
// quarter left is for everything else: threads, requests, conversions.
// Thread-safe.

#include <cstdint>
#include <optional>

namespace qorv {

class MemoryReservation {
 public:
  // Holds nothing.
  MemoryReservation() = default;
  // `bytes` of the budget, held until the reservation ends; nothing when
  // they do not fit beside what is held.
  static std::optional<MemoryReservation> take(uint64_t bytes);
  MemoryReservation(MemoryReservation&& other) noexcept;
  MemoryReservation& operator=(MemoryReservation&& other) noexcept;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  ~MemoryReservation();

  uint64_t bytes() const { return bytes_; }
  // Gives the bytes back at once.
  void release();

 private:
  explicit MemoryReservation(uint64_t bytes) : bytes_(bytes) {}
  uint64_t bytes_ = 0;
};

struct MemoryBudget {
  uint64_t total = 0;
  uint64_t held = 0;  // by reservations now
};
MemoryBudget memoryBudget();

}  // namespace qorv
