#include "run/failure_table.h"

namespace trelvo {

namespace {

using TKind = browser::THttpResult::TKind;
using TProblem = browser::TCertificateProblem;
using enum TWhether;

// Words said by more than one row.
constexpr const char* kRefusedWords =
    "not sent: the gateway refused the notification (HTTP {status})";
constexpr const char* kNotConfirmedWords =
    "not confirmed: no answer from the gateway within the deadline";
constexpr const char* kMayHaveGoneOut = "the notification may or may not have gone out";
constexpr const char* kNotReachableWords = "not sent: the gateway is not reachable{detail}";
constexpr const char* kNotReachableThroughProxyWords =
    "not sent: the gateway is not reachable through the proxy{detail}";
constexpr const char* kTlsWords = "not sent: the TLS connection to the gateway failed{detail}";
constexpr const char* kConnectionLostWords =
    "not confirmed: the connection to the gateway broke after the request was sent{detail}";
constexpr const char* kNetworkFix = "check base_address and the network";
constexpr const char* kProxyPathFix =
    "check that the proxy runs and lets this machine in, and the proxy setting (or https_proxy, "
    "all_proxy, no_proxy)";

// Matched in order: the first row whose facts hold is the outcome's. Each kind ends with a row
// that takes whatever is left of it.
constexpr TFailureRow kRows[] = {
    {.Name = "not loaded",
     .Stage = TLoadStage::NotLoaded,
     .Status = TExitStatus::RuntimeFailed,
     .Words = "not sent: the browser was not ready to load the address",
     .Fault = "the browser was not ready to load the address"},
    {.Name = "no answer before the wait ended",
     .Stage = TLoadStage::InFlight,
     .Scope = TFaultScope::Unconfirmed,
     .Status = TExitStatus::TimedOut,
     .Words = kNotConfirmedWords,
     .Fix = kMayHaveGoneOut,
     .Fault = "no answer before the run's wait for it ended, the request in flight"},
    {.Name = "delivered",
     .Kind = TKind::Answered,
     .StatusFrom = 200,
     .StatusTo = 299,
     .Scope = TFaultScope::None,
     .Status = TExitStatus::Done,
     .Fault = "2xx"},
    {.Name = "busy",
     .Kind = TKind::Answered,
     .Statuses = {429, 503},
     .RetriedAtOnce = true,
     .Status = TExitStatus::Busy,
     .Words = kRefusedWords,
     .Fix = "the gateway is busy, try again later",
     .Fault = "429, 503 (busy; its `Retry-After` in seconds is honoured)"},
    {.Name = "token refused",
     .Kind = TKind::Answered,
     .Statuses = {401, 403},
     .SettingsFix = true,
     .Status = TExitStatus::Refused,
     .Words = kRefusedWords,
     .Fix = "check account_token and instance_id",
     .Fault = "401, 403 (token or instance id)"},
    {.Name = "address refused",
     .Kind = TKind::Answered,
     .Statuses = {404, 405, 410},
     .SettingsFix = true,
     .Status = TExitStatus::Refused,
     .Words = kRefusedWords,
     .Fix = "check base_address",
     .Fault = "404, 405, 410 (`base_address`)"},
    {.Name = "message too long",
     .Kind = TKind::Answered,
     .Statuses = {414, 431},
     .Scope = TFaultScope::Content,
     .Status = TExitStatus::Refused,
     .Words = kRefusedWords,
     .Fix = "the message is too long for the gateway ({message_bytes} bytes of text, "
            "{address_bytes} bytes in the request address): shorten the headlines, module, task "
            "or status",
     .Fault = "414, 431 (the message is too long for the gateway)"},
    {.Name = "content refused",
     .Kind = TKind::Answered,
     .Statuses = {400, 413, 422},
     .Scope = TFaultScope::Content,
     .Status = TExitStatus::Refused,
     .Words = kRefusedWords,
     .Fault = "400, 413, 422"},
    {.Name = "gateway failed",
     .Kind = TKind::Answered,
     .Statuses = {408},
     .StatusFrom = 500,
     .Status = TExitStatus::Refused,
     .Words = kRefusedWords,
     .Fix = "the gateway failed, try again later",
     .Fault = "408, 500, 502, 504 and every other 5xx"},
    {.Name = "other refusal",
     .Kind = TKind::Answered,
     .Status = TExitStatus::Refused,
     .Words = kRefusedWords,
     .Fault = "any other status (another 4xx, a 3xx not followed)"},
    {.Name = "not reachable through the proxy",
     .Kind = TKind::NotConnected,
     .Sent = No,
     .Proxy = Yes,
     .RetriedAtOnce = true,
     .Words = kNotReachableThroughProxyWords,
     .Fix = kProxyPathFix,
     .Fault = "through a proxy: DNS failure, connection refused or reset before the request"},
    {.Name = "not reachable",
     .Kind = TKind::NotConnected,
     .Sent = No,
     .RetriedAtOnce = true,
     .Words = kNotReachableWords,
     .Fix = kNetworkFix,
     .Fault = "DNS failure, connection refused or reset before the request"},
    {.Name = "reset after the request, through the proxy",
     .Kind = TKind::NotConnected,
     .Proxy = Yes,
     .Words = kNotReachableThroughProxyWords,
     .Fix = kProxyPathFix,
     .Fault = "through a proxy: a reset once a byte of the request was written"},
    {.Name = "reset after the request",
     .Kind = TKind::NotConnected,
     .Words = kNotReachableWords,
     .Fix = kNetworkFix,
     .Fault = "a reset once a byte of the request was written"},
    {.Name = "certificate expired",
     .Kind = TKind::TlsFailed,
     .Certificate = TProblem::Expired,
     .SettingsFix = true,
     .Words = kTlsWords,
     .Fix = "the gateway's certificate has expired: renew it",
     .Check = "{fix}",
     .Fault = "an expired certificate"},
    {.Name = "certificate not valid yet",
     .Kind = TKind::TlsFailed,
     .Certificate = TProblem::NotYetValid,
     .SettingsFix = true,
     .Words = kTlsWords,
     .Fix = "the gateway's certificate is not valid yet: check the clocks of this machine and the "
            "gateway, or the certificate's start date",
     .Check = "{fix}",
     .Fault = "a certificate not valid yet"},
    {.Name = "certificate out of date",
     .Kind = TKind::TlsFailed,
     .Certificate = TProblem::OutOfDate,
     .SettingsFix = true,
     .Words = kTlsWords,
     .Fix = "the gateway's certificate has expired or is not valid yet: check this machine's date "
            "and time, or renew the certificate",
     .Check = "{fix}",
     .Fault = "a certificate expired or not valid yet (WinHTTP does not say which)"},
    {.Name = "certificate for another host",
     .Kind = TKind::TlsFailed,
     .Certificate = TProblem::WrongHost,
     .SettingsFix = true,
     .Words = kTlsWords,
     .Fix = "base_address must name a host the certificate is for",
     .Check = "{fix}",
     .Fault = "a certificate for another host"},
    {.Name = "ca_file unreadable",
     .Kind = TKind::TlsFailed,
     .Certificate = TProblem::CaFileUnreadable,
     .SettingsFix = true,
     .Words = kTlsWords,
     .Fix = "ca_file cannot be read as PEM certificates: name a PEM file of the authority that "
            "issued the gateway's certificate, which the user that runs trelvo may read",
     .Check = "{fix}",
     .Fault = "a `ca_file` that cannot be read as PEM certificates"},
    {.Name = "certificate refused",
     .Kind = TKind::TlsFailed,
     .SettingsFix = true,
     .Words = kTlsWords,
     .Fix = "{certificate advice}",
     .Fault = "an untrusted certificate, or one refused for another reason"},
    {.Name = "no answer in time",
     .Kind = TKind::TimedOut,
     .Sent = Yes,
     .Scope = TFaultScope::Unconfirmed,
     .Status = TExitStatus::TimedOut,
     .Words = "not confirmed: no answer from the gateway within the deadline{detail}",
     .Fix = kMayHaveGoneOut,
     .Fault = "a timeout after the request went out"},
    {.Name = "connecting through the proxy timed out",
     .Kind = TKind::TimedOut,
     .Proxy = Yes,
     .Words = "not sent: connecting to the gateway through the proxy timed out{detail}",
     .Fix = kProxyPathFix,
     .Fault = "through a proxy that never answers its `CONNECT`: a timeout before the request"},
    {.Name = "connecting timed out",
     .Kind = TKind::TimedOut,
     .Words = "not sent: connecting to the gateway timed out{detail}",
     .Fix = kNetworkFix,
     .Fault = "a timeout connecting, before the request"},
    {.Name = "connection lost after the request",
     .Kind = TKind::ConnectionLost,
     .Sent = Yes,
     .Scope = TFaultScope::Unconfirmed,
     .Status = TExitStatus::TimedOut,
     .Words = kConnectionLostWords,
     .Fix = kMayHaveGoneOut,
     .Fault = "a lost connection or a broken answer after the request went out"},
    {.Name = "connection lost",
     .Kind = TKind::ConnectionLost,
     .Status = TExitStatus::TimedOut,
     .Words = kConnectionLostWords,
     .Fix = kMayHaveGoneOut,
     .Fault = "a lost connection that the client saw before any byte of the request went out"},
    {.Name = "bad redirect",
     .Kind = TKind::BadRedirect,
     .SettingsFix = true,
     .Status = TExitStatus::Refused,
     .Words = "not sent: the gateway redirected the request to a non-https address or too many "
              "times{detail}",
     .Fix = "check base_address",
     .Fault = "a redirect to `http://` or more than 5 redirects"},
    // 407, or 401 as some proxies (tinyproxy) answer a CONNECT without the right credentials.
    {.Name = "proxy asks for credentials",
     .Kind = TKind::ProxyRefused,
     .Statuses = {401, 407},
     .SettingsFix = true,
     .Words = "not sent: the HTTPS proxy refused to connect to the gateway (proxy answered HTTP "
              "{status}): it asks for credentials",
     .Fix = "give its user and password in the proxy setting (http://user:password@host:port), or "
            "correct them there",
     .Check = "the proxy asks for credentials: {fix}",
     .Fault = "a proxy that asks for credentials (407, or 401)"},
    // A proxy that could not reach the gateway refused nothing: the fix is the gateway's.
    {.Name = "proxy could not reach the gateway",
     .Kind = TKind::ProxyRefused,
     .StatusFrom = 500,
     .Words = "not sent: the HTTPS proxy could not reach the gateway (proxy answered HTTP "
              "{status})",
     .Fix = "check that the gateway runs and that base_address names it",
     .Check = "the proxy could not reach {host}: {fix}",
     .Fault = "a proxy that cannot reach the gateway (5xx)"},
    // Said as the proxy's, so that nobody goes looking at the token.
    {.Name = "proxy refused the tunnel",
     .Kind = TKind::ProxyRefused,
     .SettingsFix = true,
     .Words = "not sent: the HTTPS proxy refused to connect to the gateway (proxy answered HTTP "
              "{status})",
     .Fix = "check the proxy settings (https_proxy, all_proxy, no_proxy) or ask the proxy's "
            "administrator to allow the gateway",
     .Fault = "a proxy that refuses the tunnel (403, or another status)"},
    {.Name = "failed",
     .Kind = TKind::Failed,
     .Words = "not sent: the request failed{detail}",
     .Fault = "any other failure of the request"},
};

bool Holds(TWhether asked, bool fact) { return asked == Either || (asked == Yes) == fact; }

bool StatusMatches(const TFailureRow& row, long status) {
  bool listed = false;
  for (const long each : row.Statuses) {
    if (each == 0) break;
    if (each == status) return true;
    listed = true;
  }
  if (row.StatusFrom > 0) {
    return status >= row.StatusFrom && (row.StatusTo == 0 || status <= row.StatusTo);
  }
  return !listed;
}

bool Matches(const TFailureRow& row, TLoadStage stage, const browser::THttpResult& result) {
  if (row.Stage != stage) return false;
  if (stage != TLoadStage::Finished) return true;
  return row.Kind == result.Kind && StatusMatches(row, result.Status) &&
         Holds(row.Sent, result.RequestSent) && Holds(row.Proxy, result.ThroughProxy) &&
         (!row.Certificate || *row.Certificate == result.Certificate);
}

const TFailureRow& RowOf(TLoadStage stage, const browser::THttpResult& result) {
  for (const TFailureRow& row : kRows) {
    if (Matches(row, stage, result)) return row;
  }
  return kRows[std::size(kRows) - 1];  // unreachable: every kind ends with a row for the rest
}

}  // namespace

std::span<const TFailureRow> FailureRows() { return kRows; }

const TFailureRow& FailureRowOf(const browser::TLoadOutcome& load) {
  const TLoadStage stage = !load.Loaded     ? TLoadStage::NotLoaded
                           : !load.Finished ? TLoadStage::InFlight
                                            : TLoadStage::Finished;
  return RowOf(stage, load.Result);
}

const TFailureRow& FailureRowOf(const browser::THttpResult& result) {
  return RowOf(TLoadStage::Finished, result);
}

bool RetriedAtOnce(const browser::THttpResult& result) {
  return FailureRowOf(result).RetriedAtOnce;
}

std::string FillIn(std::string_view text, std::span<const TFilling> fillings) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const TFilling* found = nullptr;
    if (text[at] == '{') {
      for (const TFilling& filling : fillings) {
        if (text.substr(at, filling.Name.size()) == filling.Name) found = &filling;
      }
    }
    if (found != nullptr) {
      out += found->Text;
      at += found->Name.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

}  // namespace trelvo
