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

// An entry's file, whole; one larger than any entry can be is not read (kMaxSpoolEntryBytes).
sf::TRead ReadEntryFile(const std::string& path, std::string& bytes, std::string& error) {
  return sf::ReadWhole(path, kMaxSpoolEntryBytes, bytes, error);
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
    } else if (sf::ExamineOutboxFolder(path, facts.Error)) {
      facts.Error = path + " changed while it was examined";
    }
    return facts;
  }
  facts.Writable = sf::MayWriteIn(path, facts.Error) &&
                   CountEntries(path, facts.Waiting, facts.Failed, facts.Error);
  // What a run would stop at inside it: its folders and its lock must be what they are.
  for (const char* sub : {kTemporaries, kFailedEntries}) {
    const std::string inner = sf::Join(path, sub);
    const sf::TPathKind inner_kind = sf::KindOf(inner);
    if (inner_kind != sf::TPathKind::Missing && inner_kind != sf::TPathKind::Folder) {
      facts.Fault = inner + " is not a folder: every run that uses the outbox stops at it";
      facts.FaultFix = "move it out of the outbox (mv " + inner + " " + path + "-" + sub +
                       ".aside); trelvo makes the folder again";
    }
  }
  const std::string lock = sf::Join(path, kLock);
  if (sf::KindOf(lock) == sf::TPathKind::Folder) {
    facts.Fault = lock +
                  " is a folder where the outbox keeps the file its runs lock: no run can "
                  "deliver from it";
    facts.FaultFix =
        "remove it (rmdir " + lock + ", or move it aside); trelvo makes the file again";
  } else if (sf::KindOf(lock) == sf::TPathKind::Other) {
    const sf::TLockHolder holder = sf::LockHolderOf(lock);
    facts.LockHolder = holder.Pid;
    facts.LockHolderStopped = holder.Stopped;
  }
  sf::TFolderVerdict layout = sf::JudgeOutboxFolder(path);
  for (const char* sub : {kTemporaries, kFailedEntries}) {
    const std::string inner = sf::Join(path, sub);
    // What is not a folder there is a fault of the outbox's step (Fault above).
    if (layout.Ok && sf::KindOf(inner) == sf::TPathKind::Folder) {
      const sf::TFolderVerdict verdict = sf::JudgeOutboxFolder(inner);
      if (!verdict.Ok) layout = verdict;
    }
  }
  facts.LayoutOk = layout.Ok;
  facts.Layout = layout.Text;
  facts.LayoutFix = layout.Fix;
  return facts;
}

bool ListOutbox(const std::string& path, std::vector<TListedEntry>& entries, std::string& error) {
  entries.clear();
  if (sf::KindOf(path) == sf::TPathKind::Missing) return true;
  for (const bool failed : {false, true}) {
    const std::string dir = failed ? sf::Join(path, kFailedEntries) : path;
    if (failed && sf::KindOf(dir) == sf::TPathKind::Missing) break;
    std::vector<std::string> names;
    if (!sf::ListFiles(dir, names, error)) return false;
    names.erase(std::remove_if(names.begin(), names.end(),
                               [failed](const std::string& n) {
                                 return failed ? !EndsWith(n, kWaiting) : !IsEntry(n);
                               }),
                names.end());
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return Stem(a) < Stem(b); });
    for (const std::string& name : names) {
      TListedEntry listed;
      listed.Failed = failed;
      listed.Claimed = EndsWith(name, kClaimed);
      listed.Name = name;
      std::string bytes;
      const sf::TRead read = ReadEntryFile(sf::Join(dir, name), bytes, listed.Problem);
      if (read == sf::TRead::Missing) continue;
      if (read == sf::TRead::Ok) {
        listed.Readable = ParseSpoolEntry(bytes, listed.Entry, listed.Problem);
        if (!listed.Readable) listed.Entry.Failed = FailedLineOf(bytes);
      }
      entries.push_back(std::move(listed));
    }
  }
  return true;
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
  // Missing parent folders are made as the outbox itself is (owner-only, or shared inside a
  // folder its group shares): "queue/outbox" works in a folder that has no "queue" yet.
  std::vector<std::string> missing;
  for (std::string up = sf::Parent(folder);
       up != folder && sf::KindOf(up) == sf::TPathKind::Missing && up != sf::Parent(up);
       up = sf::Parent(up)) {
    missing.push_back(up);
  }
  for (auto parent = missing.rbegin(); parent != missing.rend(); ++parent) {
    if (!sf::PrepareOutboxFolder(*parent, error)) return nullptr;
  }
  if (!sf::PrepareOutboxFolder(folder, error)) return nullptr;
  for (const char* sub : {kTemporaries, kFailedEntries}) {
    if (!sf::PrepareOutboxFolder(sf::Join(folder, sub), error)) return nullptr;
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
  static std::atomic<unsigned> count{0};
  const long long now = UnixMicros();
  // Its place: after every entry waiting or set aside, whatever the clock says. Two runs adding
  // at once may take the same place; their names still differ by the process id.
  unsigned long long last = 0;
  std::vector<std::string> names;
  for (const std::string& dir : {Path, sf::Join(Path, kFailedEntries)}) {
    std::string ignored;
    if (!sf::ListFiles(dir, names, ignored)) continue;
    for (const std::string& name : names) last = std::max(last, SpoolEntrySequence(name));
  }
  const std::string name = SpoolEntryName(last + 1, sf::ProcessId(), ++count);
  TSpoolEntry entry;
  entry.Fields = fields;
  entry.Clock = clock;
  entry.Queued = UtcStamp(now);
  const std::string text = FormatSpoolEntry(entry);
  if (text.size() > kMaxSpoolEntryBytes) {
    // No flush would read it back.
    error = "the notification's values make " + std::to_string(text.size()) +
            " bytes, more than an outbox entry can (" + std::to_string(kMaxSpoolEntryBytes) + ")";
    return false;
  }
  if (!sf::WriteDurably(sf::Join(sf::Join(Path, kTemporaries), name), sf::Join(Path, name), text,
                        error)) {
    return false;
  }
  id = Stem(name);
  return true;
}

