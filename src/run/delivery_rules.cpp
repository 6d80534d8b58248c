#include "run/delivery_rules.h"

#include "browser/retry_rules.h"

namespace trelvo {

using TKind = browser::THttpResult::TKind;

bool MayPass(const browser::TLoadOutcome& load) {
  if (!load.Loaded) return false;
  if (!load.Finished) return true;
  switch (load.Result.Kind) {
    case TKind::Answered:
      return browser::IsBusyStatus(load.Result.Status);
    case TKind::NotConnected:
    case TKind::TimedOut:
      return true;
    case TKind::ProxyRefused:
      // A proxy that could not reach the gateway (5xx) may pass; one that forbids it will not.
      return load.Result.Status >= 500;
    case TKind::TlsFailed:
    case TKind::ConnectionLost:
    case TKind::BadRedirect:
    case TKind::Failed:
      return false;
  }
  return false;
}

}  // namespace trelvo
