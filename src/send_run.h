// The run's policy: what to deliver, in which order, what to keep for later, and what the run
// reports. Plain logic over its collaborators (the request sender, the outbox, the clock), which
// the caller hands in, so every branch can be tested without a window, a browser or a network.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "delivery_outcome.h"
#include "outbox/outbox.h"
#include "request/clock_text.h"
#include "request/notification_fields.h"

namespace trelvo {

/// Delivers one notification and judges the result. The window's browser component does it in
/// the running program.
class TRequestSender {
 public:
  virtual ~TRequestSender() = default;
  virtual TDeliveryOutcome Deliver(const TNotificationFields& fields, const TClockText& clock) = 0;
};

/// What the run was asked to do.
struct TSendRunInput {
  TNotificationFields Fields;
  bool FlushOnly = false;   ///< only deliver what the outbox holds (--flush)
  std::string OutboxName;   ///< the outbox setting, for messages; empty: no outbox configured
  std::string OutboxError;  ///< why the configured outbox could not be opened, if it could not
};

/// What the run reports.
struct TSendRunReport {
  TDeliveryOutcome Outcome;           ///< the exit status and the one line for standard error
  std::vector<std::string> Warnings;  ///< lines for standard error, before the outcome's
  std::string Summary;                ///< for standard output; only a flush run has one
  bool Sent = false;                  ///< a request was asked of the sender
};

/// Runs the policy:
/// - nothing to send and nothing waiting: nothing happens (a flush says "nothing waiting");
/// - what the outbox holds goes first, oldest first, with its own date and time; a flush stops
///   at the first failure;
/// - this run's notification, stamped by `read_clock`, goes next; while the gateway is not taking
///   notifications (the flush stopped for a reason that may pass) it is queued behind the others
///   without being tried; when its own delivery fails for a reason that may pass, it is queued.
/// `outbox` may be null (no outbox configured, or it could not be opened).
TSendRunReport RunSend(const TSendRunInput& input, TRequestSender& sender, TOutbox* outbox,
                       const std::function<TClockText()>& read_clock);

}  // namespace trelvo
