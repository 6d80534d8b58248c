#include "run/delivery_outcome.h"

#include "browser/retry_rules.h"
#include "run/delivery_rules.h"

namespace trelvo {

namespace {

std::string StatusHint(long status) {
  if (status == 401 || status == 403) return "; check account_token and instance_id";
  if (status == 404 || status == 405 || status == 410) return "; check base_address";
  if (browser::IsBusyStatus(status)) return "; the gateway is busy, try again later";
  if (status == 408 || status >= 500) return "; the gateway failed, try again later";
  return "";
}

}  // namespace

std::string WithoutSecrets(std::string text, const TGatewaySettings& settings) {
  for (const std::string* secret : {&settings.AccountToken, &settings.InstanceId}) {
    if (secret->empty()) continue;
    for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 3)) {
      text.replace(at, secret->size(), "***");
    }
  }
  return text;
}

TDeliveryOutcome JudgeLoad(const browser::TLoadOutcome& load, const TGatewaySettings& settings) {
  using TKind = browser::THttpResult::TKind;
  const browser::THttpResult& result = load.Result;
  TDeliveryOutcome outcome;
  if (!load.Loaded) {
    outcome.Scope = TFaultScope::Shared;
    outcome.Status = TExitStatus::RuntimeFailed;
    outcome.Message = "not sent: the browser was not ready to load the address";
    return outcome;
  }
  outcome.Scope = ScopeOf(load);
  outcome.SettingsFix = NeedsSettingsFix(load);
  if (!load.Finished) {
    outcome.Status = TExitStatus::TimedOut;
    outcome.Message =
        "not confirmed: no answer from the gateway within the deadline; the "
        "notification may or may not have gone out";
    return outcome;
  }
  const std::string detail = result.Error.empty() ? "" : " (" + result.Error + ")";
  switch (result.Kind) {
    case TKind::Answered:
      if (result.Status >= 200 && result.Status < 300) return outcome;
      // Busy is "try later"; every other refusal needs a person (token, address, gateway).
      outcome.Status =
          browser::IsBusyStatus(result.Status) ? TExitStatus::Busy : TExitStatus::Refused;
      outcome.Message = "not sent: the gateway refused the notification (HTTP " +
                        std::to_string(result.Status) + ")" + StatusHint(result.Status);
      break;
    case TKind::NotConnected:
      outcome.Status = TExitStatus::NotReachable;
      outcome.Message = "not sent: the gateway is not reachable" + detail +
                        "; check base_address and the network";
      break;
    case TKind::TlsFailed: {
      outcome.Status = TExitStatus::NotReachable;
      // The platform's own advice: ca_file is no remedy on Windows.
      const std::string advice = browser::CertificateAdvice();
      outcome.Message = "not sent: the TLS connection to the gateway failed" + detail +
                        (advice.empty() ? "" : "; " + advice);
      break;
    }
    case TKind::TimedOut:
      outcome.Status = result.RequestSent ? TExitStatus::TimedOut : TExitStatus::NotReachable;
      outcome.Message = result.RequestSent
                            ? "not confirmed: no answer from the gateway within the deadline" +
                                  detail + "; the notification may or may not have gone out"
                            : "not sent: connecting to the gateway timed out" + detail;
      break;
    case TKind::ConnectionLost:
      // The request went out: the gateway may have acted, so this is "not confirmed", never
      // "not reachable", which a caller may take as safe to send again.
      outcome.Status = TExitStatus::TimedOut;
      outcome.Message =
          "not confirmed: the connection to the gateway broke after the request "
          "was sent" +
          detail + "; the notification may or may not have gone out";
      break;
    case TKind::BadRedirect:
      outcome.Status = TExitStatus::Refused;
      outcome.Message =
          "not sent: the gateway redirected the request to a non-https address "
          "or too many times" +
          detail + "; check base_address";
      break;
    case TKind::ProxyRefused:
      // Said as the proxy's, so that nobody goes looking at the token or the gateway.
      outcome.Status = TExitStatus::NotReachable;
      outcome.Message =
          "not sent: the HTTPS proxy refused to connect to the gateway (proxy answered HTTP " +
          std::to_string(result.Status) +
          "); check the proxy settings (https_proxy, all_proxy, no_proxy) or ask "
          "the proxy's administrator to allow the gateway";
      break;
    case TKind::Failed:
      outcome.Status = TExitStatus::NotReachable;
      outcome.Message = "not sent: the request failed" + detail;
      break;
  }
  outcome.Message = WithoutSecrets(outcome.Message, settings);
  return outcome;
}

}  // namespace trelvo
