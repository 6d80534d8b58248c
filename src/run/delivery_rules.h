// The queue rule, as mail queues have it: a fault that every notification would meet (the
// settings, the gateway, the way to it) defers, and only a refusal of one notification's own
// content sets that one aside; a request that went out without an answer may have arrived. What
// is retried at once is the retry loop's rule (browser/retry_rules.h).
#pragma once

#include "browser/browser.h"

namespace trelvo {

/// Whom a failed delivery concerns, which decides what the outbox does with the entry.
enum class TFaultScope {
  None,         ///< nothing failed: delivered
  Shared,       ///< every entry would meet it (settings, gateway, network): all of them wait
  Unconfirmed,  ///< the request went out and no answer confirmed or refused it: it may have arrived
  Content,      ///< the gateway refused this notification's own content: only this one fails
};

/// The gateway's answers that refuse one notification's own content (400, 413, 414, 422, 431);
/// every other refusal (401, 403, 404, 405, 408, 410, 429, 5xx, ...) would meet any notification.
bool IsContentRefusal(long http_status);

/// Whom the result of a load concerns. A load that never reached a browser, or any failure
/// before the request went out, is Shared; a timeout, a lost connection or a broken answer
/// after it went out, and a wait that ended with it in flight, are Unconfirmed.
TFaultScope ScopeOf(const browser::TLoadOutcome& load);

/// True for a shared fault that only a change of the settings (or of the gateway's address,
/// certificate or proxy) can mend, not time: 401, 403, 404, 405, 410, a refused redirect, a
/// refused certificate, a proxy that forbids the tunnel.
bool NeedsSettingsFix(const browser::TLoadOutcome& load);

}  // namespace trelvo
