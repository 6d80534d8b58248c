#include "outbox/spool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "outbox/folder_layout.h"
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
sf::TRead ReadEntryFile(TOutboxDisk& disk, const std::string& path, std::string& bytes,
                        std::string& error) {
  return disk.ReadWhole(path, kMaxSpoolEntryBytes, bytes, error);
}

// The outbox folder's layout (spool.h).
constexpr const char* kWaiting = ".txt";      // an entry waiting; in failed/, one moved aside
constexpr const char* kClaimed = ".sending";  // an entry claimed by the run delivering it
constexpr const char* kSent = ".sent";        // claimed, and its request was written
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
  return EndsWith(name, kWaiting) || EndsWith(name, kClaimed) || EndsWith(name, kSent);
}

std::string Stem(const std::string& name) { return name.substr(0, name.rfind('.')); }

// Entries waiting (claimed ones included) and moved aside; a failed/ not made yet holds none.
bool CountEntries(TOutboxDisk& disk, const std::string& folder, int& waiting, int& failed,
                  std::string& error) {
  std::vector<std::string> names;
  if (!disk.ListFiles(folder, names, error)) return false;
  waiting = static_cast<int>(std::count_if(names.begin(), names.end(), IsEntry));
  failed = 0;
  const std::string failed_folder = sf::Join(folder, kFailedEntries);
  if (disk.KindOf(failed_folder) == sf::TPathKind::Missing) return true;
  if (!disk.ListFiles(failed_folder, names, error)) return false;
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

// The reason an entry sent `attempts` times without an answer moves aside for, after `last`
// (empty: a claim found left by a run that ended); empty while it may be sent again.
std::string UnconfirmedAside(int attempts, const std::string& last) {
  if (attempts < kMostUnconfirmedSends) return {};
  return "not confirmed: sent " + std::to_string(attempts) + " " + kNeverConfirmed + "; " +
         (last.empty() ? "it may have arrived" : "the last time: " + last);
}

// The reason line a file moved aside ends with.
std::string FailedLine(const std::string& reason) {
  return "failed: " + UtcStamp(UnixMicros()) + " " + reason + "\n";
}

// An entry's text as it moves aside: its reason written into it, and the sends that may have
// arrived.
std::string WithReason(TSpoolEntry entry, const std::string& reason, int attempts) {
  entry.Failed = UtcStamp(UnixMicros()) + " " + reason;
  entry.Attempts = attempts > 0 ? std::to_string(attempts) : std::string();
  return FormatSpoolEntry(entry);
}

// When an entry sent `sends` times and never confirmed goes out again, `now` being its last send.
std::string NextSendStamp(long long now, int sends, std::chrono::seconds first) {
  return UtcStamp((now + ResendWait(sends, first).count()) * 1000000);
}

void Warn(TFlushReport& report, const std::string& warning) {
  if (report.Warning.empty()) report.Warning = warning;
}

void Skip(TFlushReport& report, const std::string& why, bool unwritable) {
  if (report.Skipped++ == 0) {
    report.SkippedWhy = why;
    report.SkippedUnwritable = unwritable;
  }
}

void Aside(TFlushReport& report, const std::string& reason, bool never_confirmed = false) {
  ++report.Refused;
  if (never_confirmed) ++report.NeverConfirmed;
  report.AsideReason = reason;
}

// The mark that a send's request was written: its claim renamed from .sending to .sent. The
// delivering side gives it while the flush waits for the answer, maybe from another thread;
// once the flush has the answer it closes the mark, and a late one changes nothing.
class TSendMark {
 public:
  TSendMark(TOutboxDisk& disk, std::string claimed, std::string sent)
      : Disk(disk), Claimed(std::move(claimed)), Sent(std::move(sent)) {}
  void Give() {
    const std::lock_guard<std::mutex> hold(Lock);
    if (Closed || Given) return;
    Given = Disk.RenameDurably(Claimed, Sent, Error);
  }
  /// Whether it was given; `error` says why a mark given could not be written.
  bool Close(std::string& error) {
    const std::lock_guard<std::mutex> hold(Lock);
    Closed = true;
    error = Error;
    return Given;
  }

 private:
  TOutboxDisk& Disk;
  const std::string Claimed;
  const std::string Sent;
  std::mutex Lock;
  bool Closed = false;
  bool Given = false;
  std::string Error;
};

}  // namespace

