// The queue rule, as mail queues have it: a fault that every notification would meet (the
// settings, the gateway, the way to it) defers, and only a refusal of one notification's own
// content sets that one aside; a request that went out without an answer may have arrived. These
// read the rows of failure_table.h, which also say what is retried at once.
#pragma once

#include "browser/browser.h"
#include "run/failure_table.h"

namespace trelvo {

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
