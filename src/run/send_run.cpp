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

std::string Waiting(int waiting) { return " (" + std::to_string(waiting) + " waiting)"; }

// The run of a configured outbox that could not be opened or read: this notification goes
// without it, and the run does not pretend the outbox is fine.
TSendRunReport WithoutUsableOutbox(const TSendRunInput& input, TRequestSender& sender,
                                   const std::function<TClockText()>& read_clock,
                                   const std::string& error) {
  TSendRunReport report;
  const std::string broken = "the outbox " + input.OutboxName + " cannot be used: " + error;
  if (input.FlushOnly || input.Fields.Phone.empty()) {
    report.Outcome = {TExitStatus::OutboxFailed, broken + "; nothing was delivered from it", false};
    return report;
  }
  report.Sent = true;
  report.Outcome = sender.Deliver(input.Fields, read_clock());
  if (report.Outcome.Status == TExitStatus::Done) {
    report.Warnings.push_back(broken + "; this notification was sent without it");
  } else if (VerdictOf(report.Outcome) == TVerdict::Stop) {
    report.Outcome = {TExitStatus::OutboxFailed,
                      report.Outcome.Message + "; and it could not be kept: " + broken, false};
  } else {
    report.Warnings.push_back(broken);
  }
  return report;
}

TSendRunReport WithoutOutbox(const TSendRunInput& input, TRequestSender& sender,
                             const std::function<TClockText()>& read_clock) {
  TSendRunReport report;
  if (input.Fields.Phone.empty()) return report;
  report.Sent = true;
  report.Outcome = sender.Deliver(input.Fields, read_clock());
  return report;
}

}  // namespace

