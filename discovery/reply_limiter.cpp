/*
 * Refills a bucket lazily, from the time since its last refill, whenever its source is asked
 * about.
 */
#include "discovery/reply_limiter.h"

#include <algorithm>

namespace qorv {

bool ReplyLimiter::allow(uint32_t address, Clock::time_point now) {
  auto found = buckets_.find(address);
  if (found == buckets_.end()) {
    if (buckets_.size() >= kSources) forgetIdle(now);
    found = buckets_.emplace(address, Bucket{kBurst, now}).first;
  }
  Bucket& bucket = found->second;
  const double seconds = std::chrono::duration<double>(now - bucket.filled).count();
  // For example, an empty bucket gains 0.5 × 16 = 8 tokens after 0.5 s; the sum caps at 32.
  bucket.tokens = std::min(kBurst, bucket.tokens + std::max(0.0, seconds) * kPerSecond);
  bucket.filled = now;
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

void ReplyLimiter::forgetIdle(Clock::time_point now) {
  // After 32 / 16 = 2 s a bucket is full again, so forgetting it changes no answer.
  const auto full = std::chrono::duration<double>(kBurst / kPerSecond);
  std::erase_if(buckets_, [&](const auto& entry) { return now - entry.second.filled >= full; });
  if (buckets_.size() >= kSources) buckets_.clear();
}

}  // namespace qorv
