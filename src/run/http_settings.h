// How the settings shape every request to the gateway, for the run and for --check alike.
#pragma once

#include "browser/http_client.h"
#include "browser/retry.h"
#include "settings/settings.h"

namespace trelvo {

/// The request options the settings give: ca_file, proxy, the request timeout and the user
/// agent. A run shortens Timeout per request to what is left of its deadline (run_deadline.h).
browser::THttpOptions HttpOptionsFor(const TSettings& settings);

/// The retries the settings allow.
browser::TRetryPolicy RetryPolicyFor(const TSettings& settings);

}  // namespace trelvo
