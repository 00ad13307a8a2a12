// The reservation by heartbeats on its own, with a short timeout: what reserves
// and renews it, what frees it, what is published and when, and its stop.

#include "server/reservation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"

namespace qorv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeout = std::chrono::seconds(1);
constexpr auto kWatchPeriod = std::chrono::milliseconds(10);
// Far beyond any timeout under test: a wait that needs it has failed.
constexpr auto kPatience = std::chrono::seconds(10);

// What the reservation published, in order, with a wait for the next one.
class Publications {
 public:
  Reservation::Publish sink() {
    return [this](bool free) {
      std::lock_guard lock(mutex_);
      states_.push_back(free);
      changed_.notify_all();
    };
  }
  std::vector<bool> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }
  // True once `count` publications have come.
  bool waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return states_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> states_;  // guarded by mutex_
};

TEST(ReservationTest, HeartbeatReservesUntilMoreThanTheTimeoutOfSilence) {
  Publications published;
  Reservation reservation("[Cam port 1]", published.sink(), kTimeout, kWatchPeriod);
  reservation.start();
  EXPECT_TRUE(reservation.isFree());

  ::testing::internal::CaptureStdout();
  const Clock::time_point reserved = Clock::now();
  reservation.heartbeat();
  EXPECT_FALSE(reservation.isFree());
  ASSERT_TRUE(published.waitFor(3));
  const auto silence = Clock::now() - reserved;
  console::drain(kPatience);
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(reservation.isFree());
  EXPECT_THAT(published.states(), ElementsAre(true, false, true));
  EXPECT_GT(silence, kTimeout);
  EXPECT_THAT(out, HasSubstr("[Cam port 1] heartbeat timeout - set free\n"));
}

TEST(ReservationTest, EveryHeartbeatRenewsTheReservation) {
  Publications published;
  Reservation reservation("[Cam port 1]", published.sink(), kTimeout, kWatchPeriod);
  reservation.start();
  // Heartbeats at a fifth of the timeout keep it reserved for longer than the
  // timeout; the waits are real time, as the timeout is.
  Clock::time_point last;
  for (int beat = 0; beat < 7; ++beat) {
    if (beat > 0) std::this_thread::sleep_for(kTimeout / 5);
    last = Clock::now();
    reservation.heartbeat();
  }
  EXPECT_THAT(published.states(),
              ElementsAre(true, false, false, false, false, false, false, false));

  ASSERT_TRUE(published.waitFor(9));
  EXPECT_GT(Clock::now() - last, kTimeout);
  EXPECT_TRUE(published.states().back());
}

TEST(ReservationTest, SetFreeFreesAtOnceAndAHeartbeatReservesAgain) {
  Publications published;
  // Never timed out while the test runs.
  Reservation reservation("[Cam port 1]", published.sink(), std::chrono::hours(1), kWatchPeriod);
  reservation.start();
  reservation.heartbeat();
  reservation.setFree();
  EXPECT_TRUE(reservation.isFree());
  reservation.heartbeat();
  EXPECT_FALSE(reservation.isFree());
  EXPECT_THAT(published.states(), ElementsAre(true, false, true, false));
}

TEST(ReservationTest, StopEndsTheWatchAtOnceAndOnlyOnce) {
  Publications published;
  Reservation idle("[Cam port 1]", published.sink());
  EXPECT_FALSE(idle.stop());
  EXPECT_TRUE(published.states().empty());

  // A watch period far longer than the test: stop must not wait for it.
  Reservation reservation("[Cam port 1]", published.sink(), kTimeout, std::chrono::hours(1));
  reservation.start();
  reservation.heartbeat();
  const Clock::time_point stopping = Clock::now();
  EXPECT_TRUE(reservation.stop());
  EXPECT_LT(Clock::now() - stopping, kPatience);
  EXPECT_FALSE(reservation.stop());
  EXPECT_FALSE(reservation.isFree());
}

}  // namespace
}  // namespace qorv
