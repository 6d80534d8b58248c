// The outbox folder: one small text file per notification that has not been delivered yet,
// written before its first attempt, the way mail queues keep mail.
//
//   OUTBOX/                    owner-only (0700; on Windows an ACL for the user alone), or on
//                              POSIX shared by a group (2770: folder_layout.h)
//     lock                     held by the one run that delivers at a time
//     tmp/                     entries being written; never delivered from here
//     q000000000041-4242-1.txt       waiting; "q", its place in the queue, process id, count
//     q000000000042-4250-1.sending   claimed by the run delivering it now
//     q000000000043-4250-1.sent      claimed, and its request was written: it may have arrived
//     20261218-140509-123456-4242-1.txt   waiting, named by an earlier version (by the time);
//                              such names go out first, in their order
//     failed/                  entries set aside, each with its "failed:" reason
//
// An entry is written to tmp/, flushed to disk and renamed into place, so it is whole or absent.
// A delivering run holds the lock, renames an entry to .sending (its claim) before sending it,
// to .sent once the request's bytes went to the connection, and removes it only once the gateway
// confirmed it. A claim found by the lock's next holder was left by a run that ended during its
// delivery: a .sending one had not written its request (or its mark was lost) and goes out again
// without counting; a .sent one may have arrived, so it counts as a send that was never confirmed,
// and it is sent again (at least once) until kMostUnconfirmedSends, each time only once that count
// is written into it. The mark is made while the answer is awaited; one lost to a crash costs at
// most one more copy.
//
// This layout is written in spool.cpp alone: the spool and --check (InspectOutbox) both read it
// from there.
#pragma once

#include <memory>
#include <string>

#include "outbox/outbox.h"
#include "outbox/outbox_disk.h"
#include "outbox/spool_entry.h"

namespace trelvo {

/// What the outbox at a path holds, and whether this user can use it.
struct TOutboxFacts {
  bool Writable = false;  ///< this user can make it (when missing) or write in it
  bool Exists = false;
  int Waiting = 0;    ///< entries waiting, claimed ones included
  int Failed = 0;     ///< entries moved aside to failed/
  std::string Error;  ///< why it cannot be written or read, or what it is instead of a folder
  /// Something inside it that stops every run that uses it (tmp/ or failed/ that is not a
  /// folder, a lock that is a folder), and what to do about it; empty when there is none.
  std::string Fault;
  std::string FaultFix;
  long LockHolder = 0;             ///< the process that holds its lock now, or 0 (Linux only)
  bool LockHolderStopped = false;  ///< and it is stopped: no run can deliver until it goes on
  /// For a folder: whether its layout (and that of tmp/ and failed/) lets this user use it, as a
  /// run judges it (folder_layout.h, JudgeOutboxFolder): what it is, or what is wrong and the fix.
  bool LayoutOk = false;
  std::string Layout;
  std::string LayoutFix;
};

/// The outbox at `path` as it is, read without making, locking or changing anything (what
/// --check shows): a folder not made yet is writable when its parent is; something other than a
/// folder is not writable, with the line a run would give for it.
TOutboxFacts InspectOutbox(const std::string& path);

/// One entry as `trelvo --outbox` lists it.
struct TListedEntry {
  bool Failed = false;    ///< in failed/
  bool Claimed = false;   ///< being delivered now, or its run ended during the delivery
  std::string Name;       ///< its file name
  bool Readable = false;  ///< read as an entry; else Problem says why (and Entry.Failed, if any)
  TSpoolEntry Entry;
  std::string Problem;
};

/// Every entry at `path`, the waiting ones in the order they go out, then the failed ones, read
/// without making, locking or changing anything. False with `error` when the folder cannot be
/// read; a folder not made yet holds nothing.
bool ListOutbox(const std::string& path, std::vector<TListedEntry>& entries, std::string& error);

/// What `trelvo --requeue` did.
struct TRequeueReport {
  int Moved = 0;              ///< back to waiting, with their attempts and age reset
  int Woken = 0;              ///< waiting for their next send, now sent with the next flush
  int Left = 0;               ///< left in failed/: not readable as entries (damaged)
  std::string LeftWhy;        ///< the first of them, and why
  bool LockTimedOut = false;  ///< another run delivered for the whole wait: nothing was moved
  std::string Error;          ///< the outbox itself failed; what was not moved yet stays
};

class TSpool final : public TOutbox {
 public:
  /// Opens the outbox folder at `folder`, making it (and tmp/, failed/) when missing: owner-only,
  /// or inside a folder its group shares, shared the same way.
  /// Null with `error` when it cannot be used: a symbolic link, open to others, not a folder (an
  /// outbox file of an earlier version gets a line saying what to do with it), unreadable.
  static std::unique_ptr<TSpool> Open(const std::string& folder, std::string& error);
  /// The same over `disk`, which must outlive the spool.
  static std::unique_ptr<TSpool> Open(const std::string& folder, TOutboxDisk& disk,
                                      std::string& error);

