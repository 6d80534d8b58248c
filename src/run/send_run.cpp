#include "run/send_run.h"

#include <optional>

#include "outbox/spool_files.h"
#include "request/clock_text.h"
#include "settings/setting_rows.h"

namespace trelvo {

namespace {

using TVerdict = TEntryResult::TVerdict;

// What the outbox does with an entry after an attempt: confirmed ones go, a refusal of its own
// content sets it aside, one that may have arrived waits with the send counted, and a fault
// every entry would meet stops the flush with all of them waiting.
TVerdict VerdictOf(const TDeliveryOutcome& outcome) {
  if (outcome.Status == TExitStatus::Done) return TVerdict::Delivered;
  switch (outcome.Scope) {
    case TFaultScope::Content:
      return TVerdict::Refused;
    case TFaultScope::Unconfirmed:
      return TVerdict::Unconfirmed;
    case TFaultScope::None:
    case TFaultScope::Shared:
      break;
  }
  return TVerdict::Stop;
}

// What an outbox would have kept: every outcome but a delivery and a refusal of the notification's
// own content. One that could not be kept (a full or read-only disk) ends with status 9, whether
// it was not delivered (a fault every entry would meet) or not confirmed (sent, no answer).
bool KeptHadItBeenKept(const TDeliveryOutcome& outcome) {
  const TVerdict verdict = VerdictOf(outcome);
  return verdict == TVerdict::Stop || verdict == TVerdict::Unconfirmed;
}

// The words of the run's outcomes, each said in one place.

std::string Waiting(int waiting) { return " (" + std::to_string(waiting) + " waiting)"; }

std::string Unusable(const std::string& name, const std::string& error) {
  return "the outbox " + name + " cannot be used: " + error;
}

std::string NotWrittenAhead(const std::string& name, const std::string& error) {
  return "it could not be kept in the outbox " + name + ": " + error;
}

std::string FailedEntriesWarning(const std::string& name, int failed) {
  return "the outbox holds " + std::to_string(failed) +
         " notification(s) that were set aside, in " + spool_files::Join(name, "failed") +
         " (trelvo --outbox lists them with the reason); trelvo --requeue moves " +
         "them back to waiting, or remove them";
}

// Where a notification kept after a shared fault waits for.
std::string WaitsFor(const TDeliveryOutcome& failure) {
  return failure.SettingsFix ? "; it waits there until the settings are fixed"
                             : " for the next run";
}

std::string SkippedWarning(const std::string& name, const TFlushReport& flush) {
  const bool one = flush.Skipped == 1;
  return std::to_string(flush.Skipped) + (one ? " entry" : " entries") + " of the outbox " + name +
         " could not be read or claimed and " + (one ? "stays" : "stay") + " as it is, unsent (" +
         (one ? "" : "the first: ") + flush.SkippedWhy +
         (flush.SkippedUnwritable
              ? "); free space on the outbox's disk or make it writable again, and the next "
                "flush sends it"
              : "); give it to the outbox's owner, owner-only, close the program that holds it, "
                "or remove it");
}

// "N wait for their next send, the first at STAMP", in local time with its offset, as --outbox
// and the run log show times.
std::string NotYetDue(const TFlushReport& flush) {
  return std::to_string(flush.NotYet) +
         (flush.NotYet == 1 ? " waits for its next send, at "
                            : " wait for their next send, the first at ") +
         LocalTimeOfUtc(flush.NextSend);
}

std::string FlushSummary(const TFlushReport& flush) {
  return "outbox: " + std::to_string(flush.Delivered) + " delivered, " +
         std::to_string(flush.Waiting) + " waiting" +
         (flush.NotYet > 0 ? " (" + NotYetDue(flush) + ")" : "") + ", " +
         std::to_string(flush.Failed) + " failed\n";
}

TDeliveryOutcome WithMessage(TDeliveryOutcome outcome, std::string message) {
  outcome.Message = std::move(message);
  return outcome;
}

TDeliveryOutcome KeptAside(TDeliveryOutcome refusal, const std::string& name) {
  refusal.Message += "; kept aside in " + spool_files::Join(name, "failed");
  return refusal;
}

TDeliveryOutcome Queued(std::string message, const TDeliveryOutcome& cause) {
  return {TExitStatus::Queued, std::move(message), cause.Scope, cause.SettingsFix};
}

// Which run sends again a notification sent once and never confirmed: it waits resend_after
// first (ResendWait), unless that is zero.
std::string SentAgainBy(std::chrono::seconds resend_after) {
  if (resend_after.count() <= 0) return "the next run";
  return "the first run after " + LengthOfTimeText(ResendWait(1, resend_after).count());
}

TDeliveryOutcome QueuedAfter(const TDeliveryOutcome& failure, const std::string& name, int waiting,
                             std::chrono::seconds resend_after) {
  if (failure.Scope == TFaultScope::Unconfirmed) {
    return Queued("queued: " + failure.Message + "; kept in the outbox " + name +
                      " and sent again by " + SentAgainBy(resend_after) + " (at most " +
                      std::to_string(kMostUnconfirmedSends) + " times in all)" + Waiting(waiting),
                  failure);
  }
  return Queued("queued: " + failure.Message + "; kept in the outbox " + name + WaitsFor(failure) +
                    Waiting(waiting),
                failure);
}

TDeliveryOutcome AnotherRunDelivers(const std::string& name, int waiting, bool own) {
  if (!own) {
    return {TExitStatus::Queued, "another run is delivering the outbox " + name +
                                     " now; what waits stays for it or the next run" +
                                     Waiting(waiting)};
  }
  return {TExitStatus::Queued,
          "queued: another run is delivering the outbox " + name +
              " now; this notification waits in it" + Waiting(waiting),
          TFaultScope::Shared};
}

TDeliveryOutcome OutOfTime(const std::string& name, int waiting, bool own) {
  if (!own) {
    return {
        TExitStatus::Queued,
        "outbox flush stopped at the deadline; the rest stays for the next run" + Waiting(waiting)};
  }
  return {TExitStatus::Queued,
          "queued: its turn did not come before the deadline; kept in the outbox " + name +
              " for the next run" + Waiting(waiting),
          TFaultScope::Shared};
}

// One request, with the run's progress saying whose it is while it is in flight.
TDeliveryOutcome Deliver(TRequestSender& sender, TRunProgress& progress,
                         const TNotificationFields& fields, const TClockText& clock, bool own,
                         const std::function<void()>& written = {}) {
  progress.SendingOwn = own;
  TDeliveryOutcome outcome = sender.Deliver(fields, clock, written);
  progress.SendingOwn = false;
  return outcome;
}

TSendRunReport WithoutOutbox(const TSendRunInput& input, TRequestSender& sender,
                             const std::function<TClockText()>& read_clock,
                             TRunProgress& progress) {
  TSendRunReport report;
  if (input.Fields.Phone.empty()) return report;
  report.Outcome = Deliver(sender, progress, input.Fields, read_clock(), true);
  return report;
}

// The run of a configured outbox that could not be opened or read: this notification goes
// without it, and the run does not pretend the outbox is fine.
TSendRunReport WithoutUsableOutbox(const TSendRunInput& input, TRequestSender& sender,
                                   const std::function<TClockText()>& read_clock,
                                   const std::string& error, TRunProgress& progress) {
  TSendRunReport report;
  const std::string broken = Unusable(input.OutboxName, error);
  if (input.FlushOnly || input.Fields.Phone.empty()) {
    report.Outcome = {TExitStatus::OutboxFailed, broken + "; nothing was delivered from it"};
    return report;
  }
  const std::string unkept = "it could not be kept: " + broken;
  progress.Unkept = unkept;
  report.Outcome = Deliver(sender, progress, input.Fields, read_clock(), true);
  if (report.Outcome.Status == TExitStatus::Done) {
    report.Warnings.push_back(broken + "; this notification was sent without it");
  } else if (KeptHadItBeenKept(report.Outcome)) {
    report.Outcome = {TExitStatus::OutboxFailed, report.Outcome.Message + "; and " + unkept};
  } else {
    report.Warnings.push_back(broken);
  }
  return report;
}

// The checks an entry kept for later passes before it is sent, as the command line's values
// did: one edited by hand into something the command line would refuse never goes out.
bool CheckEntry(TQueuedNotification& entry, std::string& problem) {
  std::string why;
  if (!CheckNotification(entry.Fields, why) || !CheckClockText(entry.Clock, why)) {
    problem = "not sent: the entry cannot be sent as it is: " + why;
    return false;
  }
  return true;
}

// A run with an outbox that opened and could be read, and what it has learnt so far.
struct TOutboxRun {
  TOutboxRun(const TSendRunInput& input, TRequestSender& sender, TOutbox& outbox,
             TRunProgress& progress)
      : Input(input), Sender(sender), Outbox(outbox), Progress(progress) {}
  const TSendRunInput& Input;
  TRequestSender& Sender;
  TOutbox& Outbox;
  TRunProgress& Progress;
  std::string OwnId;  ///< this run's entry, once written ahead
  std::string WriteAheadError;
  TClockText Clock;  ///< this run's notification's date and time
  TFlushReport Flush;
  std::optional<TDeliveryOutcome> OwnOutcome;  ///< once this run tried its own notification
  TDeliveryOutcome LastFailure;                ///< the failure that stopped the flush
  TDeliveryOutcome LastUnconfirmed;            ///< the last entry sent and never confirmed
  std::string OutboxError;                     ///< "outbox NAME: ..." once the flush met one
  const std::string& Name() const { return Input.OutboxName; }
};

// Written ahead of its first attempt: from here on a kill or a crash loses nothing.
void WriteAhead(TOutboxRun& run, const std::function<TClockText()>& read_clock) {
  run.Clock = read_clock();
  if (run.Outbox.Add(run.Input.Fields, run.Clock, run.OwnId, run.WriteAheadError)) {
    run.Progress.OwnKept = true;
  } else {
    run.OwnId.clear();
    run.Progress.Unkept = NotWrittenAhead(run.Name(), run.WriteAheadError);
  }
}

// Delivers what the outbox holds, oldest first, this run's entry among them.
void FlushOutbox(TOutboxRun& run, int waiting, int failed) {
  run.Flush.Waiting = waiting;
  run.Flush.Failed = failed;
  if (waiting == 0 && run.OwnId.empty()) return;
  // Another run's lock is waited for as long as a request could still be started.
  const auto start_before = run.Input.Deadline - run.Input.LeastRequestTime;
  const auto deliver = [&run](const TQueuedNotification& queued) {
    const bool own = queued.Id == run.OwnId;
    TQueuedNotification entry = queued;
    std::string problem;
    if (!own && !CheckEntry(entry, problem)) return TEntryResult{TVerdict::Refused, problem};
    const TDeliveryOutcome outcome =
        Deliver(run.Sender, run.Progress, entry.Fields, entry.Clock, own, queued.MarkSent);
    const TVerdict verdict = VerdictOf(outcome);
    if (own) run.OwnOutcome = outcome;
    if (own && verdict == TVerdict::Delivered) run.Progress.OwnSettled = outcome;
    if (own && verdict == TVerdict::Refused)
      run.Progress.OwnSettled = KeptAside(outcome, run.Name());
    if (verdict == TVerdict::Stop) run.LastFailure = outcome;
    if (verdict == TVerdict::Unconfirmed) run.LastUnconfirmed = outcome;
    return TEntryResult{verdict, outcome.Message};
  };
  run.Flush = run.Outbox.Flush(
      deliver, {start_before, start_before, run.Input.MaxAge, run.Input.ResendAfter});
  if (!run.Flush.Error.empty()) run.OutboxError = "outbox " + run.Name() + ": " + run.Flush.Error;
}

// --flush: what became of the outbox.
TDeliveryOutcome FlushOutcome(const TOutboxRun& run) {
  const TFlushReport& flush = run.Flush;
  if (!run.OutboxError.empty()) {
    return {TExitStatus::OutboxFailed,
            run.OutboxError + "; nothing more was delivered" + Waiting(flush.Waiting)};
  }
  if (flush.Stopped) {
    // The fault's own status and fix: every entry waits for it to pass or be mended.
    return WithMessage(
        run.LastFailure,
        "outbox flush stopped: " + run.LastFailure.Message + "; every entry waits" +
            (run.LastFailure.SettingsFix ? " until the settings are fixed" : " for the next run") +
            Waiting(flush.Waiting));
  }
  if (flush.Unconfirmed > 0) {
    return Queued("outbox: " + std::to_string(flush.Unconfirmed) +
                      " notification(s) sent and never confirmed, kept and sent again by " +
                      (run.Input.ResendAfter.count() > 0
                           ? "the first flush after their wait (trelvo --outbox shows when; "
                           : "the next flush (") +
                      "at most " + std::to_string(kMostUnconfirmedSends) +
                      " times in all); the last: " + run.LastUnconfirmed.Message +
                      Waiting(flush.Waiting),
                  run.LastUnconfirmed);
  }
  if (flush.NotYet > 0) {
    return {TExitStatus::Queued, "outbox: sent before and never confirmed, " + NotYetDue(flush) +
                                     Waiting(flush.Waiting)};
  }
  if (flush.LockTimedOut) return AnotherRunDelivers(run.Name(), flush.Waiting, false);
  if (flush.OutOfTime) return OutOfTime(run.Name(), flush.Waiting, false);
  if (flush.Skipped > 0) return {TExitStatus::OutboxFailed, SkippedWarning(run.Name(), flush)};
  if (flush.Refused > 0) {
    // Refused only when the gateway refused some entry's own content; entries set aside after
    // sends that no answer confirmed may have arrived.
    const bool refused = flush.Refused > flush.NeverConfirmed;
    return {refused ? TExitStatus::Refused : TExitStatus::TimedOut,
            "outbox: " + std::to_string(flush.Refused) + " notification(s) moved to " +
                spool_files::Join(run.Name(), "failed") + "; the last: " + flush.AsideReason};
  }
  return {};
}

// A flush that found nothing waiting and had nothing go wrong: a timer runs one every minute, so
// it leaves no line anywhere. Entries refused earlier are told by every ordinary run, by
// --check and by the flush that moved them aside.
bool FoundNothingToDo(const TOutboxRun& run) {
  const TFlushReport& flush = run.Flush;
  return run.OutboxError.empty() && flush.Error.empty() && flush.Warning.empty() &&
         flush.Delivered == 0 && flush.Refused == 0 && flush.Waiting == 0 && flush.Skipped == 0 &&
         flush.Unconfirmed == 0 && !flush.Stopped && !flush.LockTimedOut && !flush.OutOfTime;
}

// Not written ahead (a full disk, a read-only folder): still tried, whatever the flush met, since
// nothing else keeps it; delivered with a warning, else said to be neither sent nor kept.
TSendRunReport OwnNotWrittenAhead(TOutboxRun& run, TSendRunReport report) {
  const std::string& unkept = run.Progress.Unkept;
  if (!run.OutboxError.empty()) report.Warnings.push_back(run.OutboxError);
  report.Outcome = Deliver(run.Sender, run.Progress, run.Input.Fields, run.Clock, true);
  if (report.Outcome.Status == TExitStatus::Done) {
    report.Warnings.push_back("this notification was sent without being written to the outbox " +
                              run.Name() + " first: " + run.WriteAheadError);
  } else if (KeptHadItBeenKept(report.Outcome)) {
    report.Outcome = {TExitStatus::OutboxFailed, report.Outcome.Message + "; and " + unkept};
  } else {
    report.Outcome.Message += "; " + unkept;
  }
  return report;
}

// This run's entry was tried by this run's flush.
TDeliveryOutcome OwnTried(const TOutboxRun& run, const TDeliveryOutcome& own,
                          std::vector<std::string>& warnings) {
  const TVerdict verdict = VerdictOf(own);
  if (!run.OutboxError.empty()) {
    if (verdict != TVerdict::Delivered) return {TExitStatus::OutboxFailed, run.OutboxError};
    warnings.push_back(run.OutboxError);
  }
  if (verdict == TVerdict::Stop || verdict == TVerdict::Unconfirmed) {
    return QueuedAfter(own, run.Name(), run.Flush.Waiting, run.Input.ResendAfter);
  }
  if (verdict == TVerdict::Refused) return KeptAside(own, run.Name());
  return own;
}

// This run did not try its own entry: another run did, or its turn did not come.
TDeliveryOutcome OwnNotTried(const TOutboxRun& run) {
  std::string reason;
  switch (run.Outbox.Fate(run.OwnId, &reason)) {
    case TOutbox::TFate::Gone:
      return {};  // delivered by the run that held the outbox
    case TOutbox::TFate::Failed:
      // Set aside by another run after sends that no answer confirmed: it may have arrived,
      // and nothing refused it.
      if (reason.find(kNeverConfirmed) != std::string::npos) {
        return KeptAside({TExitStatus::TimedOut, reason}, run.Name());
      }
      return KeptAside({TExitStatus::Refused,
                        reason.empty() ? std::string("not sent: the gateway refused it") : reason},
                       run.Name());
    case TOutbox::TFate::Waiting:
      if (!reason.empty() && run.OutboxError.empty()) {
        // Another run sent it and had no answer: it waits for its next send like the others.
        return {
            TExitStatus::Queued,
            "queued: " + reason + "; kept in the outbox " + run.Name() + Waiting(run.Flush.Waiting),
            TFaultScope::Unconfirmed};
      }
      break;
  }
  if (!run.OutboxError.empty()) {
    return {TExitStatus::OutboxFailed,
            run.OutboxError + "; this notification was not sent and waits in it"};
  }
  // The gateway is not taking notifications now: this one waits behind the others.
  if (run.Flush.Stopped) {
    return QueuedAfter(run.LastFailure, run.Name(), run.Flush.Waiting, run.Input.ResendAfter);
  }
  if (run.Flush.LockTimedOut) return AnotherRunDelivers(run.Name(), run.Flush.Waiting, true);
  return OutOfTime(run.Name(), run.Flush.Waiting, true);
}

}  // namespace

TSendRunReport RunSend(const TSendRunInput& input, TRequestSender& sender, TOutbox* outbox,
                       const std::function<TClockText()>& read_clock, TRunProgress* progress) {
  TRunProgress untold;
  TRunProgress& told = progress != nullptr ? *progress : untold;
  told = TRunProgress{};
  told.FlushOnly = input.FlushOnly;
  told.OutboxName = input.OutboxName;
  told.HasOwn = !input.FlushOnly && !input.Fields.Phone.empty();
  if (!input.OutboxError.empty()) {
    return WithoutUsableOutbox(input, sender, read_clock, input.OutboxError, told);
  }
  if (outbox == nullptr) return WithoutOutbox(input, sender, read_clock, told);
  int waiting = 0;
  int failed = 0;
  std::string error;
  if (!outbox->Count(waiting, failed, error)) {
    return WithoutUsableOutbox(input, sender, read_clock, error, told);
  }
  told.OutboxInUse = true;

  TOutboxRun run(input, sender, *outbox, told);
  if (told.HasOwn) WriteAhead(run, read_clock);
  FlushOutbox(run, waiting, failed);
  TSendRunReport report;
  if (input.FlushOnly && FoundNothingToDo(run)) {
    report.Silent = true;
    return report;
  }
  if (!run.Flush.Warning.empty()) {
    report.Warnings.push_back("outbox " + run.Name() + ": " + run.Flush.Warning);
  }
  if (run.Flush.Failed > 0)
    report.Warnings.push_back(FailedEntriesWarning(run.Name(), run.Flush.Failed));
  if (run.Flush.Skipped > 0 && !input.FlushOnly) {
    report.Warnings.push_back(SkippedWarning(run.Name(), run.Flush));
  }
  if (input.FlushOnly) {
    report.Summary = FlushSummary(run.Flush);
    report.Outcome = FlushOutcome(run);
    // Skipped entries are the flush's line unless a graver outcome took it: then a warning.
    if (run.Flush.Skipped > 0 && report.Outcome.Status != TExitStatus::OutboxFailed) {
      report.Warnings.push_back(SkippedWarning(run.Name(), run.Flush));
    }
    return report;
  }
  if (!told.HasOwn) return report;
  if (run.OwnId.empty()) return OwnNotWrittenAhead(run, report);
  report.Outcome =
      run.OwnOutcome ? OwnTried(run, *run.OwnOutcome, report.Warnings) : OwnNotTried(run);
  return report;
}

}  // namespace trelvo
