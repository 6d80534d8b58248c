// The run's time: one deadline for the whole run, a flush of many entries included, and each
// request's share of what is left of it.
#pragma once

#include <chrono>

namespace trelvo {

/// How long the browser may take to come into being after it was asked for.
constexpr std::chrono::milliseconds kBrowserReadyBound{3000};
/// How long a load is waited for beyond its request's own deadline, which the HTTPS client
/// enforces.
constexpr std::chrono::milliseconds kAnswerMargin{2000};
/// The whole run may take the request timeout and this much more (the browser's start).
constexpr std::chrono::milliseconds kRunMargin{1000};
/// What must be left of the deadline to start one more request, at most the request timeout.
constexpr std::chrono::milliseconds kLeastRequestTime{2000};
/// The shortest deadline a request is given, even when the run's is nearer.
constexpr std::chrono::milliseconds kShortestRequest{1000};

struct TRunTimes {
  std::chrono::steady_clock::time_point Deadline;
  std::chrono::milliseconds LeastRequestTime{kLeastRequestTime};
};

/// The times of a run that starts at `start` with the request timeout `timeout`.
TRunTimes RunTimes(std::chrono::steady_clock::time_point start, std::chrono::seconds timeout);

/// The deadline of a request, retries included, that starts at `now`: what is left until the
/// run's `deadline`, at least kShortestRequest and at most `timeout`.
std::chrono::milliseconds RequestTimeout(std::chrono::steady_clock::time_point now,
                                         std::chrono::steady_clock::time_point deadline,
                                         std::chrono::seconds timeout);

}  // namespace trelvo