TOutboxFacts InspectOutbox(const std::string& path) {
  TOutboxDisk& disk = SystemDisk();
  TOutboxFacts facts;
  const sf::TPathKind kind = disk.KindOf(path);
  if (kind == sf::TPathKind::Missing) {
    // Made when a notification first waits, in its parent folder.
    facts.Writable = disk.MayWriteIn(sf::Parent(path), facts.Error);
    return facts;
  }
  facts.Exists = true;
  if (kind != sf::TPathKind::Folder) {
    // What a run would say of it: an earlier version's outbox file, a link, not a folder.
    if (disk.IsSqliteFile(path)) {
      facts.Error = EarlierOutboxFileError(path);
    } else if (ExamineOutboxFolder(disk, path, facts.Error)) {
      facts.Error = path + " changed while it was examined";
    }
    return facts;
  }
  facts.Writable = disk.MayWriteIn(path, facts.Error) &&
                   CountEntries(disk, path, facts.Waiting, facts.Failed, facts.Error);
  // What a run would stop at inside it: its folders and its lock must be what they are.
  for (const char* sub : {kTemporaries, kFailedEntries}) {
    const std::string inner = sf::Join(path, sub);
    const sf::TPathKind inner_kind = disk.KindOf(inner);
    if (inner_kind != sf::TPathKind::Missing && inner_kind != sf::TPathKind::Folder) {
      facts.Fault = inner + " is not a folder: every run that uses the outbox stops at it";
      facts.FaultFix = "move it out of the outbox (mv " + inner + " " + path + "-" + sub +
                       ".aside); trelvo makes the folder again";
    }
  }
  const std::string lock = sf::Join(path, kLock);
  if (disk.KindOf(lock) == sf::TPathKind::Folder) {
    facts.Fault = lock +
                  " is a folder where the outbox keeps the file its runs lock: no run can "
                  "deliver from it";
    facts.FaultFix =
        "remove it (rmdir " + lock + ", or move it aside); trelvo makes the file again";
  } else if (disk.KindOf(lock) == sf::TPathKind::Other) {
    const sf::TLockHolder holder = disk.LockHolderOf(lock);
    facts.LockHolder = holder.Pid;
    facts.LockHolderStopped = holder.Stopped;
  }
  TFolderVerdict layout = JudgeOutboxFolder(disk, path);
  for (const char* sub : {kTemporaries, kFailedEntries}) {
    const std::string inner = sf::Join(path, sub);
    // What is not a folder there is a fault of the outbox's step (Fault above).
    if (layout.Ok && disk.KindOf(inner) == sf::TPathKind::Folder) {
      const TFolderVerdict verdict = JudgeOutboxFolder(disk, inner);
      if (!verdict.Ok) layout = verdict;
    }
  }
  facts.LayoutOk = layout.Ok;
  facts.Layout = layout.Text;
  facts.LayoutFix = layout.Fix;
  return facts;
}

