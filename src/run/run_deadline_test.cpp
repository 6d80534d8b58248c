/*
 * Checks the two time calculations of a run against exact values: the end and least request time
 * of the whole run, then the share one request gets. No clock is read, as each time point is a
 * fixed 100 seconds past the steady clock's epoch. The results therefore don't depend on when or
 * how fast the tests run.
 */
#include "run/run_deadline.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RunTimes, TheRunEndsOneSecondAfterTheRequestTimeout) {
  const auto start = std::chrono::steady_clock::time_point{} + seconds(100);
  const TRunTimes usual = RunTimes(start, seconds(15));
  EXPECT_EQ(usual.Deadline, start + milliseconds(16000));
  // The least request time is capped by the timeout: 15 s leaves it at 2000 ms, 1 s lowers it to
  // 1000 ms.
  EXPECT_EQ(usual.LeastRequestTime, milliseconds(2000));
  // A timeout shorter than the least time a request needs lets one request start still.
  EXPECT_EQ(RunTimes(start, seconds(1)).LeastRequestTime, milliseconds(1000));
}

TEST(RequestTimeout, WhatIsLeftOfTheRunBetweenOneSecondAndTheTimeout) {
  struct TCase {
    const char* Name;
    milliseconds Left;
    seconds Timeout;
    milliseconds Expected;
  };
  const TCase cases[] = {
      {.Name = "plenty left: the timeout",
       .Left = milliseconds(60000),
       .Timeout = seconds(15),
       .Expected = milliseconds(15000)},
      {.Name = "less left than the timeout",
       .Left = milliseconds(4200),
       .Timeout = seconds(15),
       .Expected = milliseconds(4200)},
      {.Name = "nearly nothing left",
       .Left = milliseconds(300),
       .Timeout = seconds(15),
       .Expected = milliseconds(1000)},
      {.Name = "past the deadline",
       .Left = milliseconds(-5000),
       .Timeout = seconds(15),
       .Expected = milliseconds(1000)},
  };
  const auto now = std::chrono::steady_clock::time_point{} + seconds(100);
  for (const TCase& c : cases) {
    // A negative Left puts the deadline before now: -5000 ms still has to give the 1000 ms floor.
    EXPECT_EQ(RequestTimeout(now, now + c.Left, c.Timeout), c.Expected) << c.Name;
  }
}

}  // namespace
}  // namespace trelvo
