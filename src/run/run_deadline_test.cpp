/*
 * Checks both calculations with made-up time points, so no result depends on the real clock or on
 * how fast the test runs.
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
  // 15 s of timeout plus the 1000 ms of kRunMargin.
  EXPECT_EQ(usual.Deadline, start + milliseconds(16000));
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
  // The two bounds and the range between them: 60000 ms is cut to the 15 s timeout, 4200 ms passes
  // unchanged, and both 300 ms and -5000 ms are raised to kShortestRequest.
  const TCase cases[] = {
      {"plenty left: the timeout", milliseconds(60000), seconds(15), milliseconds(15000)},
      {"less left than the timeout", milliseconds(4200), seconds(15), milliseconds(4200)},
      {"nearly nothing left", milliseconds(300), seconds(15), milliseconds(1000)},
      {"past the deadline", milliseconds(-5000), seconds(15), milliseconds(1000)},
  };
  // Each deadline is `now` plus Left, so a negative Left puts it before `now`.
  const auto now = std::chrono::steady_clock::time_point{} + seconds(100);
  for (const TCase& c : cases) {
    EXPECT_EQ(RequestTimeout(now, now + c.Left, c.Timeout), c.Expected) << c.Name;
  }
}

}  // namespace
}  // namespace trelvo
