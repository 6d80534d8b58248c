// How far a run has come. RunSend records it as it goes, so that an outcome decided before the
// run ends (the user's session ending in the middle of a request) says only what is true then:
// "kept in the outbox" only of a notification that was written to it.
#pragma once

#include <optional>
#include <string>

#include "run/delivery_outcome.h"

namespace trelvo {

struct TRunProgress {
  bool FlushOnly = false;
  std::string OutboxName;    ///< the outbox setting; empty: none is configured
  bool OutboxInUse = false;  ///< the outbox was opened and read: what it holds stays in it
  bool HasOwn = false;       ///< this run has a notification of its own to deliver
  bool OwnKept = false;      ///< it was written to the outbox ahead of its first attempt
  /// Why it is not in the configured outbox, as the run says it ("it could not be kept ...");
  /// empty when it is kept or no outbox is configured.
  std::string Unkept;
  bool SendingOwn = false;  ///< the request in flight is for this run's own notification
  /// What became of it once that is settled for good (delivered, or refused and moved aside)
  /// while the run goes on with other entries.
  std::optional<TDeliveryOutcome> OwnSettled;
};

/// The outcome of a run that the end of the user's session (shutdown, log-off) stops now.
TDeliveryOutcome SessionEndOutcome(const TRunProgress& progress);

}  // namespace trelvo
