#pragma once
// How many discovery replies one source address gets: a token bucket per
// address. A reply is larger than its request and lists every camera, so
// without a bound a forged source address turns the responder into an
// amplifier. A client that asks a few times a second is always answered.
// Used by the dispatcher's receive thread alone: not thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace qorv {

class ReplyLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // Replies one source may get at once, and per second after that.
  static constexpr double kBurst = 32;
  static constexpr double kPerSecond = 16;
  // Sources remembered at once; beyond that the ones with a full bucket
  // again (idle for two seconds or more) are forgotten, else all.
  static constexpr size_t kSources = 4096;

  // True when `address` (IPv4, any byte order) may get a reply at `now`,
  // which then takes a token.
  bool allow(uint32_t address, Clock::time_point now);

 private:
  struct Bucket {
    double tokens = kBurst;
    Clock::time_point filled;
  };
  void forgetIdle(Clock::time_point now);

  std::unordered_map<uint32_t, Bucket> buckets_;
};

}  // namespace qorv
