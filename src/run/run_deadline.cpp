/*
 * Fixes the run's deadline once from the request timeout, then cuts each request's timeout to what
 * is left of it.
 */
#include "run/run_deadline.h"

#include <algorithm>

namespace trelvo {

TRunTimes RunTimes(std::chrono::steady_clock::time_point start, std::chrono::seconds timeout) {
  return {start + timeout + kRunMargin,
          std::min(kLeastRequestTime, std::chrono::milliseconds(timeout))};
}

std::chrono::milliseconds RequestTimeout(std::chrono::steady_clock::time_point now,
                                         std::chrono::steady_clock::time_point deadline,
                                         std::chrono::seconds timeout) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
  // std::clamp needs its low bound no higher than its high one, so `timeout` must be at least one
  // second. Past the deadline `left` is negative and the low bound wins.
  return std::clamp(left, kShortestRequest, std::chrono::milliseconds(timeout));
}

}  // namespace trelvo
