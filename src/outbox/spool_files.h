// The file primitives the outbox folder is built on: its folders' layout, durable writes and
// renames, listing, and the folder's lock. POSIX (spool_files-posix.cpp) and Windows
// (spool_files-win32.cpp). Paths are UTF-8; errors are the system's own words, on one line.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace trelvo::spool_files {

/// `dir` and `name` joined with the platform's separator.
std::string Join(const std::string& dir, const std::string& name);

/// The folder that holds `path`: "." for a bare name.
std::string Parent(const std::string& path);

/// What is at `path`, without following a symbolic link (a reparse point on Windows). Missing
/// also when it cannot be examined at all (its parent is missing, or not a folder).
enum class TPathKind { Missing, Folder, Link, Other };
TPathKind KindOf(const std::string& path);

/// The process that holds the lock file `path` (flock, as /proc/locks shows it) and whether it is
/// stopped (state T or t in /proc/PID/stat: a job suspended with ^Z, a process under a
/// debugger); Pid 0 when none holds it, or where it cannot be told (Windows).
struct TLockHolder {
  long Pid = 0;
  bool Stopped = false;
};
TLockHolder LockHolderOf(const std::string& path);

/// True when this user may make files in the folder `dir`; false with `error` ("DIR: why").
/// Leaves nothing behind (on Windows it makes a probe file that goes when it is closed).
bool MayWriteIn(const std::string& dir, std::string& error);

/// What the system says of a folder, for the outbox's layout rules to judge
/// (outbox/folder_layout.h). Read on the opened folder where it can be, so that nothing swapped
/// in meanwhile is trusted.
struct TFolderFacts {
  std::string Unexamined;  ///< why it could not be examined at all, as one line; else empty
  bool Link = false;       ///< a symbolic link (on Windows a reparse point)
  std::string LinkKind = "a symbolic link";
  bool Folder = false;
  std::string Unopened;  ///< POSIX: why the folder could not be opened (its mode is then lstat's)
  /// POSIX: its mode and owner, and how this process stands to them.
  bool HasMode = false;
  unsigned Mode = 0;
  bool Mine = false;  ///< owned by this process's user
  bool OwnerIsRoot = false;
  bool OwnerInGroup = false;  ///< its owner is a member of its group
  bool RunAsRoot = false;
  bool InGroup = false;  ///< this process is in its group
  std::string Owner;
  std::string Group;
  std::string Me;  ///< this process's user
  /// Windows: whether its access list lets in this user alone (with the system and the
  /// administrators), or who else it lets in.
  bool HasAccessList = false;
  bool OnlyOwner = false;
  std::string OthersWhy;
};
TFolderFacts ExamineFolder(const std::string& path);

/// True when the folder `path` is one its group shares (platform/shared_folder.h); never on
/// Windows.
bool SharedByGroup(const std::string& path);

/// Makes the folder `path` (its parent must exist) for its owner only (mode 0700; on Windows an
/// access list that grants the user alone), or with `shared`, shared with its group (mode 2770,
/// whatever the umask). True, changing nothing, when something is there already.
bool MakeFolder(const std::string& path, bool shared, std::string& error);

#ifdef _WIN32
/// Windows: true when the access list of `path` (a file or folder) lets in nobody but this
/// user, the system and the administrators; false with `why` naming who else may enter.
bool OnlyOwnerMayEnter(const std::string& path, std::string& why);
#endif

/// True when `path` is a regular file that begins with SQLite's file header.
bool IsSqliteFile(const std::string& path);

/// Writes `bytes` to `temp_path` (a new file: the owner's, or in a folder its group shares
/// readable by the group too), flushes it to disk, renames it to
/// `final_path` and flushes the folder, so that `final_path` is either whole or absent after a
/// crash. The temporary file is removed on failure.
bool WriteDurably(const std::string& temp_path, const std::string& final_path,
                  std::string_view bytes, std::string& error);

enum class TRead { Ok, Missing, Failed };
/// Reads the whole file. Missing when it does not exist (any longer); Failed, without reading
/// it, when it holds more than `most` bytes (TooLargeToRead says so).
TRead ReadWhole(const std::string& path, size_t most, std::string& bytes, std::string& error);
inline std::string TooLargeToRead(const std::string& path, unsigned long long size, size_t most) {
  return path + " holds " + std::to_string(size) + " bytes, more than an outbox entry can (" +
         std::to_string(most) + "): it was not read";
}

/// Renames `from` to `to` (replacing it) and flushes both folders.
bool RenameDurably(const std::string& from, const std::string& to, std::string& error);

/// Removes the file and flushes its folder; a file that is already gone counts as removed.
bool RemoveDurably(const std::string& path, std::string& error);

/// Removes the file without flushing its folder (FlushFolder, or the next durable change in
/// the folder, makes the removal last); a file that is already gone counts as removed.
bool Remove(const std::string& path, std::string& error);

/// Makes the changes to `dir`'s entries survive a power loss (nothing to do on Windows, where
/// each rename is written through).
bool FlushFolder(const std::string& dir, std::string& error);

/// The names of the regular files in `dir`, unsorted.
bool ListFiles(const std::string& dir, std::vector<std::string>& names, std::string& error);

/// Seconds since `path` was last written, or -1 when that cannot be told.
long long AgeSeconds(const std::string& path);

unsigned long ProcessId();

/// The outbox's lock: one exclusive lock on one file (flock; LockFileEx on Windows), released
/// when this object goes, or when the process ends however it ends.
class TFolderLock {
 public:
  /// Takes the lock on `path` (created when missing: owner-only, or in a folder its group shares
  /// for the group too; one this user may only read still locks), waiting for another holder
  /// until `until` at the latest. Null when it could not: `timed_out` tells a wait that ran out
  /// from a failure, which `error` describes.
  static std::unique_ptr<TFolderLock> Acquire(const std::string& path,
                                              std::chrono::steady_clock::time_point until,
                                              bool& timed_out, std::string& error);
  ~TFolderLock();
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

 private:
  explicit TFolderLock(void* handle) : Handle(handle) {}
  void* Handle;
};

}  // namespace trelvo::spool_files
