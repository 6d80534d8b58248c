// The outbox as the run's policy uses it: notifications written before their first attempt and
// kept until the gateway confirmed them. Several processes may use one outbox at once. The one
// implementation is the outbox folder (spool.h), the same on every platform.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "request/clock_text.h"
#include "request/notification_fields.h"

namespace trelvo {

/// One waiting notification as a delivering run sees it: its six values and the date and time
/// it was first composed with. Nothing of the gateway's settings is kept, the secrets least of
/// all.
struct TQueuedNotification {
  std::string Id;
  TNotificationFields Fields;
  TClockText Clock;
  int UnconfirmedSends = 0;  ///< earlier sends that no answer confirmed or refused
  /// Called by the delivering side once this send's request went to the connection: from then
  /// on the send counts, even if the run ends before an answer. A send that never got that far
  /// (killed while connecting) is no send, and the entry goes out again without counting it.
  std::function<void()> MarkSent;
};

/// How often an entry is sent without an answer that confirms or refuses it before it moves
/// aside: each such send may have delivered it, so the bound is on the copies a recipient gets.
inline constexpr int kMostUnconfirmedSends = 3;

/// The words of the reason an entry set aside after kMostUnconfirmedSends sends carries.
inline constexpr const char* kNeverConfirmed = "times, never confirmed";

/// How long an entry waits after its `sends`-th send that no answer confirmed or refused before
/// it is sent again, `first` after the first one and 10 times as long after the second, the way
/// mail queues back off; a run's own new notification never waits.
inline std::chrono::seconds ResendWait(int sends, std::chrono::seconds first) {
  return sends <= 1 ? first : first * 10;
}

/// What became of one entry a flush tried.
struct TEntryResult {
  enum class TVerdict {
    Delivered,    ///< the gateway confirmed it: removed
    Refused,      ///< its own content was refused: moved aside to the failed entries with `Reason`
    Stop,         ///< a fault every entry would meet: it stays, and the flush stops
    Unconfirmed,  ///< sent, never confirmed: it stays with the send counted, and the flush goes on;
                  ///< the kMostUnconfirmedSends-th such send moves it aside
  };
  TVerdict Verdict = TVerdict::Stop;
  std::string Reason;
};

/// Bounds of one flush.
struct TFlushLimits {
  std::chrono::steady_clock::time_point LockUntil;    ///< wait for another run's lock until
  std::chrono::steady_clock::time_point StartBefore;  ///< start no entry after this
  /// An entry queued longer ago than this moves aside as expired instead of being sent; zero:
  /// entries never expire.
  std::chrono::seconds MaxAge{0};
  /// The first wait of an entry sent and never confirmed before it goes out again (ResendWait);
  /// zero: it goes out again with the next flush.
  std::chrono::seconds ResendAfter{0};
};

/// What a flush did.
struct TFlushReport {
  int Delivered = 0;
  int Refused = 0;          ///< moved aside by this flush
  int NeverConfirmed = 0;   ///< of them: sent kMostUnconfirmedSends times without an answer
  std::string AsideReason;  ///< the reason of the last entry this flush moved aside
  int Unconfirmed = 0;      ///< sent without an answer that confirmed or refused them; waiting
  /// Entries left waiting for their next send (sent before and never confirmed), and the time
  /// the first of them goes out again (UTC, as an entry's "next:").
  int NotYet = 0;
  std::string NextSend;
  /// Entries that could not be read or claimed (another user's, held open, a read-only folder):
  /// left where they are, never sent; the flush went on without them.
  int Skipped = 0;
  std::string SkippedWhy;  ///< the first of them, and why
  /// The first was skipped because a write in the outbox failed (its claim, its count of sends,
  /// its move to failed/): a full or read-only disk, not the entry itself.
  bool SkippedUnwritable = false;
  bool Stopped = false;       ///< a delivery failed for a reason that may pass; the rest waits
  bool OutOfTime = false;     ///< entries were left unstarted at StartBefore
  bool LockTimedOut = false;  ///< another run held the lock for the whole wait: nothing was tried
  std::string Error;  ///< the outbox itself failed (read, claim, removal): nothing more went out
  /// The first error the flush went on from (litter it could not clear, an entry left claimed or
  /// moved aside without its reason); empty when there was none.
  std::string Warning;
  int Waiting = -1;  ///< entries waiting afterwards (-1: unknown)
  int Failed = -1;   ///< entries moved aside, afterwards (-1: unknown)
};

class TOutbox {
 public:
  /// Opens the platform's outbox at `path` (spool.h). Null with `error` when it cannot be used.
  static std::unique_ptr<TOutbox> Open(const std::string& path, std::string& error);
  virtual ~TOutbox() = default;

  /// Writes a notification ahead of its first attempt, at the end of the queue; `id` names it.
  virtual bool Add(const TNotificationFields& fields, const TClockText& clock, std::string& id,
                   std::string& error) = 0;

  /// Delivers waiting entries in the order they were queued, one run at a time, each claimed
  /// before `deliver` is called with it and removed only once it was delivered. An entry that
  /// cannot be read or claimed is skipped; one that cannot be read as an entry, or that expired,
  /// moves aside with its reason. Stops at the first Stop verdict, at StartBefore, or when the
  /// outbox cannot record what happened (then nothing more goes out).
  virtual TFlushReport Flush(const std::function<TEntryResult(const TQueuedNotification&)>& deliver,
                             const TFlushLimits& limits) = 0;

  /// Entries waiting and failed. False with `error` when the outbox cannot be read.
  virtual bool Count(int& waiting, int& failed, std::string& error) const = 0;

  enum class TFate { Waiting, Failed, Gone };
  /// Where entry `id` is now; Gone once delivered (or removed by hand), which is told only while
  /// no other run is delivering (an entry in flight is at no name for a moment); `reason` of a
  /// failed one, or of a waiting one sent before and never confirmed (when it goes out again).
  virtual TFate Fate(const std::string& id, std::string* reason) const = 0;
};

}  // namespace trelvo
