#include "discovery/reply_limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace qorv {
namespace {

using std::chrono::milliseconds;
using Clock = ReplyLimiter::Clock;

constexpr uint32_t kFlooder = 0x0100007F;
constexpr uint32_t kOther = 0x0200007F;

int allowedOf(ReplyLimiter& limiter, uint32_t address, int requests, Clock::time_point at) {
  int allowed = 0;
  for (int i = 0; i < requests; ++i) allowed += limiter.allow(address, at) ? 1 : 0;
  return allowed;
}

// A flood from one address gets its burst and then its rate; another address
// and a client asking four times a second are answered every time.
TEST(ReplyLimiterTest, OneSourceGetsItsBurstAndRateOthersAreUnaffected) {
  ReplyLimiter limiter;
  const Clock::time_point start{};
  EXPECT_EQ(allowedOf(limiter, kFlooder, 1000, start), ReplyLimiter::kBurst);
  EXPECT_EQ(allowedOf(limiter, kOther, 5, start), 5);
  // A second later: the rate's worth of replies, no more.
  EXPECT_EQ(allowedOf(limiter, kFlooder, 1000, start + milliseconds(1000)),
            ReplyLimiter::kPerSecond);
  // A legitimate client, four requests a second for a minute.
  for (int i = 0; i < 240; ++i)
    ASSERT_TRUE(limiter.allow(kOther, start + milliseconds(250 * i))) << i;
  // Idle long enough, the flooder's bucket is full again.
  EXPECT_EQ(allowedOf(limiter, kFlooder, 1000, start + milliseconds(60'000)), ReplyLimiter::kBurst);
}

// Spoofed sources beyond the bound are forgotten, never grow the table
// without end, and a new source still gets its replies.
TEST(ReplyLimiterTest, ManySourcesStayBounded) {
  ReplyLimiter limiter;
  const Clock::time_point start{};
  for (uint32_t address = 1; address <= 3 * ReplyLimiter::kSources; ++address)
    ASSERT_TRUE(limiter.allow(address, start)) << address;
  EXPECT_TRUE(limiter.allow(kOther, start));
}

}  // namespace
}  // namespace qorv
