// How long the retry loop waits when the gateway says when to come back. Which results are tried
// again at all is the run's failure table (run/failure_table.h), handed to the loop in its
// policy (retry.h).
#pragma once

#include <string>

namespace trelvo::browser {

/// The longest delay RetryAfterSeconds gives: a day, far beyond any deadline.
inline constexpr long kMaxRetryAfterSeconds = 86400;

/// The delay the gateway asked for in a Retry-After value of whole seconds, at most
/// kMaxRetryAfterSeconds (so a huge value ends the retries instead of overflowing); -1 when
/// there is none or it is not in that form.
long RetryAfterSeconds(const std::string& value);

}  // namespace trelvo::browser