bool ListOutbox(const std::string& path, std::vector<TListedEntry>& entries, std::string& error) {
  TOutboxDisk& disk = SystemDisk();
  entries.clear();
  if (disk.KindOf(path) == sf::TPathKind::Missing) return true;
  for (const bool failed : {false, true}) {
    const std::string dir = failed ? sf::Join(path, kFailedEntries) : path;
    if (failed && disk.KindOf(dir) == sf::TPathKind::Missing) break;
    std::vector<std::string> names;
    if (!disk.ListFiles(dir, names, error)) return false;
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
      listed.Claimed = EndsWith(name, kClaimed) || EndsWith(name, kSent);
      listed.Name = name;
      std::string bytes;
      const sf::TRead read = ReadEntryFile(disk, sf::Join(dir, name), bytes, listed.Problem);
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
  return Open(folder, SystemDisk(), error);
}

std::unique_ptr<TSpool> TSpool::Open(const std::string& folder, TOutboxDisk& disk,
                                     std::string& error) {
  if (folder.empty()) {
    error = "the outbox setting is empty";
    return nullptr;
  }
  if (disk.IsSqliteFile(folder)) {
    error = EarlierOutboxFileError(folder);
    return nullptr;
  }
  // Missing parent folders are made as the outbox itself is (owner-only, or shared inside a
  // folder its group shares): "queue/outbox" works in a folder that has no "queue" yet.
  std::vector<std::string> missing;
  for (std::string up = sf::Parent(folder);
       up != folder && disk.KindOf(up) == sf::TPathKind::Missing && up != sf::Parent(up);
       up = sf::Parent(up)) {
    missing.push_back(up);
  }
  for (auto parent = missing.rbegin(); parent != missing.rend(); ++parent) {
    if (!PrepareOutboxFolder(disk, *parent, error)) return nullptr;
  }
  if (!PrepareOutboxFolder(disk, folder, error)) return nullptr;
  for (const char* sub : {kTemporaries, kFailedEntries}) {
    if (!PrepareOutboxFolder(disk, sf::Join(folder, sub), error)) return nullptr;
  }
  std::unique_ptr<TSpool> spool(new TSpool(folder, disk));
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
    if (dir != Path && Disk.KindOf(dir) == sf::TPathKind::Missing) continue;
    if (!Disk.ListFiles(dir, names, error)) return false;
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
  if (!Disk.WriteDurably(Temporary(name), At(name), text, error)) return false;
  id = Stem(name);
  return true;
}

bool TSpool::Count(int& waiting, int& failed, std::string& error) const {
  return CountEntries(Disk, Path, waiting, failed, error);
}

TOutbox::TFate TSpool::Fate(const std::string& id, std::string* reason) const {
  // While another run delivers, an entry moves between its names (claimed, put back): found at
  // none of them for a moment, it is not gone. Only the lock's holder sees it stand still.
  bool timed_out = false;
  std::string error;
  const auto lock =
      Disk.Lock(sf::Join(Path, kLock), std::chrono::steady_clock::now(), timed_out, error);
  std::string bytes;
  // One that cannot be read is there all the same.
  const sf::TRead failed =
      ReadEntryFile(Disk, sf::Join(sf::Join(Path, kFailedEntries), id + kWaiting), bytes, error);
  if (failed != sf::TRead::Missing) {
    if (reason != nullptr) {
      TSpoolEntry entry;
      *reason = ParseSpoolEntry(bytes, entry, error) ? entry.Failed : FailedLineOf(bytes);
    }
    return TFate::Failed;
  }
  if (!lock) return TFate::Waiting;
  for (const char* suffix : {kWaiting, kClaimed, kSent}) {
    if (ReadEntryFile(Disk, At(id + suffix), bytes, error) == sf::TRead::Missing) continue;
    TSpoolEntry entry;
    if (reason != nullptr && ParseSpoolEntry(bytes, entry, error) && !entry.Next.empty()) {
      *reason =
          "sent " + entry.Attempts + " time(s) and never confirmed; sent again at " + entry.Next;
    }
    return TFate::Waiting;
  }
  return TFate::Gone;
}

std::string TSpool::At(const std::string& name) const { return sf::Join(Path, name); }

std::string TSpool::Temporary(const std::string& name) const {
  return sf::Join(sf::Join(Path, kTemporaries), name);
}

bool TSpool::MoveAside(const std::string& name, const std::string& stem, const std::string& text,
                       std::string& error) {
  // The copy with its reason first: where that cannot be written (a full disk) the entry stays
  // where it is, since one in failed/ without its reason would tell nobody why.
  const std::string target = sf::Join(sf::Join(Path, kFailedEntries), stem + kWaiting);
  return Disk.WriteDurably(Temporary(stem + ".failed"), target, text, error) &&
         Disk.RemoveDurably(At(name), error);
}

bool TSpool::CountSends(const std::string& claimed, const std::string& stem, TSpoolEntry& entry,
                        int attempts, const std::string& next, std::string& error) {
  if (attempts == SpoolEntryAttempts(entry) && next == entry.Next) return true;
  TSpoolEntry counted = entry;
  counted.Attempts = attempts > 0 ? std::to_string(attempts) : std::string();
  counted.Next = next;
  // Written over the claim, so that the entry is never at two names. Only the lock's holder
  // writes this copy: one found there was left by a holder that ended while writing it.
  const std::string temporary = Temporary(stem + ".retry");
  if (!Disk.Remove(temporary, error) ||
      !Disk.WriteDurably(temporary, At(claimed), FormatSpoolEntry(counted), error)) {
    return false;
  }
  entry = std::move(counted);
  return true;
}

bool TSpool::PutBack(const std::string& claimed, const std::string& stem, TSpoolEntry entry,
                     int attempts, const std::string& next, std::string& error) {
  return CountSends(claimed, stem, entry, attempts, next, error) &&
         Disk.RenameDurably(At(claimed), At(stem + kWaiting), error);
}

TRequeueReport TSpool::Requeue(std::chrono::steady_clock::time_point lock_until) {
  TRequeueReport report;
  bool timed_out = false;
  const auto lock = Disk.Lock(sf::Join(Path, kLock), lock_until, timed_out, report.Error);
  if (!lock) {
    report.LockTimedOut = timed_out;
    return report;
  }
  const std::string failed = sf::Join(Path, kFailedEntries);
  std::vector<std::string> names;
  if (!Disk.ListFiles(failed, names, report.Error)) return report;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!EndsWith(name, kWaiting)) continue;
    const std::string stem = Stem(name);
    std::string bytes;
    std::string error;
    const sf::TRead read = ReadEntryFile(Disk, sf::Join(failed, name), bytes, error);
    if (read == sf::TRead::Missing) continue;
    TSpoolEntry entry;
    if (read == sf::TRead::Failed || !ParseSpoolEntry(bytes, entry, error)) {
      if (report.Left++ == 0) report.LeftWhy = name + ": " + error;
      continue;
    }
    entry.Failed.clear();
    entry.Attempts.clear();
    entry.Next.clear();
    entry.Queued = UtcStamp(UnixMicros());
    // Written back in line before the failed copy goes, so that it is never lost on the way.
    if (!Disk.WriteDurably(Temporary(stem + ".requeue"), At(name), FormatSpoolEntry(entry),
                           report.Error) ||
        !Disk.RemoveDurably(sf::Join(failed, name), report.Error)) {
      return report;
    }
    ++report.Moved;
  }
  WakeWaiting(report);
  return report;
}

