/*
 * Turns what the browser reported about one request into an exit status, a fault scope and a
 * message telling the user what happened and what to do. JudgeLoad first settles loads that never
 * started or never finished, then branches on the kind of result and adds advice from the helpers.
 * The wording separates "not sent" from "not confirmed", where the notification may have gone out.
 * Messages built from the result are masked for the account token and instance id before they are
 * returned.
 */
#include "run/delivery_outcome.h"

#include "browser/retry_rules.h"
#include "request/request_url.h"
#include "run/delivery_rules.h"

namespace trelvo {

namespace {

// Returns a tail that starts with "; " so it can be appended directly to the refusal message, or
// an empty string when there is no advice for the status. The sizes are used only for 414 and 431.
std::string StatusHint(long status, const TRequestSize& size) {
  if (status == 401 || status == 403) return "; check account_token and instance_id";
  // URI Too Long, Request Header Fields Too Large: the message makes the address too long.
  if (status == 414 || status == 431) {
    return "; the message is too long for the gateway (" + std::to_string(size.MessageBytes) +
           " bytes of text, " + std::to_string(size.AddressBytes) +
           " bytes in the request address): shorten the headlines, module, task or status";
  }
  if (status == 404 || status == 405 || status == 410) return "; check base_address";
  // Tested before the range below, so a status of 500 or more that counts as busy gets the busy
  // hint and not the failure one.
  if (browser::IsBusyStatus(status)) return "; the gateway is busy, try again later";
  if (status == 408 || status >= 500) return "; the gateway failed, try again later";
  return "";
}

}  // namespace

// An empty result means there is no specific remedy, and JudgeLoad then falls back to the
// platform's general advice.
std::string CertificateFix(browser::TCertificateProblem problem) {
  using TProblem = browser::TCertificateProblem;
  switch (problem) {
    case TProblem::Expired:
      return "the gateway's certificate has expired: renew it";
    case TProblem::NotYetValid:
      return "the gateway's certificate is not valid yet: check the clocks of this machine and "
             "the gateway, or the certificate's start date";
    case TProblem::OutOfDate:
      return "the gateway's certificate has expired or is not valid yet: check this machine's "
             "date and time, or renew the certificate";
    case TProblem::WrongHost:
      return "base_address must name a host the certificate is for";
    case TProblem::CaFileUnreadable:
      return "ca_file cannot be read as PEM certificates: name a PEM file of the authority that "
             "issued the gateway's certificate, which the user that runs trelvo may read";
    // Listed by name instead of under a default, so that a compiler can warn when a new problem is
    // added to the enum without a decision here.
    case TProblem::None:
    case TProblem::Untrusted:
    case TProblem::Other:
      break;
  }
  return {};
}

// Works on its own copy of the text and replaces each occurrence, not just the first.
std::string WithoutSecrets(std::string text, const TGatewaySettings& settings) {
  for (const std::string* secret : {&settings.AccountToken, &settings.InstanceId}) {
    // An empty string is found at every position, so without this check the loop would insert
    // asterisks without end.
    if (secret->empty()) continue;
    // The search resumes after the three asterisks just written. With the secret "abc" in "x abc
    // y", the match is at 2 and the search goes on from 5. A secret that is itself made of
    // asterisks therefore can't match its own replacement forever.
    for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 3)) {
      text.replace(at, secret->size(), "***");
    }
  }
  return text;
}

// 407 is the standard proxy status for this; 401 is accepted as well when it is the proxy that
// answered.
bool ProxyAsksForCredentials(long proxy_status) {
  return proxy_status == 407 || proxy_status == 401;
}

bool ProxyCouldNotReachGateway(long proxy_status) { return proxy_status >= 500; }

// The first number is the size of the decoded message text, the second that of the address in its
// wire form. Both are in bytes, and StatusHint shows them side by side.
TRequestSize RequestSizeOf(const std::string& url) {
  return {DecodedMessage(url).size(), WireForm(url).size()};
}