  /// Writes a notification ahead of its first attempt; `id` names its entry.
  bool Add(const TNotificationFields& fields, const TClockText& clock, std::string& id,
           std::string& error) override;

  /// Delivers waiting entries oldest first under the lock, each claimed before `deliver` is
  /// called with it. Stops at the first Stop verdict, at StartBefore, or when a claim, a removal
  /// or a move cannot be written (then nothing more goes out, so nothing goes out twice).
  TFlushReport Flush(const std::function<TEntryResult(const TQueuedNotification&)>& deliver,
                     const TFlushLimits& limits) override;

  /// Entries waiting and failed. False with `error` when the folder cannot be read.
  bool Count(int& waiting, int& failed, std::string& error) const override;

  /// Where entry `id` is now; Gone once delivered (or removed by hand). `reason` of a failed one.
  TFate Fate(const std::string& id, std::string* reason) const override;

  /// Moves every failed entry back to waiting, as it was first queued (its place, its date and
  /// time) but with its attempts and its age reset, under the lock (waited for until
  /// `lock_until`), and ends the wait of every entry waiting for its next send. Files that are
  /// not readable entries stay in failed/.
  TRequeueReport Requeue(std::chrono::steady_clock::time_point lock_until);

  const std::string& Folder() const { return Path; }

 private:
  struct TFlushEntry;
  TSpool(std::string folder, TOutboxDisk& disk) : Path(std::move(folder)), Disk(disk) {}
  std::string At(const std::string& name) const;
  std::string Temporary(const std::string& name) const;
  // The steps of a flush, one entry at a time: read, judge, claim, deliver, settle. Each of the
  // first three is false when the entry goes no further (left, skipped or set aside).
  bool FlushOne(const std::string& found,
                const std::function<TEntryResult(const TQueuedNotification&)>& deliver,
                const TFlushLimits& limits, TFlushReport& report);
  bool ReadForFlush(TFlushEntry& entry, TFlushReport& report);
  bool Judge(TFlushEntry& entry, const TFlushLimits& limits, TFlushReport& report);
  /// False when it waits for its next send (sent before and never confirmed).
  bool Due(TFlushEntry& entry, TFlushReport& report);
  bool Claim(TFlushEntry& entry, TFlushReport& report);
  /// False when the flush stops here.
  bool Settle(TFlushEntry& entry, const TEntryResult& result, TFlushReport& report);
  void SettleUnconfirmed(TFlushEntry& entry, const std::string& last, TFlushReport& report);
  void EndFlush(TFlushReport& report);
  /// The entry at `name` moved to failed/ as `text`, which holds its reason; false, the entry
  /// left where it was, when that cannot be written.
  bool MoveAside(const std::string& name, const std::string& stem, const std::string& text,
                 std::string& error);
  /// Writes `attempts` and the time of its `next` send into the claimed entry (and `entry`) when
  /// they changed.
  bool CountSends(const std::string& claimed, const std::string& stem, TSpoolEntry& entry,
                  int attempts, const std::string& next, std::string& error);
  /// The claimed entry back in line as `stem`.txt, with `attempts` and `next` written into it
  /// first when they changed.
  bool PutBack(const std::string& claimed, const std::string& stem, TSpoolEntry entry, int attempts,
               const std::string& next, std::string& error);
  void RemoveStaleTemporaries(TFlushReport& report);
  void WakeWaiting(TRequeueReport& report);
  std::string Path;
  TOutboxDisk& Disk;
};

}  // namespace trelvo