void TSpool::WakeWaiting(TRequeueReport& report) {
  std::vector<std::string> names;
  if (!Disk.ListFiles(Path, names, report.Error)) return;
  for (const std::string& name : names) {
    if (!EndsWith(name, kWaiting)) continue;
    std::string bytes;
    std::string error;
    TSpoolEntry entry;
    // One that cannot be read waits as it is: the flush says why.
    if (ReadEntryFile(Disk, At(name), bytes, error) != sf::TRead::Ok ||
        !ParseSpoolEntry(bytes, entry, error) || entry.Next.empty()) {
      continue;
    }
    entry.Next.clear();
    if (!Disk.WriteDurably(Temporary(Stem(name) + ".requeue"), At(name), FormatSpoolEntry(entry),
                           report.Error)) {
      return;
    }
    ++report.Woken;
  }
}

void TSpool::RemoveStaleTemporaries(TFlushReport& report) {
  const std::string tmp = sf::Join(Path, kTemporaries);
  std::vector<std::string> names;
  std::string error;
  if (!Disk.ListFiles(tmp, names, error)) {
    Warn(report, "old temporary files were not cleared: " + error);
    return;
  }
  for (const std::string& name : names) {
    const std::string path = sf::Join(tmp, name);
    if (Disk.AgeSeconds(path) > kStaleTemporarySeconds && !Disk.RemoveDurably(path, error)) {
      Warn(report, "an old temporary file was not cleared: " + error);
    }
  }
}

// One entry on its way through a flush.
struct TSpool::TFlushEntry {
  std::string Found;  ///< its file name as the flush found it
  std::string Stem;
  std::string Claimed;  ///< its name while it is claimed: .sending, then .sent once written
  /// Found claimed by a run that ended during its send: before its request was written (not a
  /// send), or after it (a send that may have arrived).
  bool FoundClaimed = false;
  bool FoundSent = false;
  std::string Bytes;
  TSpoolEntry Entry;
  int Attempts = 0;  ///< sends that may have arrived, that of an ended run's claim included
  std::chrono::seconds ResendAfter{0};  ///< the flush's (TFlushLimits)
};

TFlushReport TSpool::Flush(const std::function<TEntryResult(const TQueuedNotification&)>& deliver,
                           const TFlushLimits& limits) {
  TFlushReport report;
  bool timed_out = false;
  const auto lock = Disk.Lock(sf::Join(Path, kLock), limits.LockUntil, timed_out, report.Error);
  if (!lock) {
    report.LockTimedOut = timed_out;
    std::string count_error;
    if (!Count(report.Waiting, report.Failed, count_error) && report.Error.empty()) {
      report.Error = count_error;
    }
    return report;
  }
  RemoveStaleTemporaries(report);
  std::vector<std::string> names;
  if (!Disk.ListFiles(Path, names, report.Error)) return report;
  names.erase(
      std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !IsEntry(n); }),
      names.end());
  // The order they were queued in: names of the earlier form by their time, then places.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return Stem(a) < Stem(b); });
  for (const std::string& found : names) {
    if (std::chrono::steady_clock::now() >= limits.StartBefore) {
      report.OutOfTime = true;
      break;
    }
    if (!FlushOne(found, deliver, limits, report)) break;
  }
  EndFlush(report);
  return report;
}

