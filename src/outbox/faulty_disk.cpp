/*
 * Puts scripted failures in front of the system's disk. An operation that has a step asks FaultAt
 * first: an empty answer passes the call on to SystemDisk(), any other becomes the error text and
 * the disk is left alone. Operations without a step go straight through, unseen by the Before
 * hook. The list of faults and their remaining counts is the state that carries over from one call
 * to the next.
 */
#include "outbox/faulty_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace trelvo {

// The first fault in the order of Fail calls that fits wins, and only its count goes down. Before
// runs ahead of the search, so a fault the hook adds or clears already counts for this operation.
std::string TFaultyDisk::FaultAt(TStep step, const std::string& path) {
  if (Before) Before(step, path);
  std::string matched = path;
  // Only the path is converted, so a PathPart written with backslashes would match nothing.
  std::replace(matched.begin(), matched.end(), '\\', '/');
  for (TFault& fault : Faults) {
    // A used-up fault stays in the list but is passed over, letting a later one match. With Times
    // = 2 the count goes 2, 1, 0 and the third operation gets through; -1 is never counted down.
    if (fault.Step != step || fault.Times == 0 ||
        matched.find(fault.PathPart) == std::string::npos) {
      continue;
    }
    if (fault.Times > 0) --fault.Times;
    return std::strerror(fault.Errno);
  }
  return {};
}

TOutboxDisk::TPathKind TFaultyDisk::KindOf(const std::string& path) {
  return SystemDisk().KindOf(path);
}

bool TFaultyDisk::ListFiles(const std::string& dir, std::vector<std::string>& names,
                            std::string& error) {
  const std::string fault = FaultAt(TStep::List, dir);
  if (fault.empty()) return SystemDisk().ListFiles(dir, names, error);
  error = "cannot read the folder " + dir + ": " + fault;
  return false;
}

TOutboxDisk::TRead TFaultyDisk::ReadWhole(const std::string& path, size_t most, std::string& bytes,
                                          std::string& error) {
  const std::string fault = FaultAt(TStep::Read, path);
  if (fault.empty()) return SystemDisk().ReadWhole(path, most, bytes, error);
  // A file that isn't there is reported missing even under a read fault, though the fault has by
  // then used up one of its Times.
  if (KindOf(path) == TPathKind::Missing) return TRead::Missing;
  error = "cannot read " + path + ": " + fault;
  return TRead::Failed;
}

bool TFaultyDisk::WriteDurably(const std::string& temp_path, const std::string& final_path,
                               std::string_view bytes, std::string& error) {
  // Matched by the final path although the message names the temporary one. A fault leaves neither
  // file written.
  const std::string fault = FaultAt(TStep::Write, final_path);
  if (fault.empty()) return SystemDisk().WriteDurably(temp_path, final_path, bytes, error);
  error = "cannot write " + temp_path + ": " + fault;
  return false;
}

bool TFaultyDisk::RenameDurably(const std::string& from, const std::string& to,
                                std::string& error) {
  const std::string fault = FaultAt(TStep::Rename, to);
  if (fault.empty()) return SystemDisk().RenameDurably(from, to, error);
  error = "cannot rename " + from + " to " + to + ": " + fault;
  return false;
}

bool TFaultyDisk::RemoveDurably(const std::string& path, std::string& error) {
  const std::string fault = FaultAt(TStep::Remove, path);
  if (fault.empty()) return SystemDisk().RemoveDurably(path, error);
  error = "cannot remove " + path + ": " + fault;
  return false;
}

bool TFaultyDisk::Remove(const std::string& path, std::string& error) {
  // Shares its step with RemoveDurably, and so the count too: a fault with Times = 1 spent there
  // no longer hits here.
  const std::string fault = FaultAt(TStep::Remove, path);
  if (fault.empty()) return SystemDisk().Remove(path, error);
  error = "cannot remove " + path + ": " + fault;
  return false;
}

bool TFaultyDisk::FlushFolder(const std::string& dir, std::string& error) {
  return SystemDisk().FlushFolder(dir, error);
}

long long TFaultyDisk::AgeSeconds(const std::string& path) { return SystemDisk().AgeSeconds(path); }

std::unique_ptr<TOutboxDisk::TLock> TFaultyDisk::Lock(const std::string& path,
                                                      std::chrono::steady_clock::time_point until,
                                                      bool& timed_out, std::string& error) {
  // Cleared first, so that after a null result the caller can tell a timeout from an error.
  timed_out = false;
  const std::string fault = FaultAt(TStep::Lock, path);
  if (fault.empty()) return SystemDisk().Lock(path, until, timed_out, error);
  // FaultAt hands back only text, so the held lock is recognised by comparing words. It returns at
  // once without waiting for `until`, and leaves `error` as it was.
  if (fault == std::strerror(EWOULDBLOCK)) {
    timed_out = true;
  } else {
    error = "cannot lock " + path + ": " + fault;
  }
  return nullptr;
}

bool TFaultyDisk::MakeFolder(const std::string& path, bool shared, std::string& error) {
  return SystemDisk().MakeFolder(path, shared, error);
}

spool_files::TFolderFacts TFaultyDisk::ExamineFolder(const std::string& path) {
  return SystemDisk().ExamineFolder(path);
}

bool TFaultyDisk::SharedByGroup(const std::string& path) {
  return SystemDisk().SharedByGroup(path);
}

bool TFaultyDisk::MayWriteIn(const std::string& dir, std::string& error) {
  return SystemDisk().MayWriteIn(dir, error);
}

bool TFaultyDisk::IsSqliteFile(const std::string& path) { return SystemDisk().IsSqliteFile(path); }

spool_files::TLockHolder TFaultyDisk::LockHolderOf(const std::string& path) {
  return SystemDisk().LockHolderOf(path);
}

}  // namespace trelvo
