/*
 * Maps the chaos options, a draw and a send number to one decision, keeping no state, so equal
 * inputs give equal answers.
 */
#include "gateway/chaos.h"

namespace trelvo::gateway {

bool ChaosApplies(const TChaosOptions& options, int64_t send) {
  return options.Sends == 0 || send <= options.Sends;
}

TChaosDecision DecideChaos(const TChaosOptions& options, double draw, int64_t send) {
  TChaosDecision decision;
  if (!ChaosApplies(options, send)) return decision;
  // Set before the branches, so failed and cut answers are held as well.
  decision.HoldMs = options.DelayMs;
  // Strictly less: as draws start at 0 and stay below 1, a rate of 0 never hits and a rate of 1
  // hits each time.
  if (draw < options.FailRate) {
    decision.Status = 503;
    decision.Store = false;
    decision.Reason = "failed on purpose by --fail-rate";
  } else if (options.Cut == TChaosCut::AfterStatusLine) {
    // Stored, then the answer breaks off: the sender cannot know that it went out.
    decision.Raw = "HTTP/1.1 200 OK\r\n";
  } else if (options.Cut == TChaosCut::InsideHeaders) {
    decision.Status = 503;
    decision.Store = false;
    decision.Reason = "cut off on purpose by --cut";
    decision.Raw = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/js";
  } else if (options.Status != 0) {
    decision.Status = options.Status;
    decision.Store = options.Status >= 200 && options.Status <= 299;
    if (!decision.Store) decision.Reason = "answered on purpose by --status";
  }
  return decision;
}

}  // namespace trelvo::gateway
