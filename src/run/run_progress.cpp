/*
 * Chooses the status and words for a run that the session's end cuts short, from the progress
 * RunSend has recorded so far. SessionEndOutcome tests the facts from the most settled to the
 * least, and the first that holds decides. It reads the progress and changes nothing.
 */
#include "run/run_progress.h"

namespace trelvo {

namespace {

const char* const kSessionEnded = "the session ended (shutdown or log-off)";

TDeliveryOutcome KeptForTheNextRun(const std::string& outbox_name) {
  return {
      TExitStatus::Queued,
      std::string("queued: ") + kSessionEnded +
          " while the notification was being sent; it is kept in the outbox " + outbox_name +
          " for the next run (it may have gone out already)",
  };
}

// Not confirmed, and, when `unkept` says so, not kept either: then status 9, as every
// notification that was neither delivered nor kept (send_run.cpp).
TDeliveryOutcome NotConfirmed(const std::string& unkept) {
  return {
      unkept.empty() ? TExitStatus::TimedOut : TExitStatus::OutboxFailed,
      std::string("not confirmed: ") + kSessionEnded +
          " while the notification was being sent; it may or may not have gone out" +
          (unkept.empty() ? "" : "; and " + unkept),
  };
}

TDeliveryOutcome NotSentNorKept(const std::string& unkept) {
  return {
      TExitStatus::OutboxFailed,
      std::string("not sent: ") + kSessionEnded + " before this notification's turn came; and " +
          unkept,
  };
}

}  // namespace

TDeliveryOutcome SessionEndOutcome(const TRunProgress& progress) {
  if (progress.OwnSettled) return *progress.OwnSettled;
  // OwnKept stays set after the entry was delivered or moved aside, so this test must come after
  // OwnSettled, or a finished notification would be reported as queued.
  if (progress.OwnKept || (progress.FlushOnly && progress.OutboxInUse)) {
    return KeptForTheNextRun(progress.OutboxName);
  }
  if (progress.HasOwn && !progress.SendingOwn && !progress.Unkept.empty()) {
    return NotSentNorKept(progress.Unkept);
  }
  return NotConfirmed(progress.Unkept);
}

}  // namespace trelvo
