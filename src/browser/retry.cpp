/*
 * Repeats a GET through the given client against one deadline fixed at the start, so attempts and
 * waits share the same time budget. After each result the policy decides whether to go on, then a
 * delay is chosen and checked against the time left before sleeping. Time, sleep and randomness
 * come from the clock, so tests can run the loop without waiting.
 */
#include "browser/retry.h"

#include <algorithm>
#include <random>
#include <thread>

#include "browser/retry_rules.h"

namespace trelvo::browser {

using std::chrono::milliseconds;

THttpResult GetWithRetries(THttpClient& client, const std::string& url, const THttpOptions& options,
                           const TRetryPolicy& policy, const TRetryClock& clock) {
  const auto now = [&] { return clock.Now(); };
  const auto deadline = now() + options.Timeout;
  std::mt19937 generator(std::random_device{}());
  const auto random = [&] {
    return clock.Random ? clock.Random()
                        : std::uniform_real_distribution<double>(0.0, 1.0)(generator);
  };
  const auto sleep = [&](milliseconds delay) {
    if (clock.Sleep) {
      clock.Sleep(delay);
    } else {
      std::this_thread::sleep_for(delay);
    }
  };

  THttpResult result;
  for (int attempt = 0;; ++attempt) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - now());
    THttpOptions attempt_options = options;
    // Never zero or negative, even when the deadline has just passed.
    attempt_options.Timeout = std::max(left, milliseconds(1));
    attempt_options.ConnectTimeout = std::min(options.ConnectTimeout, attempt_options.Timeout);
    result = client.Get(url, attempt_options);
    result.Attempts = attempt + 1;
    if (!policy.Retryable || !policy.Retryable(result) || attempt >= policy.Retries) {
      return result;
    }

    // Exponential backoff with jitter: half to one and a half times the nominal delay.
    const long nominal =
        std::min<long>(policy.MaxDelay.count(), policy.BaseDelay.count() << std::min(attempt, 16));
    // With the default policy the nominal delays run 250, 500, 1000, 2000, then 4000 ms. Jitter
    // comes after the cap, so a wait can reach almost 6000 ms.
    milliseconds delay(static_cast<long>(static_cast<double>(nominal) * (0.5 + random())));
    if (result.Kind == THttpResult::TKind::Answered) {
      // Zero counts as an answer and means no wait; -1 keeps the backoff.
      if (const long asked = RetryAfterSeconds(result.RetryAfter); asked >= 0) {
        delay = milliseconds(asked * 1000);
      }
    }
    // The next attempt must still have time to run inside the deadline.
    const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - now());
    if (delay + milliseconds(100) >= remaining) return result;
    sleep(delay);
  }
}

}  // namespace trelvo::browser
