/*
 * Carries out the two outbox commands, which follow the same path: load the settings, work on the
 * folder they name, show the result and end with a status. Listing calls ListOutbox directly,
 * while requeueing opens a TSpool and asks it to move the entries. Trouble with the outbox ends
 * through EndRun with OutboxFailed, and success ends through EndShowing.
 */
#include "run/outbox_commands.h"

#include <chrono>
#include <memory>

#include "outbox/spool.h"
#include "outbox/spool_files.h"
#include "run/outbox_listing.h"

namespace trelvo {

int ListOutboxCommand(const TRunOptions& /*options*/, TCommandHost& host) {
  TSettings settings;
  int status = 0;
  // On failure the command returns what LoadCommandSettings left in `status`.
  if (!LoadCommandSettings(host, "--outbox", std::nullopt, settings, status)) return status;
  std::vector<TListedEntry> entries;
  std::string error;
  if (!ListOutbox(settings.Outbox, entries, error)) {
    return host.EndRun(TExitStatus::OutboxFailed,
                       "the outbox " + settings.Outbox + " cannot be read: " + error, settings);
  }
  host.Show(FormatOutboxListing(entries, settings.Outbox));
  return host.EndShowing(TExitStatus::Done);
}

int RequeueCommand(const TRunOptions& /*options*/, TCommandHost& host) {
  TSettings settings;
  int status = 0;
  if (!LoadCommandSettings(host, "--requeue", std::nullopt, settings, status)) return status;
  std::string error;
  const std::unique_ptr<TSpool> spool = TSpool::Open(settings.Outbox, error);
  if (!spool) {
    return host.EndRun(TExitStatus::OutboxFailed,
                       "the outbox " + settings.Outbox + " cannot be used: " + error, settings);
  }
  // The request timeout also limits this wait. The steady clock keeps a change of the system time
  // from stretching or cutting it.
  const TRequeueReport report = spool->Requeue(std::chrono::steady_clock::now() +
                                               std::chrono::seconds(settings.TimeoutSeconds));
  // Tested before the counts are shown, because nothing was moved in this case.
  if (report.LockTimedOut) {
    return host.EndRun(TExitStatus::OutboxFailed,
                       "another run kept delivering the outbox " + settings.Outbox +
                           " for the whole timeout; nothing was moved, run trelvo --requeue again",
                       settings);
  }
  // Shown even when an error follows, so that the user learns how much was moved before it. Moved
  // 3 and Woken 0 give "outbox: 3 moved back to waiting"; with Woken 2, ", 2 no longer wait for
  // their next send" is added.
  host.Show("outbox: " + std::to_string(report.Moved) + " moved back to waiting" +
            (report.Woken > 0
                 ? ", " + std::to_string(report.Woken) + " no longer wait for their next send"
                 : "") +
            "\n");
  if (!report.Error.empty()) {
    return host.EndRun(TExitStatus::OutboxFailed,
                       "outbox " + settings.Outbox + ": " + report.Error +
                           "; what was not moved yet stays in failed/",
                       settings);
  }
  // Files left behind cause only a warning, and the command still ends with Done.
  if (report.Left > 0) {
    host.Warn(std::to_string(report.Left) + " file(s) in " +
              spool_files::Join(settings.Outbox, "failed") +
              " are not outbox entries and stay there (" + report.LeftWhy +
              "); mend or remove them");
  }
  return host.EndShowing(TExitStatus::Done);
}

}  // namespace trelvo
