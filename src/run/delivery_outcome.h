// Turning what became of the request into the exit status and the one line the caller reads, as
// the row of failure_table.h that it matches says them.
#pragma once

#include <cstddef>
#include <string>

#include "browser/browser.h"
#include "request/gateway_settings.h"
#include "run/delivery_rules.h"
#include "run/exit_status.h"
#include "run/failure_table.h"

namespace trelvo {

/// The run's outcome: its exit status and, for a failure, one line for standard error.
struct TDeliveryOutcome {
  TExitStatus Status = TExitStatus::Done;
  std::string Message;  ///< empty on success; never holds the account token or instance id
  /// Whom the failure concerns, so what an outbox does with the notification (delivery_rules.h).
  TFaultScope Scope = TFaultScope::None;
  /// A shared fault that waits until the settings are fixed, not merely for time to pass.
  bool SettingsFix = false;
};

/// How large the request was, for a refusal that says it is too long (HTTP 414 or 431).
struct TRequestSize {
  size_t MessageBytes = 0;  ///< the message as the recipient reads it, in UTF-8
  size_t AddressBytes = 0;  ///< the request address as it is sent, percent-encoded
};

/// The size of the request to `url` (a composed request address).
TRequestSize RequestSizeOf(const std::string& url);

/// Judges a finished (or abandoned) load of a request of `size`.
TDeliveryOutcome JudgeLoad(const browser::TLoadOutcome& load, const TGatewaySettings& settings,
                           const TRequestSize& size = {});

/// What --check says to do about a handshake that ended with `facts`, as its row words it, with
/// `host` the gateway's host; empty when the row leaves that to --check's own steps.
std::string CheckFix(const browser::THttpResult& facts, const std::string& host);

/// `text` with every occurrence of the account token and instance id replaced by "***".
std::string WithoutSecrets(std::string text, const TGatewaySettings& settings);

}  // namespace trelvo
