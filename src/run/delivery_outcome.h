// Turning what became of the request into the exit status and the one line the caller reads.
#pragma once

#include <cstddef>
#include <string>

#include "browser/browser.h"
#include "request/gateway_settings.h"
#include "run/delivery_rules.h"
#include "run/exit_status.h"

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

/// What a proxy's answer to the CONNECT asks of the user, said alike by a send's line and by
/// --check: credentials (407, or 401 as some proxies answer), or, for a proxy that could not reach
/// the gateway (5xx) and so refused nothing, the gateway's own fix.
bool ProxyAsksForCredentials(long proxy_status);
bool ProxyCouldNotReachGateway(long proxy_status);
inline constexpr const char* kProxyCredentialsFix =
    "give its user and password in the proxy setting (http://user:password@host:port), or "
    "correct them there";
inline constexpr const char* kGatewayNotReachedFix =
    "check that the gateway runs and that base_address names it";

/// What to do about a certificate the HTTPS client refused, from the problem it named; empty
/// when it named none that has a fix of its own (an authority that is not trusted).
std::string CertificateFix(browser::TCertificateProblem problem);

/// `text` with every occurrence of the account token and instance id replaced by "***".
std::string WithoutSecrets(std::string text, const TGatewaySettings& settings);

}  // namespace trelvo
