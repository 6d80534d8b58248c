#include "run/send_run.h"

#include <optional>

namespace trelvo {

namespace {

using TVerdict = TEntryResult::TVerdict;

// What the outbox does with an entry after an attempt: confirmed ones go, failures that may
// pass (and a runtime that could not load it) wait, and everything else needs a person.
TVerdict VerdictOf(const TDeliveryOutcome& outcome) {
  if (outcome.Status == TExitStatus::Done) return TVerdict::Delivered;
  if (outcome.MayPass || outcome.Status == TExitStatus::RuntimeFailed) return TVerdict::Stop;
  return TVerdict::Refused;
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
         " notification(s) the gateway refused, in " + name +
         "/failed (each file says why); move one back into " + name +
         " to send it again, or remove it";
}

std::string FlushSummary(const TFlushReport& flush) {
  return "outbox: " + std::to_string(flush.Delivered) + " delivered, " +
         std::to_string(flush.Waiting) + " waiting, " + std::to_string(flush.Failed) + " failed\n";
}

TDeliveryOutcome WithMessage(TDeliveryOutcome outcome, std::string message) {
  outcome.Message = std::move(message);
  return outcome;
}

TDeliveryOutcome KeptAside(TDeliveryOutcome refusal, const std::string& name) {
  refusal.Message += "; kept aside in " + name + "/failed";
  return refusal;
}

TDeliveryOutcome QueuedAfter(const TDeliveryOutcome& failure, const std::string& name, int waiting,
                             bool may_pass) {
  return {TExitStatus::Queued,
          "queued: " + failure.Message + "; kept in the outbox " + name + " for the next run" +
              Waiting(waiting),
          may_pass};
}

TDeliveryOutcome AnotherRunDelivers(const std::string& name, int waiting, bool own) {
  if (!own) {
    return {TExitStatus::Queued,
            "another run is delivering the outbox " + name +
                " now; what waits stays for it or the next run" + Waiting(waiting),
            false};
  }
  return {TExitStatus::Queued,
          "queued: another run is delivering the outbox " + name +
              " now; this notification waits in it" + Waiting(waiting),
          true};
}

TDeliveryOutcome OutOfTime(const std::string& name, int waiting, bool own) {
  if (!own) {
    return {
        TExitStatus::Queued,
        "outbox flush stopped at the deadline; the rest stays for the next run" + Waiting(waiting),
        false};
  }
  return {TExitStatus::Queued,
          "queued: its turn did not come before the deadline; kept in the outbox " + name +
              " for the next run" + Waiting(waiting),
          true};
}

// One request, with the run's progress saying whose it is while it is in flight.
TDeliveryOutcome Deliver(TRequestSender& sender, TRunProgress& progress,
                         const TNotificationFields& fields, const TClockText& clock, bool own) {
  progress.SendingOwn = own;
  TDeliveryOutcome outcome = sender.Deliver(fields, clock);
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
    report.Outcome = {TExitStatus::OutboxFailed, broken + "; nothing was delivered from it", false};
    return report;
  }
  const std::string unkept = "it could not be kept: " + broken;
  progress.Unkept = unkept;
  report.Outcome = Deliver(sender, progress, input.Fields, read_clock(), true);
  if (report.Outcome.Status == TExitStatus::Done) {
    report.Warnings.push_back(broken + "; this notification was sent without it");
  } else if (VerdictOf(report.Outcome) == TVerdict::Stop) {
    report.Outcome = {TExitStatus::OutboxFailed, report.Outcome.Message + "; and " + unkept, false};
  } else {
    report.Warnings.push_back(broken);
  }
  return report;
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
  TDeliveryOutcome LastRefusal;                ///< the last entry refused for good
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
  const auto deliver = [&run](const TQueuedNotification& entry) {
    const bool own = entry.Id == run.OwnId;
    const TDeliveryOutcome outcome =
        Deliver(run.Sender, run.Progress, entry.Fields, entry.Clock, own);
    const TVerdict verdict = VerdictOf(outcome);
    if (own) run.OwnOutcome = outcome;
    if (own && verdict == TVerdict::Delivered) run.Progress.OwnSettled = outcome;
    if (own && verdict == TVerdict::Refused)
      run.Progress.OwnSettled = KeptAside(outcome, run.Name());
    if (verdict == TVerdict::Stop) run.LastFailure = outcome;
    if (verdict == TVerdict::Refused) run.LastRefusal = outcome;
    return TEntryResult{verdict, outcome.Message};
  };
  run.Flush = run.Outbox.Flush(deliver, {start_before, start_before});
  if (!run.Flush.Error.empty()) run.OutboxError = "outbox " + run.Name() + ": " + run.Flush.Error;
}

// --flush: what became of the outbox.
TDeliveryOutcome FlushOutcome(const TOutboxRun& run) {
  const TFlushReport& flush = run.Flush;
  if (!run.OutboxError.empty()) {
    return {TExitStatus::OutboxFailed,
            run.OutboxError + "; nothing more was delivered" + Waiting(flush.Waiting), false};
  }
  if (flush.Stopped) {
    return WithMessage(run.LastFailure, "outbox flush stopped: " + run.LastFailure.Message);
  }
  if (flush.LockTimedOut) return AnotherRunDelivers(run.Name(), flush.Waiting, false);
  if (flush.OutOfTime) return OutOfTime(run.Name(), flush.Waiting, false);
  if (flush.Refused > 0) {
    return WithMessage(run.LastRefusal, "outbox: " + std::to_string(flush.Refused) +
                                            " notification(s) refused for good, moved to " +
                                            run.Name() +
                                            "/failed; the last: " + run.LastRefusal.Message);
  }
  return {};
}

// A flush that found nothing waiting and had nothing go wrong: a timer runs one every minute, so
// it leaves no line anywhere. Entries refused earlier are told by every ordinary run, by
// --check and by the flush that moved them aside.
bool FoundNothingToDo(const TOutboxRun& run) {
  const TFlushReport& flush = run.Flush;
  return run.OutboxError.empty() && flush.Error.empty() && flush.Delivered == 0 &&
         flush.Refused == 0 && flush.Waiting == 0 && !flush.Stopped && !flush.LockTimedOut &&
         !flush.OutOfTime;
}

// Not written ahead (a full disk, a read-only folder): sent without it when the outbox itself
// still works and the gateway is taking notifications, never kept.
TSendRunReport OwnNotWrittenAhead(TOutboxRun& run, TSendRunReport report) {
  const std::string& unkept = run.Progress.Unkept;
  if (!run.OutboxError.empty() || run.Flush.Stopped) {
    const std::string why = !run.OutboxError.empty() ? run.OutboxError : run.LastFailure.Message;
    report.Outcome = {TExitStatus::OutboxFailed, "not sent: " + why + "; and " + unkept, false};
    return report;
  }
  report.Outcome = Deliver(run.Sender, run.Progress, run.Input.Fields, run.Clock, true);
  if (report.Outcome.Status == TExitStatus::Done) {
    report.Warnings.push_back("this notification was sent without being written to the outbox " +
                              run.Name() + " first: " + run.WriteAheadError);
  } else if (VerdictOf(report.Outcome) == TVerdict::Stop) {
    report.Outcome = {TExitStatus::OutboxFailed, report.Outcome.Message + "; and " + unkept, false};
  } else {
    report.Outcome.Message += "; " + unkept;
  }
  return report;
}

// This run's entry was tried by this run's flush.
TDeliveryOutcome OwnTried(const TOutboxRun& run, std::vector<std::string>& warnings) {
  const TDeliveryOutcome& own = *run.OwnOutcome;
  const TVerdict verdict = VerdictOf(own);
  if (!run.OutboxError.empty()) {
    if (verdict != TVerdict::Delivered) return {TExitStatus::OutboxFailed, run.OutboxError, false};
    warnings.push_back(run.OutboxError);
  }
  if (verdict == TVerdict::Stop)
    return QueuedAfter(own, run.Name(), run.Flush.Waiting, own.MayPass);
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
      return KeptAside(
          {TExitStatus::Refused,
           reason.empty() ? std::string("not sent: the gateway refused it") : reason, false},
          run.Name());
    case TOutbox::TFate::Waiting:
      break;
  }
  if (!run.OutboxError.empty()) {
    return {TExitStatus::OutboxFailed,
            run.OutboxError + "; this notification was not sent and waits in it", false};
  }
  // The gateway is not taking notifications now: this one waits behind the others.
  if (run.Flush.Stopped) return QueuedAfter(run.LastFailure, run.Name(), run.Flush.Waiting, true);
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
  if (run.Flush.Failed > 0)
    report.Warnings.push_back(FailedEntriesWarning(run.Name(), run.Flush.Failed));
  if (input.FlushOnly) {
    report.Summary = FlushSummary(run.Flush);
    report.Outcome = FlushOutcome(run);
    return report;
  }
  if (!told.HasOwn) return report;
  if (run.OwnId.empty()) return OwnNotWrittenAhead(run, report);
  report.Outcome = run.OwnOutcome ? OwnTried(run, report.Warnings) : OwnNotTried(run);
  return report;
}

}  // namespace trelvo
