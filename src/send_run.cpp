#include "send_run.h"

namespace trelvo {

namespace {

// Keeps the notification in the outbox; the outcome says it was queued, or why it could not be.
TDeliveryOutcome Keep(TOutbox& outbox, const std::string& name, const TNotificationFields& fields,
                      const TClockText& clock, const TDeliveryOutcome& failure) {
  std::string error;
  TDeliveryOutcome outcome = failure;
  if (!outbox.Add(fields, clock, error)) {
    outcome.Message += "; it could not be kept in the outbox " + name + ": " + error;
    return outcome;
  }
  outcome.Status = TExitStatus::Queued;
  outcome.Message = "queued: " + failure.Message + "; kept in the outbox " + name +
                    " for the next run (" + std::to_string(outbox.Count()) + " waiting)";
  return outcome;
}

}  // namespace

TSendRunReport RunSend(const TSendRunInput& input, TRequestSender& sender, TOutbox* outbox,
                       const std::function<TClockText()>& read_clock) {
  TSendRunReport report;
  if (!input.OutboxError.empty())
    report.Warnings.push_back("outbox not used: " + input.OutboxError);
  const TNotificationFields& fields = input.Fields;

  const bool waiting = outbox != nullptr && outbox->Count() > 0;
  if (fields.Phone.empty() && !waiting) {
    if (input.FlushOnly) report.Summary = "outbox: nothing waiting\n";
    return report;
  }

  // What earlier runs could not deliver goes first, oldest first, with its own date and time.
  TDeliveryOutcome flush_failure;
  bool flush_stopped = false;
  if (waiting) {
    std::string error;
    const TFlushReport flushed = outbox->Flush(
        [&](const TQueuedNotification& entry) {
          report.Sent = true;
          flush_failure = sender.Deliver(entry.Fields, entry.Clock);
          return flush_failure.Status == TExitStatus::Done;
        },
        error);
    flush_stopped = flushed.Stopped;
    if (flushed.Stopped && flush_failure.Status == TExitStatus::Done) {
      // Stopped by the outbox itself, not by a delivery.
      flush_failure = {TExitStatus::Configuration, "outbox " + input.OutboxName + ": " + error,
                       false};
    }
    report.Summary = "outbox: " + std::to_string(flushed.Delivered) + " delivered, " +
                     std::to_string(flushed.Waiting) + " waiting\n";
  }

  if (input.FlushOnly) {
    if (flush_stopped) {
      report.Outcome = flush_failure;
      report.Outcome.Message = "outbox flush stopped: " + flush_failure.Message;
    }
    return report;
  }

  // Only a flush run reports on standard output; an ordinary run is silent when it succeeds.
  report.Summary.clear();
  if (fields.Phone.empty()) return report;
  const TClockText clock = read_clock();
  if (flush_stopped && flush_failure.MayPass) {
    // The gateway is not taking notifications now: keep this one behind the others.
    report.Outcome = Keep(*outbox, input.OutboxName, fields, clock, flush_failure);
    return report;
  }
  report.Sent = true;
  report.Outcome = sender.Deliver(fields, clock);
  if (report.Outcome.Status != TExitStatus::Done && report.Outcome.MayPass && outbox != nullptr) {
    report.Outcome = Keep(*outbox, input.OutboxName, fields, clock, report.Outcome);
  }
  return report;
}

}  // namespace trelvo
