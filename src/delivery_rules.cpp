#include "delivery_rules.h"

#include <algorithm>
#include <charconv>

namespace trelvo {

using TKind = browser::THttpResult::TKind;

bool IsBusyStatus(long http_status) { return http_status == 429 || http_status == 503; }

bool IsRetryable(const browser::THttpResult& result) {
  if (result.Kind == TKind::NotConnected) return !result.RequestSent;
  return result.Kind == TKind::Answered && IsBusyStatus(result.Status);
}

long RetryAfterSeconds(const std::string& value) {
  long seconds = -1;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec == std::errc::result_out_of_range && end == value.data() + value.size() &&
      value.front() != '-') {
    return kMaxRetryAfterSeconds;
  }
  if (ec != std::errc() || end != value.data() + value.size() || seconds < 0) return -1;
  // Beyond any deadline; held to a day so that it stays a number of milliseconds.
  return std::min(seconds, kMaxRetryAfterSeconds);
}

bool MayPass(const browser::TLoadOutcome& load) {
  if (!load.Loaded) return false;
  if (!load.Finished) return true;
  switch (load.Result.Kind) {
    case TKind::Answered:
      return IsBusyStatus(load.Result.Status);
    case TKind::NotConnected:
    case TKind::TimedOut:
      return true;
    case TKind::ProxyRefused:
      // A proxy that could not reach the gateway (5xx) may pass; one that forbids it will not.
      return load.Result.Status >= 500;
    case TKind::TlsFailed:
    case TKind::ConnectionLost:
    case TKind::BadRedirect:
    case TKind::Failed:
      return false;
  }
  return false;
}

}  // namespace trelvo
