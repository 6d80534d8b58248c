#include "gateway/chaos.h"

namespace trelvo::gateway {

TChaosDecision DecideChaos(const TChaosOptions& options, double draw) {
  TChaosDecision decision;
  if (draw < options.FailRate) {
    decision.Status = 503;
    decision.Store = false;
    decision.Reason = "failed on purpose by --fail-rate";
  } else if (options.Status != 0) {
    decision.Status = options.Status;
    decision.Store = options.Status >= 200 && options.Status <= 299;
    if (!decision.Store) decision.Reason = "answered on purpose by --status";
  }
  return decision;
}

}  // namespace trelvo::gateway
