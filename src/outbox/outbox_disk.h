// The file operations the outbox folder is built on, as one interface: the spool takes a disk
// and never calls the system itself, so that its tests can hand it one that fails at any step
// (faulty_disk.h). SystemDisk() is the real one, over spool_files.h.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "outbox/spool_files.h"

namespace trelvo {

class TOutboxDisk {
 public:
  using TPathKind = spool_files::TPathKind;
  using TRead = spool_files::TRead;
  using TLock = spool_files::TFolderLock;
  virtual ~TOutboxDisk() = default;

  /// What is at `path`, without following a link (spool_files.h, KindOf).
  virtual TPathKind KindOf(const std::string& path) = 0;
  /// The names of the regular files in `dir`, unsorted.
  virtual bool ListFiles(const std::string& dir, std::vector<std::string>& names,
                         std::string& error) = 0;
  /// The whole file, at most `most` bytes (spool_files.h, ReadWhole).
  virtual TRead ReadWhole(const std::string& path, size_t most, std::string& bytes,
                          std::string& error) = 0;
  /// `bytes` written to `temp_path`, flushed, and renamed to `final_path`: whole or absent.
  virtual bool WriteDurably(const std::string& temp_path, const std::string& final_path,
                            std::string_view bytes, std::string& error) = 0;
  /// Renames `from` to `to` (replacing it) and flushes both folders.
  virtual bool RenameDurably(const std::string& from, const std::string& to,
                             std::string& error) = 0;
  /// Removes the file and flushes its folder; one already gone counts as removed.
  virtual bool RemoveDurably(const std::string& path, std::string& error) = 0;
  /// Removes the file; the next flush of its folder makes that last.
  virtual bool Remove(const std::string& path, std::string& error) = 0;
  virtual bool FlushFolder(const std::string& dir, std::string& error) = 0;
  /// Seconds since `path` was last written, or -1 when that cannot be told.
  virtual long long AgeSeconds(const std::string& path) = 0;
  /// The exclusive lock on the file `path`, waited for until `until` (spool_files.h,
  /// TFolderLock::Acquire).
  virtual std::unique_ptr<TLock> Lock(const std::string& path,
                                      std::chrono::steady_clock::time_point until, bool& timed_out,
                                      std::string& error) = 0;
  /// Makes the folder `path`, for its owner only or shared by its group (spool_files.h).
  virtual bool MakeFolder(const std::string& path, bool shared, std::string& error) = 0;
  /// What the system says of the folder at `path`, for the layout rules (folder_layout.h).
  virtual spool_files::TFolderFacts ExamineFolder(const std::string& path) = 0;
  virtual bool SharedByGroup(const std::string& path) = 0;
  virtual bool MayWriteIn(const std::string& dir, std::string& error) = 0;
  virtual bool IsSqliteFile(const std::string& path) = 0;
  virtual spool_files::TLockHolder LockHolderOf(const std::string& path) = 0;
};

/// The disk of the system the program runs on.
TOutboxDisk& SystemDisk();

}  // namespace trelvo
