#include "outbox/spool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "outbox/spool_files.h"

namespace trelvo {

namespace sf = spool_files;

namespace {

// The wall clock, in microseconds since 1970 (UTC): entry names and stamps.
long long UnixMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The outbox folder's layout (spool.h).
constexpr const char* kWaiting = ".txt";      // an entry waiting; in failed/, one moved aside
constexpr const char* kClaimed = ".sending";  // an entry claimed by the run delivering it
constexpr const char* kTemporaries = "tmp";
constexpr const char* kFailedEntries = "failed";
constexpr const char* kLock = "lock";
// A temporary file this old was left by a writer that died before renaming it: its notification
// was never attempted (the write comes first), so it is only litter.
constexpr long long kStaleTemporarySeconds = 3600;

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An entry to deliver: a regular file (ListFiles gives no other) named "*.txt" or "*.sending".
bool IsEntry(const std::string& name) {
  return EndsWith(name, kWaiting) || EndsWith(name, kClaimed);
}

std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

// Entries waiting (claimed ones included) and moved aside; a failed/ not made yet holds none.
bool CountEntries(const std::string& folder, int& waiting, int& failed, std::string& error) {
  std::vector<std::string> names;
  if (!sf::ListFiles(folder, names, error)) return false;
  waiting = static_cast<int>(std::count_if(names.begin(), names.end(), IsEntry));
  failed = 0;
  const std::string failed_folder = sf::Join(folder, kFailedEntries);
  if (sf::KindOf(failed_folder) == sf::TPathKind::Missing) return true;
  if (!sf::ListFiles(failed_folder, names, error)) return false;
  failed = static_cast<int>(std::count_if(
      names.begin(), names.end(), [](const std::string& n) { return EndsWith(n, kWaiting); }));
  return true;
}

// An outbox file of the version that kept the outbox in SQLite: what to do with it.
std::string EarlierOutboxFileError(const std::string& path) {
  return path +
         " is an outbox file of an earlier Trelvo (SQLite); the outbox is now a folder: see "
         "what it holds with sqlite3 " +
         path + " 'SELECT * FROM outbox', send that again, then remove the file";
}

}  // namespace

TOutboxFacts InspectOutbox(const std::string& path) {
  TOutboxFacts facts;
  const sf::TPathKind kind = sf::KindOf(path);
  if (kind == sf::TPathKind::Missing) {
    // Made when a notification first waits, in its parent folder.
    facts.Writable = sf::MayWriteIn(sf::Parent(path), facts.Error);
    return facts;
  }
  facts.Exists = true;
  if (kind != sf::TPathKind::Folder) {
    // What a run would say of it: an earlier version's outbox file, a link, not a folder.
    if (sf::IsSqliteFile(path)) {
      facts.Error = EarlierOutboxFileError(path);
    } else if (sf::ExamineOwnerOnlyFolder(path, facts.Error)) {
      facts.Error = path + " changed while it was examined";
    }
    return facts;
  }
  facts.Writable = sf::MayWriteIn(path, facts.Error) &&
                   CountEntries(path, facts.Waiting, facts.Failed, facts.Error);
  return facts;
}

std::unique_ptr<TSpool> TSpool::Open(const std::string& folder, std::string& error) {
  if (folder.empty()) {
    error = "the outbox setting is empty";
    return nullptr;
  }
  if (sf::IsSqliteFile(folder)) {
    error = EarlierOutboxFileError(folder);
    return nullptr;
  }
  if (!sf::PrepareOwnerOnlyFolder(folder, error)) return nullptr;
  for (const char* sub : {kTemporaries, kFailedEntries}) {
    if (!sf::PrepareOwnerOnlyFolder(sf::Join(folder, sub), error)) return nullptr;
  }
  std::unique_ptr<TSpool> spool(new TSpool(folder));
  int waiting = 0;
  int failed = 0;
  if (!spool->Count(waiting, failed, error)) return nullptr;
  return spool;
}

std::unique_ptr<TOutbox> TOutbox::Open(const std::string& path, std::string& error) {
  return TSpool::Open(path, error);
}

bool TSpool::Add(const TNotificationFields& fields, const TClockText& clock, std::string& id,
                 std::string& error) {
  static std::atomic<unsigned> sequence{0};
  const long long now = UnixMicros();
  const std::string name = SpoolEntryName(now, sf::ProcessId(), ++sequence);
  TSpoolEntry entry;
  entry.Fields = fields;
  entry.Clock = clock;
  entry.Queued = UtcStamp(now);
  if (!sf::WriteDurably(sf::Join(sf::Join(Path, kTemporaries), name), sf::Join(Path, name),
                        FormatSpoolEntry(entry), error)) {
    return false;
  }
  id = Stem(name);
  return true;
}

bool TSpool::Count(int& waiting, int& failed, std::string& error) const {
  return CountEntries(Path, waiting, failed, error);
}

TOutbox::TFate TSpool::Fate(const std::string& id, std::string* reason) const {
  std::string bytes;
  std::string error;
  for (const char* suffix : {kWaiting, kClaimed}) {
    if (sf::ReadWhole(sf::Join(Path, id + suffix), bytes, error) != sf::TRead::Missing) {
      return TFate::Waiting;
    }
  }
  const sf::TRead failed =
      sf::ReadWhole(sf::Join(sf::Join(Path, kFailedEntries), id + kWaiting), bytes, error);
  if (failed == sf::TRead::Missing) return TFate::Gone;
  if (reason != nullptr) {
    TSpoolEntry entry;
    *reason = ParseSpoolEntry(bytes, entry, error) ? entry.Failed : std::string();
  }
  return TFate::Failed;
}

bool TSpool::MoveToFailed(const std::string& name, const std::string& stem, TSpoolEntry entry,
                          const std::string& reason, std::string& error) {
  const std::string target = sf::Join(sf::Join(Path, kFailedEntries), stem + kWaiting);
  entry.Failed = UtcStamp(UnixMicros()) + " " + reason;
  // The copy with the reason first; where it cannot be written, the entry moves as it is.
  std::string ignored;
  if (sf::WriteDurably(sf::Join(sf::Join(Path, kTemporaries), stem + ".failed"), target,
                       FormatSpoolEntry(entry), ignored)) {
    return sf::RemoveDurably(sf::Join(Path, name), error);
  }
  return sf::RenameDurably(sf::Join(Path, name), target, error);
}

void TSpool::RemoveStaleTemporaries() {
  const std::string tmp = sf::Join(Path, kTemporaries);
  std::vector<std::string> names;
  std::string ignored;
  if (!sf::ListFiles(tmp, names, ignored)) return;
  for (const std::string& name : names) {
    const std::string path = sf::Join(tmp, name);
    if (sf::AgeSeconds(path) > kStaleTemporarySeconds) sf::RemoveDurably(path, ignored);
  }
}

TFlushReport TSpool::Flush(const std::function<TEntryResult(const TQueuedNotification&)>& deliver,
                           const TFlushLimits& limits) {
  TFlushReport report;
  bool timed_out = false;
  const auto lock =
      sf::TFolderLock::Acquire(sf::Join(Path, kLock), limits.LockUntil, timed_out, report.Error);
  if (!lock) {
    report.LockTimedOut = timed_out;
    std::string ignored;
    Count(report.Waiting, report.Failed, ignored);
    return report;
  }
  RemoveStaleTemporaries();

  std::vector<std::string> names;
  if (!sf::ListFiles(Path, names, report.Error)) return report;
  names.erase(
      std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !IsEntry(n); }),
      names.end());
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return Stem(a) < Stem(b); });

  for (const std::string& found : names) {
    if (std::chrono::steady_clock::now() >= limits.StartBefore) {
      report.OutOfTime = true;
      break;
    }
    const std::string stem = Stem(found);
    std::string bytes;
    std::string error;
    const sf::TRead read = sf::ReadWhole(sf::Join(Path, found), bytes, error);
    if (read == sf::TRead::Missing) continue;  // removed by hand meanwhile
    if (read == sf::TRead::Failed) {
      report.Error = error;
      break;
    }
    TSpoolEntry entry;
    if (!ParseSpoolEntry(bytes, entry, error)) {
      // A damaged entry can never be delivered: aside with it, so it blocks nothing.
      // It moves as it is, for whoever wants to look at it.
      if (!sf::RenameDurably(sf::Join(Path, found),
                             sf::Join(sf::Join(Path, kFailedEntries), stem + kWaiting), error)) {
        report.Error = "a damaged entry could not be moved to failed/: " + error;
        break;
      }
      ++report.Refused;
      continue;
    }
    // The claim: written before the attempt, or the attempt is not made.
    const std::string claimed = stem + kClaimed;
    if (found != claimed &&
        !sf::RenameDurably(sf::Join(Path, found), sf::Join(Path, claimed), error)) {
      report.Error = "cannot claim an entry before sending it: " + error;
      break;
    }
    const TQueuedNotification queued{stem, entry.Fields, entry.Clock};
    const TEntryResult result = deliver(queued);
    if (result.Verdict == TEntryResult::TVerdict::Delivered) {
      ++report.Delivered;
      // Made to last by the next entry's claim, which flushes the same folder before that
      // entry is sent, or by the flush at the end.
      if (!sf::Remove(sf::Join(Path, claimed), error)) {
        report.Error = "a delivered entry could not be removed (it may go out again): " + error;
        break;
      }
    } else if (result.Verdict == TEntryResult::TVerdict::Refused) {
      if (!MoveToFailed(claimed, stem, entry, result.Reason, error)) {
        report.Error = "a refused entry could not be moved to failed/: " + error;
        break;
      }
      ++report.Refused;
    } else {
      // Back in line; if even that cannot be written the claim stays and is taken up again.
      sf::RenameDurably(sf::Join(Path, claimed), sf::Join(Path, stem + kWaiting), error);
      report.Stopped = true;
      break;
    }
  }
  std::string count_error;
  if (!sf::FlushFolder(Path, count_error) && report.Error.empty()) report.Error = count_error;
  if (!Count(report.Waiting, report.Failed, count_error) && report.Error.empty()) {
    report.Error = count_error;
  }
  return report;
}

}  // namespace trelvo