bool TSpool::FlushOne(const std::string& found,
                      const std::function<TEntryResult(const TQueuedNotification&)>& deliver,
                      const TFlushLimits& limits, TFlushReport& report) {
  TFlushEntry entry;
  entry.Found = found;
  entry.Stem = Stem(found);
  entry.Claimed = found;
  entry.ResendAfter = limits.ResendAfter;
  entry.FoundClaimed = EndsWith(found, kClaimed);
  entry.FoundSent = EndsWith(found, kSent);
  if (!ReadForFlush(entry, report) || !Judge(entry, limits, report) || !Claim(entry, report)) {
    return true;
  }
  const auto mark = std::make_shared<TSendMark>(Disk, At(entry.Claimed), At(entry.Stem + kSent));
  const TEntryResult result = deliver({entry.Stem, entry.Entry.Fields, entry.Entry.Clock,
                                       entry.Attempts, [mark] { mark->Give(); }});
  std::string error;
  if (mark->Close(error)) entry.Claimed = entry.Stem + kSent;
  if (!error.empty()) Warn(report, "a send was not recorded, and may go out once more: " + error);
  return Settle(entry, result, report);
}

bool TSpool::ReadForFlush(TFlushEntry& entry, TFlushReport& report) {
  std::string error;
  const sf::TRead read = ReadEntryFile(Disk, At(entry.Found), entry.Bytes, error);
  if (read == sf::TRead::Missing) return false;  // removed by hand meanwhile
  if (read == sf::TRead::Failed) {
    // Another user's file, or one another program holds open: it stays, and blocks nothing.
    Skip(report, error, false);
    return false;
  }
  if (ParseSpoolEntry(entry.Bytes, entry.Entry, error)) {
    entry.Attempts = SpoolEntryAttempts(entry.Entry) + (entry.FoundSent ? 1 : 0);
    return true;
  }
  // A damaged entry can never be delivered: aside with it, so it blocks nothing. Its bytes stay
  // as they were, for whoever wants to look, with the reason line after them.
  const std::string reason = "not sent: the file is not an outbox entry: " + error;
  std::string text = entry.Bytes;
  if (!text.empty() && text.back() != '\n') text += '\n';
  if (!MoveAside(entry.Found, entry.Stem, text + FailedLine(reason), error)) {
    Skip(report, "a damaged entry could not be moved to failed/: " + error, true);
  } else {
    Aside(report, reason);
  }
  return false;
}

bool TSpool::Judge(TFlushEntry& entry, const TFlushLimits& limits, TFlushReport& report) {
  long long queued = 0;
  const long long age = ParseUtcStamp(entry.Entry.Queued, queued)
                            ? UnixMicros() / 1000000 - queued
                            : Disk.AgeSeconds(At(entry.Found));
  std::string reason;
  const bool expired = limits.MaxAge.count() > 0 && age > limits.MaxAge.count();
  if (expired) {
    reason =
        "not sent: expired, waiting since " +
        (entry.Entry.Queued.empty() ? std::string("longer than max_age") : entry.Entry.Queued) +
        ", longer than max_age allows";
  } else {
    reason = UnconfirmedAside(entry.Attempts, {});
  }
  if (reason.empty()) return Due(entry, report);
  std::string error;
  if (!MoveAside(entry.Found, entry.Stem, WithReason(entry.Entry, reason, entry.Attempts), error)) {
    Skip(report, "an entry could not be moved to failed/: " + error, true);
  } else {
    Aside(report, reason, !expired);
  }
  return false;
}

bool TSpool::Due(TFlushEntry& entry, TFlushReport& report) {
  const long long now = UnixMicros() / 1000000;
  std::string next = entry.Entry.Next;
  if (entry.FoundSent && entry.ResendAfter.count() > 0) {
    // Sent by a run that ended awaiting the answer: that send is counted, and the wait after it
    // counts from now.
    next = NextSendStamp(now, entry.Attempts, entry.ResendAfter);
    std::string error;
    if (!CountSends(entry.Found, entry.Stem, entry.Entry, entry.Attempts, next, error) ||
        !Disk.RenameDurably(At(entry.Found), At(entry.Stem + kWaiting), error)) {
      Skip(report, "cannot count an unconfirmed send in an entry before sending it again: " + error,
           true);
      return false;
    }
  } else {
    long long at = 0;
    if (next.empty() || !ParseUtcStamp(next, at) || at <= now) return true;
  }
  ++report.NotYet;
  if (report.NextSend.empty() || next < report.NextSend) report.NextSend = next;
  return false;
}

