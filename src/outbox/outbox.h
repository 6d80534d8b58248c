// The outbox: notifications that could not be delivered yet, kept until a later run delivers
// them. Several processes may use one outbox at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "request/clock_text.h"
#include "request/notification_fields.h"

namespace trelvo {

/// One kept notification: its six values and the date and time it was first composed with.
/// Nothing of the gateway's settings is kept, the secrets least of all.
struct TQueuedNotification {
  long long Id = 0;
  TNotificationFields Fields;
  TClockText Clock;
};

/// What a flush did.
struct TFlushReport {
  int Delivered = 0;
  bool Stopped = false;  ///< a delivery failed; the rest waits
  int Waiting = 0;       ///< entries left after the flush
};

/// The outbox as the run's policy uses it; Open makes the platform's one.
class TOutbox {
 public:
  /// Opens (creating it, readable by the owner only) the outbox at `path`. A process waits up to
  /// `busy_wait_ms` for another one that holds the outbox. Null with `error` on failure.
  static std::unique_ptr<TOutbox> Open(const std::string& path, int busy_wait_ms,
                                       std::string& error);
  virtual ~TOutbox() = default;

  /// Keeps a notification at the end of the queue.
  virtual bool Add(const TNotificationFields& fields, const TClockText& clock,
                   std::string& error) = 0;

  /// Delivers what the outbox holds, oldest first, one at a time, so that two processes never
  /// deliver the same entry and an entry is removed only once it was delivered. Stops at the
  /// first entry `deliver` reports as not delivered (false), which stays.
  virtual TFlushReport Flush(const std::function<bool(const TQueuedNotification&)>& deliver,
                             std::string& error) = 0;

  /// Entries waiting, or -1 on failure.
  virtual int Count() = 0;
};

}  // namespace trelvo