// The order of the checks matters: result is meaningful only once the load has started and
// finished, so those two cases return before the switch. The early returns also skip the masking
// at the end, which holds only while their messages are fixed text. A new early return that
// includes result.Error would need masking itself.
TDeliveryOutcome JudgeLoad(const browser::TLoadOutcome& load, const TGatewaySettings& settings,
                           const TRequestSize& size) {
  using TKind = browser::THttpResult::TKind;
  const browser::THttpResult& result = load.Result;
  TDeliveryOutcome outcome;
  if (!load.Loaded) {
    // Set by hand because this return comes before ScopeOf is asked; a browser that isn't ready
    // says nothing about the particular notification.
    outcome.Scope = TFaultScope::Shared;
    outcome.Status = TExitStatus::RuntimeFailed;
    outcome.Message = "not sent: the browser was not ready to load the address";
    return outcome;
  }
  // Filled in before the remaining checks, so an unfinished load carries its scope and settings
  // flag too.
  outcome.Scope = ScopeOf(load);
  outcome.SettingsFix = NeedsSettingsFix(load);
  if (!load.Finished) {
    outcome.Status = TExitStatus::TimedOut;
    outcome.Message =
        "not confirmed: no answer from the gateway within the deadline; the "
        "notification may or may not have gone out";
    return outcome;
  }
  // Carries its own leading space and brackets, so the messages below read correctly whether or
  // not the client gave an error text.
  const std::string detail = result.Error.empty() ? "" : " (" + result.Error + ")";
  switch (result.Kind) {
    case TKind::Answered:
      // Success returns with Status and Message as the outcome was constructed. Any other answer,
      // a 3xx included, goes on as a refusal: 401 gives "(HTTP 401); check account_token and
      // instance_id".
      if (result.Status >= 200 && result.Status < 300) return outcome;
      // Busy is "try later"; every other refusal needs a person (token, address, gateway).
      outcome.Status =
          browser::IsBusyStatus(result.Status) ? TExitStatus::Busy : TExitStatus::Refused;
      outcome.Message = "not sent: the gateway refused the notification (HTTP " +
                        std::to_string(result.Status) + ")" + StatusHint(result.Status, size);
      break;
    case TKind::NotConnected:
      outcome.Status = TExitStatus::NotReachable;
      // Through a proxy, what could not be reached is the proxy (or the gateway behind it).
      outcome.Message = result.ThroughProxy
                            ? "not sent: the gateway is not reachable through the proxy" + detail +
                                  "; check that the proxy runs and lets this machine in, and the "
                                  "proxy setting (or https_proxy, all_proxy, no_proxy)"
                            : "not sent: the gateway is not reachable" + detail +
                                  "; check base_address and the network";
      break;
    case TKind::TlsFailed: {
      outcome.Status = TExitStatus::NotReachable;
      // What was wrong with the certificate, when the client said; else the platform's own
      // advice (ca_file is no remedy on Windows).
      const std::string fix = CertificateFix(result.Certificate);
      const std::string advice = fix.empty() ? browser::CertificateAdvice() : fix;
      outcome.Message = "not sent: the TLS connection to the gateway failed" + detail +
                        (advice.empty() ? "" : "; " + advice);
      break;
    }
    case TKind::TimedOut:
      // RequestSent decides between the two meanings of a timeout: before sending, nothing can
      // have gone out; after it, the gateway may have acted although no answer came.
      outcome.Status = result.RequestSent ? TExitStatus::TimedOut : TExitStatus::NotReachable;
      if (result.RequestSent) {
        outcome.Message = "not confirmed: no answer from the gateway within the deadline" + detail +
                          "; the notification may or may not have gone out";
      } else if (result.ThroughProxy) {
        // A proxy that took the connection and never answered its CONNECT.
        outcome.Message = "not sent: connecting to the gateway through the proxy timed out" +
                          detail +
                          "; check that the proxy runs and lets this machine in, and the proxy "
                          "setting (or https_proxy, all_proxy, no_proxy)";
      } else {
        outcome.Message = "not sent: connecting to the gateway timed out" + detail +
                          "; check base_address and the network";
      }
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
    case TKind::ProxyRefused: {
      // Said as the proxy's, so that nobody goes looking at the token; a proxy that could not
      // reach the gateway (5xx) refused nothing, and the fix is the gateway's.
      const std::string answered = " (proxy answered HTTP " + std::to_string(result.Status) + ")";
      outcome.Status = TExitStatus::NotReachable;
      // Checked first, which leaves the other branch with real refusals. A 502 is reported as a
      // gateway the proxy could not reach, a 407 as a request for credentials, and a 403 as a
      // matter of proxy settings or permission.
      if (ProxyCouldNotReachGateway(result.Status)) {
        outcome.Message = "not sent: the HTTPS proxy could not reach the gateway" + answered +
                          "; " + kGatewayNotReachedFix;
      } else {
        outcome.Message =
            "not sent: the HTTPS proxy refused to connect to the gateway" + answered +
            (ProxyAsksForCredentials(result.Status)
                 ? std::string(": it asks for credentials; ") + kProxyCredentialsFix
                 : std::string("; check the proxy settings (https_proxy, all_proxy, no_proxy) or "
                               "ask the proxy's administrator to allow the gateway"));
      }
      break;
    }
    case TKind::Failed:
      outcome.Status = TExitStatus::NotReachable;
      outcome.Message = "not sent: the request failed" + detail;
      break;
  }
  // Done once on the finished message, so each kind that breaks out of the switch is covered,
  // including the error text the client supplied. A kind that returns from inside the switch
  // bypasses it.
  outcome.Message = WithoutSecrets(outcome.Message, settings);
  return outcome;
}

}  // namespace trelvo