bool TSpool::Claim(TFlushEntry& entry, TFlushReport& report) {
  std::string error;
  const std::string claimed = entry.Stem + kClaimed;
  // A claim left by a run that ended after its request was written goes out again only once
  // that send is counted in it: a disk that cannot take the count (full, read-only) would
  // otherwise have it sent again by every flush, never reaching kMostUnconfirmedSends.
  if (entry.FoundSent &&
      !CountSends(entry.Found, entry.Stem, entry.Entry, entry.Attempts, entry.Entry.Next, error)) {
    Skip(report, "cannot count an unconfirmed send in an entry before sending it again: " + error,
         true);
    return false;
  }
  // The claim: written before the attempt, or the attempt is not made. One left by a run that
  // ended before its request was written is this run's claim as it is.
  if (!entry.FoundClaimed && !Disk.RenameDurably(At(entry.Found), At(claimed), error)) {
    Skip(report, "cannot claim an entry before sending it: " + error, true);
    return false;
  }
  entry.Claimed = claimed;
  return true;
}

bool TSpool::Settle(TFlushEntry& entry, const TEntryResult& result, TFlushReport& report) {
  std::string error;
  switch (result.Verdict) {
    case TEntryResult::TVerdict::Delivered:
      ++report.Delivered;
      // Made to last by the next entry's claim, which flushes the same folder before that
      // entry is sent, or by the flush at the end.
      if (!Disk.Remove(At(entry.Claimed), error)) {
        report.Error = "a delivered entry could not be removed (it may go out again): " + error;
        return false;
      }
      return true;
    case TEntryResult::TVerdict::Refused:
      if (MoveAside(entry.Claimed, entry.Stem,
                    WithReason(entry.Entry, result.Reason, entry.Attempts), error)) {
        Aside(report, result.Reason);
        return true;
      }
      // It waits, and goes out (to be refused again) once the reason can be written.
      Skip(report, "a refused entry could not be moved to failed/ with its reason: " + error, true);
      if (!PutBack(entry.Claimed, entry.Stem, entry.Entry, entry.Attempts, entry.Entry.Next,
                   error)) {
        Warn(report, "an entry stays claimed, and the next flush takes it up: " + error);
      }
      return true;
    case TEntryResult::TVerdict::Unconfirmed:
      SettleUnconfirmed(entry, result.Reason, report);
      return true;
    case TEntryResult::TVerdict::Stop:
      break;
  }
  // Back in line; if even that cannot be written the claim stays and is taken up again.
  if (!PutBack(entry.Claimed, entry.Stem, entry.Entry, entry.Attempts, entry.Entry.Next, error)) {
    Warn(report, "an entry stays claimed, and the next flush takes it up: " + error);
  }
  report.Stopped = true;
  return false;
}

void TSpool::SettleUnconfirmed(TFlushEntry& entry, const std::string& last, TFlushReport& report) {
  // It may have arrived: counted, and the flush goes on with the entries behind it.
  const int attempts = entry.Attempts + 1;
  const std::string why = UnconfirmedAside(attempts, last);
  std::string error;
  if (!why.empty()) {
    if (MoveAside(entry.Claimed, entry.Stem, WithReason(entry.Entry, why, attempts), error)) {
      Aside(report, why, true);
      return;
    }
    // Its claim stays .sent, and the flush that can write the reason sets it aside.
    Skip(report,
         "an entry sent " + std::to_string(attempts) +
             " times could not be moved to failed/ with its reason: " + error,
         true);
    return;
  }
  if (PutBack(entry.Claimed, entry.Stem, entry.Entry, attempts,
              entry.ResendAfter.count() > 0
                  ? NextSendStamp(UnixMicros() / 1000000, attempts, entry.ResendAfter)
                  : std::string(),
              error)) {
    ++report.Unconfirmed;
    return;
  }
  // The claim stays (as .sent once marked), and the next flush counts it as a send that may
  // have arrived.
  Warn(report, "an entry sent and never confirmed stays claimed: " + error);
  ++report.Unconfirmed;
}

void TSpool::EndFlush(TFlushReport& report) {
  std::string error;
  if (!Disk.FlushFolder(Path, error) && report.Error.empty()) report.Error = error;
  if (!Count(report.Waiting, report.Failed, error) && report.Error.empty()) report.Error = error;
}

}  // namespace trelvo
