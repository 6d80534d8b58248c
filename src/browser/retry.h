// Retrying a request only where the gateway cannot have acted on it, so that a notification is
// never sent twice.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "browser/http_client.h"
#include "settings/setting_rows.h"

namespace trelvo::browser {

struct TRetryPolicy {
  int Retries = kDefaultRetries;             ///< attempts after the first
  std::chrono::milliseconds BaseDelay{250};  ///< first backoff, doubled each time
  std::chrono::milliseconds MaxDelay{4000};  ///< cap of one backoff
  /// Which results may be tried again at once: only those the gateway cannot have acted on. The
  /// run hands in its failure table's rule; empty: none is.
  std::function<bool(const THttpResult&)> Retryable;
};

/// The world a retry loop lives in; tests replace it.
struct TRetryClock {
  std::function<std::chrono::steady_clock::time_point()> Now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> Sleep;  ///< default: this thread sleeps
  std::function<double()> Random;                        ///< uniform in [0, 1); default: seeded
};

/// Requests `url`, retrying with exponential backoff and jitter (or the gateway's Retry-After)
/// while the policy calls the result retryable, retries are left and the
/// next attempt fits in the deadline `options.Timeout`, which bounds the whole exchange. The result
/// is the last attempt's, with Attempts set.
THttpResult GetWithRetries(THttpClient& client, const std::string& url, const THttpOptions& options,
                           const TRetryPolicy& policy, const TRetryClock& clock = {});

}  // namespace trelvo::browser
