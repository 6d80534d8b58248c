// Which results of a request may be tried again at once: only those the gateway cannot have
// acted on, so that a retry never delivers a notification twice. The HTTPS clients report facts
// (THttpResult); these rules decide what the retry loop does with them.
#pragma once

#include <string>

#include "browser/http_client.h"

namespace trelvo::browser {

/// 429 Too Many Requests and 503 Service Unavailable: the gateway is busy and did not act.
bool IsBusyStatus(long http_status);

/// True when the gateway cannot have acted on the request, so sending it again cannot deliver
/// the notification twice: the connection failed before any byte of the request was written, or
/// the gateway answered with a busy status.
bool IsRetryable(const THttpResult& result);

/// The longest delay RetryAfterSeconds gives: a day, far beyond any deadline.
inline constexpr long kMaxRetryAfterSeconds = 86400;

/// The delay the gateway asked for in a Retry-After value of whole seconds, at most
/// kMaxRetryAfterSeconds (so a huge value ends the retries instead of overflowing); -1 when
/// there is none or it is not in that form.
long RetryAfterSeconds(const std::string& value);

}  // namespace trelvo::browser
