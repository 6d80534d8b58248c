/*
 * Copies loaded settings into the two structures the HTTP client works from, the request options
 * and the retry policy; nothing is checked or kept here.
 */
#include "run/http_settings.h"

#include "run/failure_table.h"

#ifndef TRELVO_VERSION
#define TRELVO_VERSION "0.0.0"
#endif

namespace trelvo {

browser::THttpOptions HttpOptionsFor(const TSettings& settings) {
  browser::THttpOptions options;
  options.CaFile = settings.CaFile;
  options.Proxy = settings.Proxy;
  options.ProxyUser = settings.ProxyUser;
  options.ProxyPassword = settings.ProxyPassword;
  options.Timeout = std::chrono::seconds(settings.TimeoutSeconds);
  // Adjacent literals join at compile time, so a build that defines no version sends
  // "Trelvo/0.0.0".
  options.UserAgent = "Trelvo/" TRELVO_VERSION;
  return options;
}

browser::TRetryPolicy RetryPolicyFor(const TSettings& settings) {
  browser::TRetryPolicy policy;
  policy.Retries = settings.Retries;
  policy.Retryable = RetriedAtOnce;
  return policy;
}

}  // namespace trelvo
