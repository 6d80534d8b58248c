/*
 * Drives the throttle with made-up times instead of the real clock, so waits of minutes are tested
 * without sleeping. The tests cover one peer's doubling wait, forgetting, eviction from a full
 * table and the count shared by all peers. Since that shared count also affects each peer's wait,
 * tests about a single peer must stay within its free failures or raise the limit.
 */
#include "gateway/login_throttle.h"

#include <gtest/gtest.h>

namespace trelvo::gateway {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using TClock = TLoginThrottle::TClock;

// The 5 free failures and 9 further ones make 14 in total, below the 20 free ones of the shared
// count, so the waits seen are the peer's own.
TEST(LoginThrottleTest, FreeFailuresThenAWaitThatDoublesUpToTheLongest) {
  TLoginThrottle throttle;
  TClock::time_point now{};
  for (int i = 0; i < TLoginThrottle::kFreeFailures; ++i) {
    EXPECT_EQ(throttle.WaitFor("10.0.0.1", now), seconds(0)) << "failure " << i;
    throttle.Failed("10.0.0.1", now);
  }
  EXPECT_EQ(throttle.WaitFor("10.0.0.1", now), seconds(0));
  // Each failure beyond the free ones comes after the wait the previous one set.
  for (const long expected : {1, 2, 4, 8, 16, 32, 60, 60, 60}) {
    throttle.Failed("10.0.0.1", now);
    EXPECT_EQ(throttle.WaitFor("10.0.0.1", now), seconds(expected));
    EXPECT_EQ(throttle.WaitFor("10.0.0.1", now + seconds(expected) - std::chrono::milliseconds(1)),
              seconds(1))
        << "the wait is rounded up";
    now += seconds(expected);
    EXPECT_EQ(throttle.WaitFor("10.0.0.1", now), seconds(0));
  }
  // Asked at the clock's starting point, where a wait set by mistake for this peer would still be
  // running.
  EXPECT_EQ(throttle.WaitFor("10.0.0.2", TClock::time_point{}), seconds(0))
      << "another peer is not held";
}

TEST(LoginThrottleTest, ARightPasswordOrAQuietSpellForgetsTheFailures) {
  TLoginThrottle throttle;
  const TClock::time_point start{};
  auto fail_until_held = [&](const std::string& peer, TClock::time_point now) {
    // The `<=` makes one failure more than the free ones, hence the first wait of 1 second.
    for (int i = 0; i <= TLoginThrottle::kFreeFailures; ++i) throttle.Failed(peer, now);
    return throttle.WaitFor(peer, now);
  };
  ASSERT_EQ(fail_until_held("a", start), seconds(1));
  throttle.Succeeded("a");
  EXPECT_EQ(throttle.WaitFor("a", start), seconds(0));
  throttle.Failed("a", start);
  // Had the earlier 6 failures been kept, this would be the 7th and set a wait of 2 seconds.
  EXPECT_EQ(throttle.WaitFor("a", start), seconds(0)) << "counting starts again";

  ASSERT_EQ(fail_until_held("b", start), seconds(1));
  // Forgetting needs strictly more than kMemory since the last failure, so the extra minute puts
  // the time clearly past it.
  const TClock::time_point later = start + TLoginThrottle::kMemory + minutes(1);
  throttle.Failed("b", later);
  EXPECT_EQ(throttle.WaitFor("b", later), seconds(0)) << "old failures are forgotten";
}

TEST(LoginThrottleTest, ManyPeersForgetTheOldestFirst) {
  TLoginThrottle throttle(1 << 30);  // the count over all peers out of the way
  TClock::time_point now{};
  for (int i = 0; i <= TLoginThrottle::kFreeFailures; ++i) throttle.Failed("first", now);
  ASSERT_GT(throttle.WaitFor("first", now), seconds(0));
  // With "first" already in the table, 4095 of these peers fill it and the last one forces an
  // eviction.
  for (size_t i = 0; i < TLoginThrottle::kMaxPeers; ++i) {
    // Distinct times leave no tie for the oldest failure, which is that of "first".
    now += std::chrono::milliseconds(1);
    throttle.Failed("peer-" + std::to_string(i), now);
  }
  // The question is put at the starting time, when the 1-second wait of "first" would still hold.
  // At `now`, about 4 seconds later, it would have run out anyway and shown nothing.
  EXPECT_EQ(throttle.WaitFor("first", TClock::time_point{}), seconds(0));
}

TEST(LoginThrottleTest, GuessesSpreadOverManyPeersHoldEveryPeer) {
  TLoginThrottle throttle;
  TClock::time_point now{};
  // Fewer than the free failures each, from enough peers to pass the count over all of them.
  int peer = 0;
  for (int i = 0; i < TLoginThrottle::kGlobalFreeFailures; ++i) {
    EXPECT_EQ(throttle.WaitFor("10.0.0." + std::to_string(peer), now), seconds(0)) << i;
    throttle.Failed("10.0.0." + std::to_string(peer), now);
    // Moves on after 4 failures (i = 3, 7, 11, ...), so 5 peers share the 20 and none uses up its
    // own 5 free ones.
    if (i % (TLoginThrottle::kFreeFailures - 1) == TLoginThrottle::kFreeFailures - 2) ++peer;
  }
  EXPECT_EQ(throttle.WaitFor("10.0.0.200", now), seconds(0));
  for (const long expected : {1, 2, 4}) {
    // A fresh address each time has a single failure of its own, so the wait can only come from
    // the shared count, now at 21, 22 and 23.
    throttle.Failed("10.0.0." + std::to_string(++peer), now);
    EXPECT_EQ(throttle.WaitFor("10.0.0.201", now), seconds(expected)) << "a peer never seen";
    now += seconds(expected);
  }
  throttle.Succeeded("10.0.0.201");
  throttle.Failed("10.0.0.202", now);
  // The 24th failure is 4 beyond the 20 free ones, giving 1 << 3 = 8 seconds.
  EXPECT_EQ(throttle.WaitFor("10.0.0.201", now), seconds(8))
      << "one right password does not forget the guesses of everyone";
  EXPECT_EQ(throttle.WaitFor("10.0.0.201", now + TLoginThrottle::kMemory + minutes(1)), seconds(0));
}

}  // namespace
}  // namespace trelvo::gateway
