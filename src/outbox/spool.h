// The outbox folder: one small text file per notification that has not been delivered yet,
// written before its first attempt, the way mail queues keep mail.
//
//   OUTBOX/                    owner-only (0700; on Windows an ACL for the user alone)
//     lock                     held by the one run that delivers at a time
//     tmp/                     entries being written; never delivered from here
//     20261218-140509-123456-4242-1.txt       waiting, oldest name first
//     20261218-140511-000042-4250-1.sending   claimed by the run delivering it now
//     failed/                  entries the gateway refused for good, with the reason
//
// An entry is written to tmp/, flushed to disk and renamed into place, so it is whole or absent.
// A delivering run holds the lock, renames an entry to .sending (its claim) before sending it and
// removes it only once the gateway confirmed it. A .sending entry found by the lock's next holder
// was left by a run that ended during its delivery: it is sent again (at least once).
//
// This layout is written in spool.cpp alone: the spool and --check (InspectOutbox) both read it
// from there.
#pragma once

#include <memory>
#include <string>

#include "outbox/outbox.h"
#include "outbox/spool_entry.h"

namespace trelvo {

/// What the outbox at a path holds, and whether this user can use it.
struct TOutboxFacts {
  bool Writable = false;  ///< this user can make it (when missing) or write in it
  bool Exists = false;
  int Waiting = 0;    ///< entries waiting, claimed ones included
  int Failed = 0;     ///< entries moved aside to failed/
  std::string Error;  ///< why it cannot be written or read, or what it is instead of a folder
};

/// The outbox at `path` as it is, read without making, locking or changing anything (what
/// --check shows): a folder not made yet is writable when its parent is; something other than a
/// folder is not writable, with the line a run would give for it.
TOutboxFacts InspectOutbox(const std::string& path);

class TSpool final : public TOutbox {
 public:
  /// Opens the outbox folder at `folder`, making it (and tmp/, failed/) owner-only when missing.
  /// Null with `error` when it cannot be used: a symbolic link, open to others, not a folder (an
  /// outbox file of an earlier version gets a line saying what to do with it), unreadable.
  static std::unique_ptr<TSpool> Open(const std::string& folder, std::string& error);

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

  const std::string& Folder() const { return Path; }

 private:
  explicit TSpool(std::string folder) : Path(std::move(folder)) {}
  bool MoveToFailed(const std::string& name, const std::string& stem, TSpoolEntry entry,
                    const std::string& reason, std::string& error);
  void RemoveStaleTemporaries();
  std::string Path;
};

}  // namespace trelvo
