// The outbox: notifications that could not be delivered yet, kept in an SQLite file until a
// later run delivers them. Several processes may use one outbox at once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "request/clock_text.h"
#include "request/notification_fields.h"

struct sqlite3;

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

class TOutbox {
 public:
  /// Opens (creating it, readable by the owner only) the outbox at `path`. A process waits up to
  /// `busy_wait_ms` for another one that holds the outbox. Null with `error` on failure.
  static std::unique_ptr<TOutbox> Open(const std::string& path, int busy_wait_ms,
                                       std::string& error);
  ~TOutbox();
  TOutbox(const TOutbox&) = delete;
  TOutbox& operator=(const TOutbox&) = delete;

  /// Keeps a notification at the end of the queue.
  bool Add(const TNotificationFields& fields, const TClockText& clock, std::string& error);

  /// Delivers what the outbox holds, oldest first, one at a time: each entry is taken, delivered
  /// and removed inside one write transaction, so two processes never deliver the same entry and
  /// an entry is removed only once it was delivered. Stops at the first entry `deliver` reports
  /// as not delivered (false), which stays.
  TFlushReport Flush(const std::function<bool(const TQueuedNotification&)>& deliver,
                     std::string& error);

  /// Entries waiting, or -1 on failure.
  int Count();

 private:
  explicit TOutbox(sqlite3* db) : Db(db) {}
  bool Exec(const char* sql, std::string& error);
  sqlite3* Db;
};

}  // namespace trelvo
