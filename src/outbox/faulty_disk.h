// A disk for tests that fails where it is told to: the system's disk (files in a test's own
// folder) with faults laid over it, each one operation on the paths that hold a given part, with
// the system's error (a full disk, an I/O error, a refusal, a read-only disk).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "outbox/outbox_disk.h"

namespace trelvo {

class TFaultyDisk final : public TOutboxDisk {
 public:
  /// The operation a fault hits; a Rename is matched by where it goes, a Write by the file it
  /// makes.
  enum class TStep { List, Read, Write, Rename, Remove, Lock };
  struct TFault {
    TStep Step = TStep::Write;
    std::string PathPart;  ///< the fault hits paths that hold this ('/' between folders, on
                           ///< Windows too); empty: every path
    int Errno = 0;         ///< what the system says (ENOSPC, EIO, EACCES, EROFS); for a Lock,
                           ///< EWOULDBLOCK is another run holding it for the whole wait
    int Times = -1;        ///< how many operations it hits; -1: all of them
  };

  void Fail(const TFault& fault) { Faults.push_back(fault); }
  void Heal() { Faults.clear(); }
  /// Called before every operation that changes the disk or takes the lock, with its path.
  std::function<void(TStep, const std::string&)> Before;

  TPathKind KindOf(const std::string& path) override;
  bool ListFiles(const std::string& dir, std::vector<std::string>& names,
                 std::string& error) override;
  TRead ReadWhole(const std::string& path, size_t most, std::string& bytes,
                  std::string& error) override;
  bool WriteDurably(const std::string& temp_path, const std::string& final_path,
                    std::string_view bytes, std::string& error) override;
  bool RenameDurably(const std::string& from, const std::string& to, std::string& error) override;
  bool RemoveDurably(const std::string& path, std::string& error) override;
  bool Remove(const std::string& path, std::string& error) override;
  bool FlushFolder(const std::string& dir, std::string& error) override;
  long long AgeSeconds(const std::string& path) override;
  std::unique_ptr<TLock> Lock(const std::string& path, std::chrono::steady_clock::time_point until,
                              bool& timed_out, std::string& error) override;
  bool MakeFolder(const std::string& path, bool shared, std::string& error) override;
  spool_files::TFolderFacts ExamineFolder(const std::string& path) override;
  bool SharedByGroup(const std::string& path) override;
  bool MayWriteIn(const std::string& dir, std::string& error) override;
  bool IsSqliteFile(const std::string& path) override;
  spool_files::TLockHolder LockHolderOf(const std::string& path) override;

 private:
  /// The system's words for the first fault that hits `step` on `path` (and counts it), or empty.
  std::string FaultAt(TStep step, const std::string& path);
  std::vector<TFault> Faults;
};

}  // namespace trelvo