TSendRunReport RunSend(const TSendRunInput& input, TRequestSender& sender, TOutbox* outbox,
                       const std::function<TClockText()>& read_clock) {
  if (!input.OutboxError.empty()) {
    return WithoutUsableOutbox(input, sender, read_clock, input.OutboxError);
  }
  if (outbox == nullptr) return WithoutOutbox(input, sender, read_clock);

  TSendRunReport report;
  const std::string& name = input.OutboxName;
  const TNotificationFields& fields = input.Fields;
  const bool own = !input.FlushOnly && !fields.Phone.empty();
  int waiting = 0;
  int failed = 0;
  std::string error;
  if (!outbox->Count(waiting, failed, error)) {
    return WithoutUsableOutbox(input, sender, read_clock, error);
  }

  // Written ahead of its first attempt: from here on a kill or a crash loses nothing.
  std::string own_id;
  std::string write_ahead_error;
  TClockText clock;
  if (own) {
    clock = read_clock();
    if (!outbox->Add(fields, clock, own_id, write_ahead_error)) own_id.clear();
  }

  TFlushReport flush;
  flush.Waiting = waiting;
  flush.Failed = failed;
  std::optional<TDeliveryOutcome> own_outcome;
  TDeliveryOutcome last_failure;
  TDeliveryOutcome last_refusal;
  if (waiting > 0 || !own_id.empty()) {
    // Another run's lock is waited for as long as a request could still be started.
    const auto start_before = input.Deadline - input.LeastRequestTime;
    flush = outbox->Flush(
        [&](const TQueuedNotification& entry) {
          report.Sent = true;
          const TDeliveryOutcome outcome = sender.Deliver(entry.Fields, entry.Clock);
          if (entry.Id == own_id) own_outcome = outcome;
          const TVerdict verdict = VerdictOf(outcome);
          if (verdict == TVerdict::Stop) last_failure = outcome;
          if (verdict == TVerdict::Refused) last_refusal = outcome;
          return TEntryResult{verdict, outcome.Message};
        },
        {start_before, start_before});
  }
  if (flush.Failed > 0) {
    report.Warnings.push_back("the outbox holds " + std::to_string(flush.Failed) +
                              " notification(s) the gateway refused, in " + name +
                              "/failed (each file says why); move one back into " + name +
                              " to send it again, or remove it");
  }
  const std::string outbox_error = flush.Error.empty() ? "" : "outbox " + name + ": " + flush.Error;

  if (input.FlushOnly) {
    report.Summary = flush.Waiting == 0 && flush.Failed == 0 && flush.Delivered == 0
                         ? "outbox: nothing waiting\n"
                         : "outbox: " + std::to_string(flush.Delivered) + " delivered, " +
                               std::to_string(flush.Waiting) + " waiting, " +
                               std::to_string(flush.Failed) + " failed\n";
    if (!outbox_error.empty()) {
      report.Outcome = {TExitStatus::OutboxFailed,
                        outbox_error + "; nothing more was delivered" + Waiting(flush.Waiting),
                        false};
    } else if (flush.Stopped) {
      report.Outcome = last_failure;
      report.Outcome.Message = "outbox flush stopped: " + last_failure.Message;
    } else if (flush.LockTimedOut) {
      report.Outcome = {TExitStatus::Queued,
                        "another run is delivering the outbox " + name +
                            " now; what waits stays for it or the next run" +
                            Waiting(flush.Waiting),
                        false};
    } else if (flush.OutOfTime) {
      report.Outcome = {TExitStatus::Queued,
                        "outbox flush stopped at the deadline; the rest stays for the next run" +
                            Waiting(flush.Waiting),
                        false};
    } else if (flush.Refused > 0) {
      report.Outcome = last_refusal;
      report.Outcome.Message = "outbox: " + std::to_string(flush.Refused) +
                               " notification(s) refused for good, moved to " + name +
                               "/failed; the last: " + last_refusal.Message;
    }
    return report;
  }
  if (!own) return report;

  if (own_id.empty()) {
    // Not written ahead (a full disk, a read-only folder): sent without it when the outbox
    // itself still works and the gateway is taking notifications, never kept.
    const std::string unkept =
        "it could not be kept in the outbox " + name + ": " + write_ahead_error;
    if (!outbox_error.empty() || flush.Stopped) {
      const std::string why = !outbox_error.empty() ? outbox_error : last_failure.Message;
      report.Outcome = {TExitStatus::OutboxFailed, "not sent: " + why + "; and " + unkept, false};
      return report;
    }
    report.Sent = true;
    report.Outcome = sender.Deliver(fields, clock);
    if (report.Outcome.Status == TExitStatus::Done) {
      report.Warnings.push_back("this notification was sent without being written to the outbox " +
                                name + " first: " + write_ahead_error);
    } else if (VerdictOf(report.Outcome) == TVerdict::Stop) {
      report.Outcome = {TExitStatus::OutboxFailed, report.Outcome.Message + "; and " + unkept,
                        false};
    } else {
      report.Outcome.Message += "; " + unkept;
    }
    return report;
  }

  if (own_outcome) {
    report.Outcome = *own_outcome;
    const TVerdict verdict = VerdictOf(*own_outcome);
    if (verdict == TVerdict::Stop) {
      report.Outcome.Status = TExitStatus::Queued;
      report.Outcome.Message = "queued: " + own_outcome->Message + "; kept in the outbox " + name +
                               " for the next run" + Waiting(flush.Waiting);
    } else if (verdict == TVerdict::Refused) {
      report.Outcome.Message += "; kept aside in " + name + "/failed";
    }
    if (!outbox_error.empty()) {
      if (verdict == TVerdict::Delivered) {
        report.Warnings.push_back(outbox_error);
      } else {
        report.Outcome = {TExitStatus::OutboxFailed, outbox_error, false};
      }
    }
    return report;
  }

  // This run did not try its own notification: another run did, or its turn did not come.
  std::string reason;
  switch (outbox->Fate(own_id, &reason)) {
    case TOutbox::TFate::Gone:
      return report;  // delivered by the run that held the outbox
    case TOutbox::TFate::Failed:
      report.Outcome = {
          TExitStatus::Refused,
          (reason.empty() ? std::string("not sent: the gateway refused it") : reason) +
              "; kept aside in " + name + "/failed",
          false};
      return report;
    case TOutbox::TFate::Waiting:
      break;
  }
  if (!outbox_error.empty()) {
    report.Outcome = {TExitStatus::OutboxFailed,
                      outbox_error + "; this notification was not sent and waits in it", false};
  } else if (flush.Stopped) {
    // The gateway is not taking notifications now: this one waits behind the others.
    report.Outcome = {TExitStatus::Queued,
                      "queued: " + last_failure.Message + "; kept in the outbox " + name +
                          " for the next run" + Waiting(flush.Waiting),
                      true};
  } else if (flush.LockTimedOut) {
    report.Outcome = {TExitStatus::Queued,
                      "queued: another run is delivering the outbox " + name +
                          " now; this notification waits in it" + Waiting(flush.Waiting),
                      true};
  } else {
    report.Outcome = {TExitStatus::Queued,
                      "queued: its turn did not come before the deadline; kept in the outbox " +
                          name + " for the next run" + Waiting(flush.Waiting),
                      true};
  }
  return report;
}

}  // namespace trelvo
