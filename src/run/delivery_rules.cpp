#include "run/delivery_rules.h"

#include "browser/retry_rules.h"

namespace trelvo {

using TKind = browser::THttpResult::TKind;

bool IsContentRefusal(long http_status) {
  switch (http_status) {
    case 400:  // Bad Request
    case 413:  // Content Too Large
    case 414:  // URI Too Long: the message is too long for an address
    case 422:  // Unprocessable Content
    case 431:  // Request Header Fields Too Large
      return true;
    default:
      return false;
  }
}

TFaultScope ScopeOf(const browser::TLoadOutcome& load) {
  if (!load.Loaded) return TFaultScope::Shared;
  if (!load.Finished) return TFaultScope::Unconfirmed;
  const browser::THttpResult& result = load.Result;
  switch (result.Kind) {
    case TKind::Answered:
      if (result.Status >= 200 && result.Status < 300) return TFaultScope::None;
      return IsContentRefusal(result.Status) ? TFaultScope::Content : TFaultScope::Shared;
    case TKind::TimedOut:
    case TKind::ConnectionLost:
      return result.RequestSent ? TFaultScope::Unconfirmed : TFaultScope::Shared;
    case TKind::NotConnected:
    case TKind::TlsFailed:
    case TKind::BadRedirect:
    case TKind::ProxyRefused:
    case TKind::Failed:
      return TFaultScope::Shared;
  }
  return TFaultScope::Shared;
}

bool NeedsSettingsFix(const browser::TLoadOutcome& load) {
  if (!load.Loaded || !load.Finished) return false;
  const browser::THttpResult& result = load.Result;
  switch (result.Kind) {
    case TKind::Answered:
      return result.Status == 401 || result.Status == 403 || result.Status == 404 ||
             result.Status == 405 || result.Status == 410;
    case TKind::TlsFailed:
    case TKind::BadRedirect:
      return true;
    case TKind::ProxyRefused:
      // A proxy that could not reach the gateway (5xx) may pass; one that forbids it will not.
      return result.Status < 500;
    case TKind::NotConnected:
    case TKind::TimedOut:
    case TKind::ConnectionLost:
    case TKind::Failed:
      return false;
  }
  return false;
}

}  // namespace trelvo
