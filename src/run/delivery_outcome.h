// Turning what became of the request into the exit status and the one line the caller reads.
#pragma once

#include <string>

#include "browser/browser.h"
#include "request/gateway_settings.h"
#include "run/exit_status.h"

namespace trelvo {

/// The run's outcome: its exit status and, for a failure, one line for standard error.
struct TDeliveryOutcome {
  TExitStatus Status = TExitStatus::Done;
  std::string Message;  ///< empty on success; never holds the account token or instance id
  /// The failure may pass by itself, so the notification is worth keeping for a later run;
  /// decided by MayPass in delivery_rules.h.
  bool MayPass = false;
};

/// Judges a finished (or abandoned) load.
TDeliveryOutcome JudgeLoad(const browser::TLoadOutcome& load, const TGatewaySettings& settings);

/// `text` with every occurrence of the account token and instance id replaced by "***".
std::string WithoutSecrets(std::string text, const TGatewaySettings& settings);

}  // namespace trelvo
