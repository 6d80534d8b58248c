// The queue rule: which failures may pass by themselves, so that a notification is worth keeping
// in the outbox for a later run. What is retried at once is the retry loop's rule
// (browser/retry_rules.h).
#pragma once

#include "browser/browser.h"

namespace trelvo {

/// True when the failure may pass by itself (not reachable, no answer in time, busy after the
/// retries), so the notification is worth keeping for a later run. A rejected certificate, a
/// refusal, a bad redirect or a connection lost after the request went out are not: they need
/// a person, or the gateway may already have acted.
bool MayPass(const browser::TLoadOutcome& load);

}  // namespace trelvo