bool TSpool::Count(int& waiting, int& failed, std::string& error) const {
  return CountEntries(Path, waiting, failed, error);
}

TOutbox::TFate TSpool::Fate(const std::string& id, std::string* reason) const {
  // While another run delivers, an entry moves between its names (claimed, put back): found at
  // none of them for a moment, it is not gone. Only the lock's holder sees it stand still.
  bool timed_out = false;
  std::string error;
  const auto lock = sf::TFolderLock::Acquire(sf::Join(Path, kLock),
                                             std::chrono::steady_clock::now(), timed_out, error);
  std::string bytes;
  const sf::TRead failed =
      ReadEntryFile(sf::Join(sf::Join(Path, kFailedEntries), id + kWaiting), bytes, error);
  if (failed != sf::TRead::Missing) {
    if (reason != nullptr) {
      TSpoolEntry entry;
      *reason = ParseSpoolEntry(bytes, entry, error) ? entry.Failed : FailedLineOf(bytes);
    }
    return TFate::Failed;
  }
  if (!lock) return TFate::Waiting;
  for (const char* suffix : {kWaiting, kClaimed}) {
    if (ReadEntryFile(sf::Join(Path, id + suffix), bytes, error) != sf::TRead::Missing) {
      return TFate::Waiting;
    }
  }
  return TFate::Gone;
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

bool TSpool::MoveDamagedToFailed(const std::string& name, const std::string& stem,
                                 const std::string& bytes, const std::string& reason,
                                 std::string& error) {
  const std::string target = sf::Join(sf::Join(Path, kFailedEntries), stem + kWaiting);
  // Its bytes as they were, for whoever wants to look, and the reason line after them.
  std::string text = bytes;
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += "failed: " + UtcStamp(UnixMicros()) + " " + reason + "\n";
  std::string ignored;
  if (sf::WriteDurably(sf::Join(sf::Join(Path, kTemporaries), stem + ".failed"), target, text,
                       ignored)) {
    return sf::RemoveDurably(sf::Join(Path, name), error);
  }
  return sf::RenameDurably(sf::Join(Path, name), target, error);
}

bool TSpool::CountSends(const std::string& claimed, const std::string& stem, TSpoolEntry& entry,
                        int attempts, std::string& error) {
  if (attempts == SpoolEntryAttempts(entry)) return true;
  TSpoolEntry counted = entry;
  counted.Attempts = attempts > 0 ? std::to_string(attempts) : std::string();
  // Written over the claim, so that the entry is never at two names. Only the lock's holder
  // writes this copy: one found there was left by a holder that ended while writing it.
  const std::string temporary = sf::Join(sf::Join(Path, kTemporaries), stem + ".retry");
  std::string ignored;
  sf::Remove(temporary, ignored);
  if (!sf::WriteDurably(temporary, sf::Join(Path, claimed), FormatSpoolEntry(counted), error)) {
    return false;
  }
  entry = std::move(counted);
  return true;
}

bool TSpool::PutBack(const std::string& claimed, const std::string& stem, TSpoolEntry entry,
                     int attempts, std::string& error) {
  return CountSends(claimed, stem, entry, attempts, error) &&
         sf::RenameDurably(sf::Join(Path, claimed), sf::Join(Path, stem + kWaiting), error);
}

TRequeueReport TSpool::Requeue(std::chrono::steady_clock::time_point lock_until) {
  TRequeueReport report;
  bool timed_out = false;
  const auto lock =
      sf::TFolderLock::Acquire(sf::Join(Path, kLock), lock_until, timed_out, report.Error);
  if (!lock) {
    report.LockTimedOut = timed_out;
    return report;
  }
  const std::string failed = sf::Join(Path, kFailedEntries);
  std::vector<std::string> names;
  if (!sf::ListFiles(failed, names, report.Error)) return report;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!EndsWith(name, kWaiting)) continue;
    const std::string stem = Stem(name);
    std::string bytes;
    std::string error;
    const sf::TRead read = ReadEntryFile(sf::Join(failed, name), bytes, error);
    if (read == sf::TRead::Missing) continue;
    TSpoolEntry entry;
    if (read == sf::TRead::Failed || !ParseSpoolEntry(bytes, entry, error)) {
      if (report.Left++ == 0) report.LeftWhy = name + ": " + error;
      continue;
    }
    entry.Failed.clear();
    entry.Attempts.clear();
    entry.Queued = UtcStamp(UnixMicros());
    // Written back in line before the failed copy goes, so that it is never lost on the way.
    if (!sf::WriteDurably(sf::Join(sf::Join(Path, kTemporaries), stem + ".requeue"),
                          sf::Join(Path, name), FormatSpoolEntry(entry), report.Error) ||
        !sf::RemoveDurably(sf::Join(failed, name), report.Error)) {
      return report;
    }
    ++report.Moved;
  }
  return report;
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
  // The order they were queued in: names of the earlier form by their time, then places.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return Stem(a) < Stem(b); });

  const auto skip = [&report](const std::string& why, bool unwritable) {
    if (report.Skipped++ == 0) {
      report.SkippedWhy = why;
      report.SkippedUnwritable = unwritable;
    }
  };
  const auto aside = [&report](const std::string& reason) {
    ++report.Refused;
    report.AsideReason = reason;
  };
  const long long now_seconds = UnixMicros() / 1000000;
  for (const std::string& found : names) {
    if (std::chrono::steady_clock::now() >= limits.StartBefore) {
      report.OutOfTime = true;
      break;
    }
    const std::string stem = Stem(found);
    std::string bytes;
    std::string error;
    const sf::TRead read = ReadEntryFile(sf::Join(Path, found), bytes, error);
    if (read == sf::TRead::Missing) continue;  // removed by hand meanwhile
    if (read == sf::TRead::Failed) {
      // Another user's file, or one another program holds open: it stays, and blocks nothing.
      skip(error, false);
      continue;
    }
    TSpoolEntry entry;
    if (!ParseSpoolEntry(bytes, entry, error)) {
      // A damaged entry can never be delivered: aside with it, so it blocks nothing.
      const std::string reason = "not sent: the file is not an outbox entry: " + error;
      std::string move_error;
      if (!MoveDamagedToFailed(found, stem, bytes, reason, move_error)) {
        skip("a damaged entry could not be moved to failed/: " + move_error, true);
        continue;
      }
      aside(reason);
      continue;
    }
    const std::string claimed = stem + kClaimed;
    // A claim found here was left by a run that ended during the send: it may have arrived.
    int attempts = SpoolEntryAttempts(entry) + (found == claimed ? 1 : 0);
    std::string reason;
    long long queued = 0;
    const long long age = ParseUtcStamp(entry.Queued, queued)
                              ? now_seconds - queued
                              : sf::AgeSeconds(sf::Join(Path, found));
    if (limits.MaxAge.count() > 0 && age > limits.MaxAge.count()) {
      reason = "not sent: expired, waiting since " +
               (entry.Queued.empty() ? std::string("longer than max_age") : entry.Queued) +
               ", longer than max_age allows";
    } else if (attempts >= kMostUnconfirmedSends) {
      reason = "not confirmed: sent " + std::to_string(attempts) +
               " times, never confirmed; it may have arrived";
    }
    if (!reason.empty()) {
      if (!MoveToFailed(found, stem, entry, reason, error)) {
        skip("an entry could not be moved to failed/: " + error, true);
        continue;
      }
      aside(reason);
      continue;
    }
    // The claim: written before the attempt, or the attempt is not made.
    if (found != claimed &&
        !sf::RenameDurably(sf::Join(Path, found), sf::Join(Path, claimed), error)) {
      skip("cannot claim an entry before sending it: " + error, true);
      continue;
    }
    // A claim left by a run that ended during the send goes out again only once that send is
    // counted in it: a disk that cannot take the count (full, read-only) would otherwise have it
    // sent again by every flush, never reaching kMostUnconfirmedSends.
    if (found == claimed && !CountSends(claimed, stem, entry, attempts, error)) {
      skip("cannot count an unconfirmed send in an entry before sending it again: " + error, true);
      continue;
    }
    const TQueuedNotification queued_entry{stem, entry.Fields, entry.Clock, attempts};
    const TEntryResult result = deliver(queued_entry);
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
      aside(result.Reason);
    } else if (result.Verdict == TEntryResult::TVerdict::Unconfirmed) {
      // It may have arrived: counted, and the flush goes on with the entries behind it.
      ++attempts;
      if (attempts >= kMostUnconfirmedSends) {
        const std::string why = "not confirmed: sent " + std::to_string(attempts) +
                                " times, never confirmed; the last time: " + result.Reason;
        if (MoveToFailed(claimed, stem, entry, why, error)) {
          aside(why);
          continue;
        }
      } else if (PutBack(claimed, stem, entry, attempts, error)) {
        ++report.Unconfirmed;
        continue;
      }
      // The claim stays, and the next flush counts it as a send that may have arrived.
      ++report.Unconfirmed;
    } else {
      // Back in line; if even that cannot be written the claim stays and is taken up again.
      PutBack(claimed, stem, entry, attempts, error);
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
