// The run's policy: what to deliver, in which order, what to keep for later, and what the run
// reports. Plain logic over its collaborators (the request sender, the outbox, the clock), which
// the caller hands in, so every branch can be tested without a window, a browser or a network.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "outbox/outbox.h"
#include "request/clock_text.h"
#include "request/notification_fields.h"
#include "run/delivery_outcome.h"
#include "run/run_deadline.h"
#include "run/run_progress.h"

namespace trelvo {

/// Delivers one notification and judges the result. The window's browser component does it in
/// the running program.
class TRequestSender {
 public:
  virtual ~TRequestSender() = default;
  /// `written`, when set, is called once the request's bytes went to the connection (from
  /// another thread, maybe): the outbox then counts the send.
  virtual TDeliveryOutcome Deliver(const TNotificationFields& fields, const TClockText& clock,
                                   const std::function<void()>& written) = 0;
};

/// What the run was asked to do.
struct TSendRunInput {
  TNotificationFields Fields;
  bool FlushOnly = false;   ///< only deliver what the outbox holds (--flush)
  std::string OutboxName;   ///< the outbox setting, for messages; empty: no outbox configured
  std::string OutboxError;  ///< why the configured outbox could not be opened, if it could not
  /// The whole run, flush included, ends by then: no request starts too late to finish before
  /// it, and what was not reached stays queued. The request sender bounds each request by it.
  std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
  /// An entry queued longer ago moves aside as expired (the max_age setting); zero: never.
  std::chrono::seconds MaxAge{0};
  /// An entry sent and never confirmed waits this long before its next send, then 10 times as
  /// long (the resend_after setting); zero: it goes out again with the next run.
  std::chrono::seconds ResendAfter{0};
  /// What must be left of the deadline to start one more request (at most the request timeout).
  std::chrono::milliseconds LeastRequestTime{kLeastRequestTime};
};

/// What the run reports.
struct TSendRunReport {
  TDeliveryOutcome Outcome;           ///< the exit status and the one line for standard error
  std::vector<std::string> Warnings;  ///< lines for standard error, before the outcome's
  std::string Summary;                ///< for standard output; only a flush run has one
  /// A flush that found nothing waiting: it shows and records nothing (the outcome is Done).
  bool Silent = false;
};

/// Runs the policy:
/// - without an outbox, this run's notification, stamped by `read_clock`, is delivered and its
///   outcome reported; nothing is kept;
/// - with one, this run's notification is first written to the outbox (write-ahead), then the
///   outbox is delivered in the order it was queued, each entry with its own date and time, this
///   run's among them. Each kept entry first passes the command line's checks (phone rule, clock
///   text); one that fails them, or whose content the gateway refuses, moves aside with the
///   reason and the flush goes on. A fault every entry would meet (delivery_rules.h) stops the
///   flush with every entry waiting, this run's too, which then ends with status 8 (a flush:
///   with the fault's own status). An entry sent and never confirmed waits with the send counted
///   and the flush goes on. Entries not reached before the deadline stay queued;
/// - an entry that cannot be read or claimed is skipped with a warning (a flush: status 9);
/// - an outbox that cannot be opened, read or written ends the run with its own status (9) and
///   one line, never "nothing waiting"; this run's notification is still tried without it, and
///   then the run reports it as delivered, with a warning, or as neither sent nor kept (9);
/// - a flush (FlushOnly) reports "outbox: N delivered, M waiting, K failed"; any run that sees
///   failed entries warns once, except a flush that found nothing waiting, which is Silent.
/// `outbox` is null when none is configured or it could not be opened (then OutboxError says
/// why). `progress`, when given, is kept up to date while the run goes on (run_progress.h).
TSendRunReport RunSend(const TSendRunInput& input, TRequestSender& sender, TOutbox* outbox,
                       const std::function<TClockText()>& read_clock,
                       TRunProgress* progress = nullptr);

}  // namespace trelvo
