// The retry and queue rules in one place: which results may be tried again at once, which may
// pass by themselves (and so are kept in the outbox), and which HTTP statuses mean "busy".
// The HTTPS clients only report facts (THttpResult); these rules decide what the facts mean.
#pragma once

#include <string>

#include "browser/browser.h"
#include "browser/http_client.h"

namespace trelvo {

/// 429 Too Many Requests and 503 Service Unavailable: the gateway is busy and did not act.
bool IsBusyStatus(long http_status);

/// True when the gateway cannot have acted on the request, so sending it again cannot deliver
/// the notification twice: the connection failed before any byte of the request was written, or
/// the gateway answered with a busy status.
bool IsRetryable(const browser::THttpResult& result);

/// The longest delay RetryAfterSeconds gives: a day, far beyond any deadline.
inline constexpr long kMaxRetryAfterSeconds = 86400;

/// The delay the gateway asked for in a Retry-After value of whole seconds, at most
/// kMaxRetryAfterSeconds (so a huge value ends the retries instead of overflowing); -1 when
/// there is none or it is not in that form.
long RetryAfterSeconds(const std::string& value);

/// True when the failure may pass by itself (not reachable, no answer in time, busy after the
/// retries), so the notification is worth keeping for a later run. A rejected certificate, a
/// refusal, a bad redirect or a connection lost after the request went out are not: they need
/// a person, or the gateway may already have acted.
bool MayPass(const browser::TLoadOutcome& load);

}  // namespace trelvo
