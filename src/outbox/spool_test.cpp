/*
 * Exercises the outbox spool through its public calls against real folders under the system's
 * temporary directory, and through a disk that fails on demand. A test queues entries with Add,
 * often renames or rewrites their files to imitate what a killed run leaves, then calls Flush with
 * a callback that plays the gateway and returns a verdict. Results are checked in three places:
 * the callback's record of what was sent, the flush report, and the names and bytes left on disk.
 * An entry's state is its file name: .txt waits, .sending is claimed, .sent is claimed with its
 * request written, and failed/ holds what was set aside. Tests share no state, because the fixture
 * gives each one a fresh root; table-driven tests empty the outbox folder themselves before each
 * case.
 */
#include "outbox/spool.h"
#include "outbox/faulty_disk.h"
#include "outbox/spool_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "whole_file.h"

#ifdef _WIN32
#include <windows.h>

#include <sddl.h>

#include "request/wide_text-win32.h"
#else
#include <sys/stat.h>
#endif

namespace trelvo {
namespace {

namespace fs = std::filesystem;
using TVerdict = TEntryResult::TVerdict;

// Lists files and folders alike, without descending. The iterator's order is unspecified, so the
// names are sorted to let a test compare the whole listing with a literal, which also catches
// stray files that a check for single names would miss.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The first limit bounds the wait for the folder's lock, the second is the moment after which no
// further entry is started. Both are far beyond what a test needs, so neither ends a flush by
// accident. The other limits keep their defaults, under which an unconfirmed entry can be sent
// again by the very next flush.
TFlushLimits Generous() {
  const auto now = std::chrono::steady_clock::now();
  return {now + std::chrono::seconds(5), now + std::chrono::seconds(60)};
}

// Gives each test its own root folder and an outbox path inside it. The outbox itself is not
// created here, so the first Open has to make it, and several tests put something else at that
// path first.
class SpoolTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // The random suffix keeps test processes that run side by side out of each other's folders.
    root = fs::temp_directory_path() / ("trelvo-spool-" + std::to_string(random()));
    fs::create_directory(root);
    folder = (root / "outbox").string();
  }
  void TearDown() override {
    std::error_code ignored;
    // A folder its owner may not write in cannot be emptied, so the rights come back before the
    // removal. Both calls take an error code: an exception here would hide the test's own result.
    fs::permissions(root, fs::perms::owner_all, ignored);
    fs::remove_all(root, ignored);
  }

  // A failure is recorded with EXPECT because the ASSERT macros cannot be used in a function that
  // returns a value. The caller still receives the null pointer, so a test for which opening is
  // itself in question asserts on it again.
  std::unique_ptr<TSpool> Open() {
    std::string error;
    auto spool = TSpool::Open(folder, error);
    EXPECT_NE(spool, nullptr) << error;
    return spool;
  }
  // Expects the open to be refused and hands back the reason. An open that succeeds fails the test
  // here, and the text returned is then whatever Open left in it.
  std::string OpenError() {
    std::string error;
    EXPECT_EQ(TSpool::Open(folder, error), nullptr);
    return error;
  }
  // Everything but the status is constant, so the status alone identifies an entry in the
  // callbacks and tells them how to answer it.
  static TNotificationFields Fields(const std::string& status) {
    return {"Backup", "Servidor", "ERP", "Noturno", status, "11987654321"};
  }
  // The date and time are fixed values rather than the present, so a test can tell an entry's own
  // stored time from the time at which it is sent. The returned id is the file name without its
  // extension.
  std::string Add(TSpool& spool, const std::string& status) {
    std::string id;
    std::string error;
    EXPECT_TRUE(spool.Add(Fields(status), {"17/12/2026", "23:59:58"}, id, error)) << error;
    return id;
  }
  // Flushes, answering each entry by its status: "refuse…" is refused, "stop…" stops.
  TFlushReport FlushAll(TSpool& spool, std::vector<std::string>& seen) {
    // The rfind with position 0 is a prefix test: "refuse me" is refused, while "backup FAILED"
    // matches neither prefix and is delivered. The status is recorded before the answer is chosen,
    // so `seen` also holds entries that were refused or stopped.
    return spool.Flush(
        [&](const TQueuedNotification& entry) {
          seen.push_back(entry.Fields.Status);
          if (entry.Fields.Status.rfind("refuse", 0) == 0) {
            return TEntryResult{TVerdict::Refused, "HTTP 401 from the gateway"};
          }
          if (entry.Fields.Status.rfind("stop", 0) == 0) return TEntryResult{TVerdict::Stop, ""};
          return TEntryResult{TVerdict::Delivered, ""};
        },
        Generous());
  }

  fs::path root;
  // Open and OpenError read this at each call, so a test can point them at another path by
  // assigning to it.
  std::string folder;
};

TEST_F(SpoolTest, AnEntryIsWrittenWholeBeforeAnyAttemptAndHoldsNoSettings) {
  auto spool = Open();
  const std::string id = Add(*spool, "first ✅");
  // This order relies on the id sorting after "failed" and before "tmp". There is no "lock" in the
  // list: that file first shows up after a flush, so adding an entry leaves none behind.
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"failed", id + ".txt", "tmp"}));
  EXPECT_TRUE(fs::is_empty(fs::path(folder) / "tmp"));
  const std::string text = ReadWholeFile(fs::path(folder) / (id + ".txt"));
  // Position 0 pins the format line and the first field to the very start of the file. Other
  // programs' files and damaged entries are told apart by that first line.
  EXPECT_EQ(text.rfind("trelvo-outbox 1\nheadline1: Backup\n", 0), 0u) << text;
  EXPECT_NE(text.find("status: first ✅\n"), std::string::npos);
  EXPECT_NE(text.find("date: 17/12/2026\ntime: 23:59:58\n"), std::string::npos);
  EXPECT_EQ(spool->Fate(id, nullptr), TOutbox::TFate::Waiting);
}

TEST_F(SpoolTest, FlushDeliversOldestFirstWithTheirOwnTimeAndRemovesThem) {
  {
    // This spool is destroyed at the end of the block, so the flush below can learn of the three
    // entries from the folder alone, as a later run of the program would.
    auto spool = Open();
    for (const char* status : {"1", "2", "3"}) Add(*spool, status);
  }
  auto spool = Open();
  std::vector<TQueuedNotification> delivered;
  const TFlushReport report = spool->Flush(
      [&](const TQueuedNotification& entry) {
        // The copy outlives the callback, which lets the fields, clock and id be checked once the
        // flush has finished.
        delivered.push_back(entry);
        // Claimed while it is being delivered.
        EXPECT_TRUE(fs::exists(fs::path(folder) / (entry.Id + ".sending")));
        EXPECT_FALSE(fs::exists(fs::path(folder) / (entry.Id + ".txt")));
        return TEntryResult{TVerdict::Delivered, ""};
      },
      Generous());
  EXPECT_EQ(report.Delivered, 3);
  EXPECT_EQ(report.Waiting, 0);
  EXPECT_EQ(report.Failed, 0);
  EXPECT_TRUE(report.Error.empty()) << report.Error;
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[0].Fields.Status, "1");
  EXPECT_EQ(delivered[2].Fields.Status, "3");
  EXPECT_EQ(delivered[0].Clock.Time, "23:59:58");
  EXPECT_EQ(spool->Fate(delivered[0].Id, nullptr), TOutbox::TFate::Gone);
  // The lock file stays after the flush; releasing the lock does not delete it. Both claims and
  // waiting names are gone for all three entries.
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"failed", "lock", "tmp"}));
}

// Three entries with the refused one in the middle: the report must show 2 delivered and 1
// refused, which proves that the refusal did not end the flush.
TEST_F(SpoolTest, RefusedEntriesMoveAsideWithTheReasonAndTheFlushGoesOn) {
  auto spool = Open();
  Add(*spool, "1");
  const std::string poison = Add(*spool, "refuse me");
  // A status that contains the word FAILED is ordinary text. It must not be confused with the
  // "failed: " line that the spool adds to an entry set aside.
  Add(*spool, "backup FAILED");
  std::vector<std::string> seen;
  const TFlushReport report = FlushAll(*spool, seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "refuse me", "backup FAILED"}));
  EXPECT_EQ(report.Delivered, 2);
  EXPECT_EQ(report.Refused, 1);
  EXPECT_EQ(report.Waiting, 0);
  // Refused counts what this flush set aside, Failed counts what lies in failed/ afterwards. They
  // agree here because that folder was empty before.
  EXPECT_EQ(report.Failed, 1);
  std::string reason;
  EXPECT_EQ(spool->Fate(poison, &reason), TOutbox::TFate::Failed);
  EXPECT_NE(reason.find("HTTP 401 from the gateway"), std::string::npos) << reason;
  const std::string text = ReadWholeFile(fs::path(folder) / "failed" / (poison + ".txt"));
  EXPECT_NE(text.find("status: refuse me\n"), std::string::npos) << text;
  EXPECT_NE(text.find("failed: "), std::string::npos) << text;

  // Moved back by hand, it is tried again, the reason line being no obstacle.
  fs::rename(fs::path(folder) / "failed" / (poison + ".txt"), fs::path(folder) / (poison + ".txt"));
  // Cleared so that the second flush is judged by itself. Its callback delivers everything, since
  // FlushAll would refuse this status again.
  seen.clear();
  const TFlushReport again = spool->Flush(
      [&](const TQueuedNotification& entry) {
        seen.push_back(entry.Fields.Status);
        return TEntryResult{TVerdict::Delivered, ""};
      },
      Generous());
  EXPECT_EQ(seen, (std::vector<std::string>{"refuse me"}));
  EXPECT_EQ(again.Failed, 0);
}

// Stop means a fault that would hit the following entries as well. Of the three entries one is
// delivered, the second is tried and put back, and the third is not tried, which leaves 2 waiting.
TEST_F(SpoolTest, AFailureThatMayPassStopsTheFlushAndKeepsTheRestInOrder) {
  auto spool = Open();
  for (const char* status : {"1", "stop here", "3"}) Add(*spool, status);
  std::vector<std::string> seen;
  const TFlushReport report = FlushAll(*spool, seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "stop here"}));
  EXPECT_TRUE(report.Stopped);
  EXPECT_EQ(report.Delivered, 1);
  EXPECT_EQ(report.Waiting, 2);
  // Checked over all names rather than for one id: a claim left here would be treated by the next
  // flush as the remains of a run that ended.
  for (const std::string& name : Names(folder)) {
    EXPECT_EQ(name.find(".sending"), std::string::npos) << "put back in line, not left claimed";
  }
  seen.clear();
  spool->Flush(
      [&](const TQueuedNotification& entry) {
        seen.push_back(entry.Fields.Status);
        return TEntryResult{TVerdict::Delivered, ""};
      },
      Generous());
  // The stopped entry keeps its id when it is put back, so it still goes before "3" instead of
  // joining the end of the queue.
  EXPECT_EQ(seen, (std::vector<std::string>{"stop here", "3"}));
}

TEST_F(SpoolTest, AClaimLeftByARunThatEndedIsDeliveredAgainInItsPlace) {
  auto spool = Open();
  const std::string id = Add(*spool, "in flight");
  Add(*spool, "behind");
  // Imitates a run killed after it claimed the entry and before it wrote the request: the claim is
  // a plain rename, so nothing else has to be forged.
  fs::rename(fs::path(folder) / (id + ".txt"), fs::path(folder) / (id + ".sending"));
  int waiting = 0, failed = 0;
  std::string error;
  ASSERT_TRUE(spool->Count(waiting, failed, error));
  // A claimed entry still counts as waiting: one .sending and one .txt make 2.
  EXPECT_EQ(waiting, 2);
  std::vector<std::string> seen;
  const TFlushReport report = FlushAll(*spool, seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"in flight", "behind"}));
  EXPECT_EQ(report.Waiting, 0);
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"failed", "lock", "tmp"}));
}

TEST_F(SpoolTest, AnEntryWhoseClaimCannotBeWrittenIsSkippedAndTheRestGoOut) {
  auto spool = Open();
  const std::string id = Add(*spool, "1");
  Add(*spool, "2");
  // A folder where the claim would go: the rename fails, whoever runs the test.
  fs::create_directory(fs::path(folder) / (id + ".sending"));
  // The inner folder keeps the obstacle non-empty, so it cannot be cleared away as an empty folder
  // could.
  fs::create_directory(fs::path(folder) / (id + ".sending") / "x");
  std::vector<std::string> seen;
  const TFlushReport report = FlushAll(*spool, seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"2"})) << "never sent without its claim";
  // An entry that is passed over is reported through Skipped and SkippedWhy. Error stays empty
  // because the flush as a whole did its work, and a caller can tell the two apart.
  EXPECT_TRUE(report.Error.empty()) << report.Error;
  EXPECT_EQ(report.Skipped, 1);
  EXPECT_NE(report.SkippedWhy.find("cannot claim an entry before sending it"), std::string::npos)
      << report.SkippedWhy;
  EXPECT_EQ(report.Delivered, 1);
  EXPECT_EQ(report.Waiting, 1);
  EXPECT_TRUE(fs::exists(fs::path(folder) / (id + ".txt"))) << "left as it was";
}

// A claim left by a run that ended goes out again only once that send is counted in it: where the
// count cannot be written (a full or read-only disk) it stays as it is, unsent by every flush,
// rather than go out uncounted each time.
TEST_F(SpoolTest, AClaimWhoseSendCannotBeCountedIsNotSentAgain) {
  auto spool = Open();
  const std::string id = Add(*spool, "in flight");
  Add(*spool, "behind");
  // The .sent name says that the request had been written, so the gateway may already have acted
  // on it. That is why this claim has to be counted before another send, unlike a .sending one.
  const fs::path claim = fs::path(folder) / (id + ".sent");
  fs::rename(fs::path(folder) / (id + ".txt"), claim);
  // A folder where the count is written first: the write fails, whoever runs the test.
  const fs::path count = fs::path(folder) / "tmp" / (id + ".retry");
  fs::create_directories(count / "x");
  // Two flushes in a row: the first sends "behind" and passes over the claim, the second finds
  // nothing else to send and passes over it again. One round alone would not show that the refusal
  // to send is repeated.
  for (const std::vector<std::string>& expected :
       {std::vector<std::string>{"behind"}, std::vector<std::string>{}}) {
    std::vector<std::string> seen;
    const TFlushReport report = FlushAll(*spool, seen);
    EXPECT_EQ(seen, expected) << "never sent again uncounted";
    EXPECT_TRUE(report.Error.empty()) << report.Error;
    EXPECT_EQ(report.Skipped, 1);
    EXPECT_NE(report.SkippedWhy.find("cannot count an unconfirmed send in an entry before "
                                     "sending it again"),
              std::string::npos)
        << report.SkippedWhy;
    EXPECT_EQ(report.Waiting, 1);
  }
  // The count goes to the temporary file first, so a failed write leaves the claim's own bytes
  // without an attempts line.
  EXPECT_EQ(ReadWholeFile(claim).find("attempts:"), std::string::npos) << "left as it was";

  // With the obstacle gone the same claim goes out with no other repair, which shows that skipping
  // it did it no lasting harm.
  fs::remove_all(count);
  std::vector<int> attempts;
  const TFlushReport report = spool->Flush(
      [&](const TQueuedNotification& entry) {
        attempts.push_back(entry.UnconfirmedSends);
        return TEntryResult{TVerdict::Delivered, ""};
      },
      Generous());
  // Exactly 1, although two flushes passed over the claim before: an attempt to count that fails
  // adds nothing.
  EXPECT_EQ(attempts, (std::vector<int>{1})) << "the ended run's send counted";
  EXPECT_EQ(report.Delivered, 1);
  EXPECT_EQ(report.Skipped, 0);
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"failed", "lock", "tmp"}));
}

// A send counts once its request was written, which the delivering side marks while it awaits
// the answer (the claim becomes .sent); a claim a run left before that point is no send.
TEST_F(SpoolTest, ASendCountsOnlyOnceItsRequestWasWritten) {
  enum class TFound { Waiting, Claimed, Sent };
  enum class TMark { None, WhileAwaited, AfterTheAnswer };
  // The defaults describe the plainest case: an entry waiting with no earlier sends, not marked,
  // delivered and gone. Each row below names just what differs from that. An empty Seen means that
  // the callback must not be reached at all.
  struct TCase {
    const char* Name;
    TFound Found = TFound::Waiting;
    const char* Attempts = "";  // written in the entry before
    TMark Mark = TMark::None;
    TVerdict Answer = TVerdict::Delivered;
    std::vector<int> Seen = {};          // the sends counted before each delivery
    const char* ClaimedAs = ".sending";  // its name while the answer is awaited
    const char* Left = "";               // where it is afterwards: "", ".txt" or "failed"
    const char* AttemptsLeft = "";
  };
  // The second row traces the limit: the file says 2, the .sent name adds the ended run's send,
  // and 3 sets the entry aside without another one. The first row has the same 2 under .sending,
  // adds nothing, and so is still sent with 2 counted.
  const TCase cases[] = {
      {.Name = "a claim left before its request was written goes out uncounted",
       .Found = TFound::Claimed,
       .Attempts = "2",
       .Seen = {2}},
      {.Name = "a claim left after its request was written counts",
       .Found = TFound::Sent,
       .Attempts = "2",
       .Left = "failed",
       .AttemptsLeft = "3"},
      {.Name = "a send marked while its answer is awaited counts",
       .Mark = TMark::WhileAwaited,
       .Answer = TVerdict::Unconfirmed,
       .Seen = {0},
       .ClaimedAs = ".sent",
       .Left = ".txt",
       .AttemptsLeft = "1"},
      {.Name = "an unmarked send stopped by a shared fault counts nothing",
       .Answer = TVerdict::Stop,
       .Seen = {0},
       .Left = ".txt"},
      {.Name = "a mark after the answer changes nothing",
       .Mark = TMark::AfterTheAnswer,
       .Answer = TVerdict::Stop,
       .Seen = {0},
       .Left = ".txt"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::error_code ignored;
    // SetUp runs once per test and not once per row, so what the previous row left must go before
    // the next one opens its spool.
    fs::remove_all(folder, ignored);
    auto spool = Open();
    const std::string id = Add(*spool, "1");
    const fs::path dir(folder);
    // The file that Add wrote is replaced just for rows that need another name or an earlier
    // count. Keeping the id means that the later checks can look for the same names in every row.
    if (c.Found != TFound::Waiting || *c.Attempts != '\0') {
      fs::remove(dir / (id + ".txt"));
      const char* name = c.Found == TFound::Sent      ? ".sent"
                         : c.Found == TFound::Claimed ? ".sending"
                                                      : ".txt";
      std::ofstream(dir / (id + name), std::ios::binary) << FormatSpoolEntry(
          {Fields("1"), {"17/12/2026", "23:59:58"}, "2026-12-17T23:59:58Z", "", c.Attempts});
    }
    std::vector<int> seen;
    std::string claimed_as;
    // Holds a copy of the entry's mark beyond the callback, to be called when the flush is already
    // over.
    std::function<void()> late;
    spool->Flush(
        [&](const TQueuedNotification& entry) {
          seen.push_back(entry.UnconfirmedSends);
          if (c.Mark == TMark::WhileAwaited) entry.MarkSent();
          if (c.Mark == TMark::AfterTheAnswer) late = entry.MarkSent;
          // Looks at the disk while the answer is still awaited, after any mark was made. This is
          // the name a later run would find if this one were killed at that point.
          for (const char* name : {".sending", ".sent"}) {
            if (fs::exists(dir / (id + name))) claimed_as = name;
          }
          return TEntryResult{c.Answer, "no answer"};
        },
        Generous());
    // By now the entry is back at its .txt name. A late mark must not rename it or count a send,
    // so the row expects it unchanged with no attempts.
    if (late) late();
    EXPECT_EQ(seen, c.Seen);
    // A row that expects no send has no name to compare, since the callback did not run and
    // claimed_as is still empty.
    if (!c.Seen.empty()) {
      EXPECT_EQ(claimed_as, c.ClaimedAs);
    }
    // Turns the row's short form into a path: "failed" becomes failed/ID.txt, an empty text means
    // no file, and an extension is appended to the id.
    const std::string left_name = std::string(c.Left) == "failed" ? "failed/" + id + ".txt"
                                  : *c.Left == '\0'               ? std::string()
                                                                  : id + c.Left;
    std::vector<std::string> left;
    for (const std::string& name :
         {id + ".txt", id + ".sending", id + ".sent", "failed/" + id + ".txt"}) {
      if (fs::exists(dir / name)) left.push_back(name);
    }
    // The whole list is compared, so an entry that exists at two names at once fails as surely as
    // one that is lost.
    EXPECT_EQ(left,
              left_name.empty() ? std::vector<std::string>{} : std::vector<std::string>{left_name});
    if (!left_name.empty()) {
      TSpoolEntry entry;
      std::string error;
      ASSERT_TRUE(ParseSpoolEntry(ReadWholeFile(dir / left_name), entry, error)) << error;
      // Attempts is kept as text, and an entry without a counted send has it empty rather than
      // "0".
      EXPECT_EQ(entry.Attempts, c.AttemptsLeft);
    }
  }
}

// An entry sent and never confirmed waits between sends, 1 interval after its first send and 10
// after its second, whichever flush comes first; the entries behind it go out meanwhile, and
// --requeue ends the wait.
TEST_F(SpoolTest, AnUnconfirmedEntryWaitsBetweenSends) {
  auto spool = Open();
  const std::string slow = Add(*spool, "slow");
  Add(*spool, "behind");
  TFlushLimits limits = Generous();
  // With 60 seconds as the interval, the wait is 60 after the first send and 600 after the second.
  // The test reads the planned time from the entry and does not sleep through it.
  limits.ResendAfter = std::chrono::seconds(60);
  const auto flush = [&](std::vector<std::string>& seen) {
    return spool->Flush(
        [&](const TQueuedNotification& entry) {
          seen.push_back(entry.Fields.Status);
          if (entry.Fields.Status != "slow") return TEntryResult{TVerdict::Delivered, ""};
          // Marks the request as written before answering that nothing confirmed it, the order in
          // which a real delivery meets these two events.
          entry.MarkSent();
          return TEntryResult{TVerdict::Unconfirmed, "no answer"};
        },
        limits);
  };
  // Gives the seconds from now until the entry's next send. It reads the stamp from the .txt file,
  // so it also proves that the entry went back to its waiting name.
  const auto next_of = [&](const std::string& id) {
    TSpoolEntry entry;
    std::string error;
    EXPECT_TRUE(ParseSpoolEntry(ReadWholeFile(fs::path(folder) / (id + ".txt")), entry, error))
        << error;
    long long next = 0;
    EXPECT_TRUE(ParseUtcStamp(entry.Next, next)) << entry.Next;
    return next - std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  };
  std::vector<std::string> seen;
  flush(seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"slow", "behind"}));
  const long long first_wait = next_of(slow);
  // The stamp holds whole seconds and a little time passes between the flush and this reading, so
  // up to 2 seconds may be missing from 60. More than 60 would mean a wait that is too long.
  EXPECT_GE(first_wait, 58);
  EXPECT_LE(first_wait, 60);

  Add(*spool, "new");
  seen.clear();
  TFlushReport report = flush(seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"new"})) << "the slow one waits; a new one goes";
  // An entry whose time has not come is counted in NotYet and still belongs to Waiting. It is not
  // Skipped, because nothing went wrong with it.
  EXPECT_EQ(report.NotYet, 1);
  EXPECT_NE(report.NextSend, "");
  EXPECT_EQ(report.Waiting, 1);

  const TRequeueReport requeued = spool->Requeue(std::chrono::steady_clock::now());
  // Woken counts entries that were waiting for their next send, as opposed to Moved, which counts
  // those brought back from failed/.
  EXPECT_EQ(requeued.Woken, 1);
  seen.clear();
  flush(seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"slow"}));
  const long long second_wait = next_of(slow);
  // Requeueing ended the wait but did not reset the count. Had it done so, this send would have
  // been the first again and the wait about 60 seconds.
  EXPECT_GE(second_wait, 598) << "10 times as long after the second send";
  EXPECT_LE(second_wait, 600);

  // A claim that a run left after its request was written counts, and waits from now.
  const std::string left = Add(*spool, "left by a run");
  fs::rename(fs::path(folder) / (left + ".txt"), fs::path(folder) / (left + ".sent"));
  seen.clear();
  report = flush(seen);
  EXPECT_EQ(seen, std::vector<std::string>{});
  // "slow" still has nearly 600 seconds to go, and the claim just found was counted as its first
  // send and given its own wait, so neither may go out.
  EXPECT_EQ(report.NotYet, 2);
  const long long left_wait = next_of(left);
  EXPECT_GE(left_wait, 58);
  EXPECT_LE(left_wait, 60);
}

// A run that ended while it wrote an entry's count leaves the temporary copy behind: the next
// holder of the lock writes the count anyway, and sends the entry.
TEST_F(SpoolTest, ACountLeftHalfWrittenDoesNotHoldItsEntry) {
  // The planted temporary file has the very name under which the count is written. A write that
  // insisted on a free name would fail on it at every flush and hold the entry back for good.
  auto spool = Open();
  const std::string id = Add(*spool, "in flight");
  fs::rename(fs::path(folder) / (id + ".txt"), fs::path(folder) / (id + ".sent"));
  std::ofstream(fs::path(folder) / "tmp" / (id + ".retry"), std::ios::binary)
      << "trelvo-outbox 1\n";
  std::vector<int> attempts;
  const TFlushReport report = spool->Flush(
      [&](const TQueuedNotification& entry) {
        attempts.push_back(entry.UnconfirmedSends);
        return TEntryResult{TVerdict::Unconfirmed, "not confirmed: no answer"};
      },
      Generous());
  EXPECT_EQ(attempts, (std::vector<int>{1}));
  EXPECT_EQ(report.Skipped, 0) << report.SkippedWhy;
  EXPECT_EQ(report.Unconfirmed, 1);
  // One send from the ended run and one from this flush make 2. The callback does not mark its
  // request as written, so the Unconfirmed verdict is enough to count the send.
  EXPECT_NE(ReadWholeFile(fs::path(folder) / (id + ".txt")).find("\nattempts: 2\n"),
            std::string::npos);
  EXPECT_EQ(Names(fs::path(folder) / "tmp"), std::vector<std::string>{});
}

// Every step of a flush over a disk that fails under it: what the step could not write is never
// taken for done, nothing goes out uncounted or twice, and the error is the report's, not lost.
// Two entries wait, "1" then "2"; the fault hits the first one's files (ID stands for its name).
TEST_F(SpoolTest, EachStepOfAFlushHoldsWhenTheDiskFailsUnderIt) {
  using TStep = TFaultyDisk::TStep;
  // How "1" is found: waiting, damaged, claimed by a run that ended after its request was
  // written (after two sends before), or waiting after two sends.
  enum class TFirst { Waiting, Damaged, Sent, SentThrice, SentTwice };
  // Each text field is a fragment to look for in the report. An empty one means that the report's
  // field must be empty as well, so a row also fails on a message it did not foresee.
  struct TCase {
    const char* Name;
    std::vector<TFaultyDisk::TFault> Faults;
    TVerdict Answer = TVerdict::Delivered;  // to every entry
    TFirst First = TFirst::Waiting;
    std::vector<std::string> Sent = {};
    std::string Skipped = "";  // SkippedWhy's fragment; empty: none skipped
    bool Unwritable = false;
    std::string Error = "";
    std::string Warning = "";
    bool LockTimedOut = false;
    std::string FirstLeft = "";  // where "1" is afterwards; empty: gone
  };
  const std::string entry_one =
      FormatSpoolEntry({Fields("1"), {"17/12/2026", "23:59:58"}, "2026-12-17T23:59:58Z", "", ""});
  // The same entry with two sends already counted. Under the .sent name it stands at three, under
  // .txt it has one send left.
  const std::string sent_twice =
      FormatSpoolEntry({Fields("1"), {"17/12/2026", "23:59:58"}, "2026-12-17T23:59:58Z", "", "2"});
  // The rows follow the order of a flush: reading, judging, claiming and settling, and then the
  // listing and the lock. Where the fault concerns one entry, "2" is still sent. The exceptions
  // are a delivered entry that cannot be removed, which could go out twice, and the Stop verdict,
  // which ends the flush by itself.
  const TCase cases[] = {
      {.Name = "read: an I/O error skips the entry, unsent",
       .Faults = {{TStep::Read, "ID.txt", EIO}},
       .Sent = {"2"},
       .Skipped = "cannot read",
       .FirstLeft = "ID.txt"},
      {.Name = "read: a damaged entry that cannot be moved aside stays",
       .Faults = {{TStep::Write, "failed/ID.txt", ENOSPC},
                  {TStep::Rename, "failed/ID.txt", ENOSPC}},
       .First = TFirst::Damaged,
       .Sent = {"2"},
       .Skipped = "a damaged entry could not be moved to failed/",
       .Unwritable = true,
       .FirstLeft = "ID.txt"},
      {.Name = "judge: one sent 3 times that cannot be moved aside stays, unsent",
       .Faults = {{TStep::Write, "failed/ID.txt", EACCES}},
       .First = TFirst::SentThrice,
       .Sent = {"2"},
       .Skipped = "an entry could not be moved to failed/",
       .Unwritable = true,
       .FirstLeft = "ID.sent"},
      {.Name = "claim: a full disk leaves the entry unsent",
       .Faults = {{TStep::Rename, "ID.sending", ENOSPC}},
       .Sent = {"2"},
       .Skipped = "cannot claim an entry before sending it: cannot rename",
       .Unwritable = true,
       .FirstLeft = "ID.txt"},
      {.Name = "claim: a refusal leaves the entry unsent",
       .Faults = {{TStep::Rename, "ID.sending", EACCES}},
       .Sent = {"2"},
       .Skipped = "Permission denied",
       .Unwritable = true,
       .FirstLeft = "ID.txt"},
      {.Name = "claim: an ended run's send that cannot be counted is not sent again",
       .Faults = {{TStep::Write, "ID.sent", ENOSPC}},
       .First = TFirst::Sent,
       .Sent = {"2"},
       .Skipped = "cannot count an unconfirmed send in an entry before sending it again",
       .Unwritable = true,
       .FirstLeft = "ID.sent"},
      {.Name = "settle: a delivered entry that cannot be removed stops the flush",
       .Faults = {{TStep::Remove, "ID.sending", EIO}},
       .Sent = {"1"},
       .Error = "a delivered entry could not be removed (it may go out again): cannot remove",
       .FirstLeft = "ID.sending"},
      {.Name = "settle: a refused entry whose reason cannot be written waits",
       .Faults = {{TStep::Write, "failed/ID.txt", ENOSPC}},
       .Answer = TVerdict::Refused,
       .Sent = {"1", "2"},
       .Skipped = "a refused entry could not be moved to failed/ with its reason: cannot write",
       .Unwritable = true,
       .FirstLeft = "ID.txt"},
      {.Name = "settle: a third unconfirmed send whose reason cannot be written waits",
       .Faults = {{TStep::Write, "failed/ID.txt", ENOSPC}},
       .Answer = TVerdict::Unconfirmed,
       .First = TFirst::SentTwice,
       .Sent = {"1", "2"},
       .Skipped = "an entry sent 3 times could not be moved to failed/ with its reason",
       .Unwritable = true,
       .FirstLeft = "ID.sent"},
      {.Name = "settle: an unconfirmed entry that cannot be put back stays claimed",
       .Faults = {{TStep::Rename, "ID.txt", ENOSPC}},
       .Answer = TVerdict::Unconfirmed,
       .Sent = {"1", "2"},
       .Warning = "an entry sent and never confirmed stays claimed: cannot rename",
       .FirstLeft = "ID.sent"},
      {.Name = "settle: a stopped entry that cannot be put back stays claimed",
       .Faults = {{TStep::Rename, "ID.txt", EROFS}},
       .Answer = TVerdict::Stop,
       .Sent = {"1"},
       .Warning = "an entry stays claimed, and the next flush takes it up: cannot rename",
       .FirstLeft = "ID.sending"},
      {.Name = "list: a folder that cannot be read sends nothing",
       .Faults = {{TStep::List, "", EIO}},
       .Error = "cannot read the folder",
       .Warning = "old temporary files were not cleared",
       .FirstLeft = "ID.txt"},
      {.Name = "lock: one that cannot be taken sends nothing",
       .Faults = {{TStep::Lock, "", EACCES}},
       .Error = "cannot lock",
       .FirstLeft = "ID.txt"},
      {.Name = "lock: another run's, held for the whole wait",
       .Faults = {{TStep::Lock, "", EWOULDBLOCK}},
       .LockTimedOut = true,
       .FirstLeft = "ID.txt"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    // Declared before the spool so that it is destroyed after it: the spool works on this disk
    // until its end.
    TFaultyDisk disk;
    std::string error;
    auto spool = TSpool::Open(folder, disk, error);
    ASSERT_NE(spool, nullptr) << error;
    // Both entries are queued while the disk still works. Faults set any earlier would hit Add
    // instead of the flush.
    const std::string id = Add(*spool, "1");
    Add(*spool, "2");
    const fs::path first = fs::path(folder) / (id + ".txt");
    if (c.First == TFirst::Damaged) {
      // The text ends within the first field, so the remaining fields are missing and the entry
      // cannot be parsed.
      std::ofstream(first, std::ios::binary | std::ios::trunc)
          << "trelvo-outbox 1\nheadline1: cut off";
    } else if (c.First == TFirst::SentTwice) {
      std::ofstream(first, std::ios::binary | std::ios::trunc) << sent_twice;
    } else if (c.First != TFirst::Waiting) {
      // The waiting file goes, and the same id comes back as a claim whose request was written.
      // For SentThrice the file says 2 and its name adds the third.
      fs::remove(first);
      std::ofstream(fs::path(folder) / (id + ".sent"), std::ios::binary)
          << (c.First == TFirst::Sent ? entry_one : sent_twice);
    }
    // The fault is taken by value because the table is constant and the id is known only now. A
    // fault with an empty path part has no "ID" to replace and is passed on as it is.
    for (TFaultyDisk::TFault fault : c.Faults) {
      const size_t at = fault.PathPart.find("ID");
      if (at != std::string::npos) fault.PathPart.replace(at, 2, id);
      disk.Fail(fault);
    }
    std::vector<std::string> sent;
    const TFlushReport report = spool->Flush(
        [&](const TQueuedNotification& entry) {
          sent.push_back(entry.Fields.Status);
          // An answer that never came: the request was written.
          if (c.Answer == TVerdict::Unconfirmed) entry.MarkSent();
          return TEntryResult{c.Answer, "the gateway's answer"};
        },
        Generous());
    EXPECT_EQ(sent, c.Sent);
    // One at most, since every fault is aimed at the first entry: a count of 2 would mean that it
    // had spread to the second.
    EXPECT_EQ(report.Skipped, c.Skipped.empty() ? 0 : 1) << report.SkippedWhy;
    // Searching for an empty text succeeds at once, so this line says nothing in rows without a
    // skip; the count above covers those. Error and Warning are therefore checked for emptiness as
    // well as for their fragment.
    EXPECT_NE(report.SkippedWhy.find(c.Skipped), std::string::npos) << report.SkippedWhy;
    EXPECT_EQ(report.SkippedUnwritable, c.Unwritable);
    EXPECT_EQ(report.Error.empty(), c.Error.empty()) << report.Error;
    EXPECT_NE(report.Error.find(c.Error), std::string::npos) << report.Error;
    EXPECT_EQ(report.Warning.empty(), c.Warning.empty()) << report.Warning;
    EXPECT_NE(report.Warning.find(c.Warning), std::string::npos) << report.Warning;
    EXPECT_EQ(report.LockTimedOut, c.LockTimedOut);
    disk.Heal();
    std::string left;
    // The names found are joined with a space, so an entry present at two of them gives a text
    // that equals no expected name.
    for (const std::string& name :
         {id + ".txt", id + ".sending", id + ".sent", "failed/" + id + ".txt"}) {
      if (fs::exists(fs::path(folder) / name)) left += (left.empty() ? "" : " ") + name;
    }
    std::string expected_left = c.FirstLeft;
    if (const size_t at = expected_left.find("ID"); at != std::string::npos) {
      expected_left.replace(at, 2, id);
    }
    EXPECT_EQ(left, expected_left);
    // Temporary copies must be gone even where the write or the rename after them failed.
    EXPECT_EQ(Names(fs::path(folder) / "tmp"), std::vector<std::string>{}) << "no litter";
  }
}

// A notification the disk cannot take is said not to be kept, and leaves nothing behind.
TEST_F(SpoolTest, AnEntryTheDiskCannotTakeIsNotKept) {
  using TStep = TFaultyDisk::TStep;
  // The listing fault belongs here because adding an entry also depends on reading the folder: a
  // new entry's place follows from those that are there already.
  const struct {
    const char* Name;
    TFaultyDisk::TFault Fault;
    const char* Error;
  } cases[] = {
      {.Name = "a full disk",
       .Fault = {TStep::Write, ".txt", ENOSPC},
       .Error = "No space left on device"},
      {.Name = "a folder that cannot be read",
       .Fault = {TStep::List, "", EIO},
       .Error = "cannot read the folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    TFaultyDisk disk;
    std::string error;
    auto spool = TSpool::Open(folder, disk, error);
    ASSERT_NE(spool, nullptr) << error;
    // Set after the open, which has to succeed first. The fault then meets nothing but the Add
    // under test.
    disk.Fail(c.Fault);
    std::string id;
    EXPECT_FALSE(spool->Add(Fields("1"), {"17/12/2026", "23:59:58"}, id, error));
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    // No file with the new id may be there: a caller told that the entry was not kept would
    // otherwise see it sent later.
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"failed", "tmp"}));
    EXPECT_TRUE(fs::is_empty(fs::path(folder) / "tmp"));
  }
}

// A file larger than any entry (a log copied in by mistake, a file a member planted) is not read
// at all, neither by a flush nor by a listing: it stays as it is, unsent and not moved, and the
// entry behind it goes out. A notification too large to be read back is never written.
TEST_F(SpoolTest, AFileLargerThanAnyEntryIsSkippedUnread) {
  auto spool = Open();
  const std::string big = Add(*spool, "big");
  Add(*spool, "behind");
  const fs::path planted = fs::path(folder) / (big + ".txt");
  // One byte over the limit, the smallest size that must be refused.
  fs::resize_file(planted, kMaxSpoolEntryBytes + 1);  // sparse: no disk is spent on it
  std::vector<std::string> seen;
  const TFlushReport report = FlushAll(*spool, seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"behind"}));
  EXPECT_EQ(report.Skipped, 1);
  EXPECT_NE(report.SkippedWhy.find(planted.string() + " holds " +
                                   std::to_string(kMaxSpoolEntryBytes + 1) +
                                   " bytes, more than an outbox entry can"),
            std::string::npos)
      << report.SkippedWhy;
  // The flag is kept for entries held back because the disk took no write. Here the file's size is
  // the reason, and a disk with more room would not help.
  EXPECT_FALSE(report.SkippedUnwritable);
  EXPECT_EQ(report.Refused, 0) << "not moved aside: that would copy it";
  EXPECT_EQ(fs::file_size(planted), kMaxSpoolEntryBytes + 1) << "left as it was";
  std::vector<TListedEntry> listed;
  std::string error;
  // The listing meets the same limit but still shows the file, as unreadable and with the reason,
  // so that the user can find out what is stuck.
  ASSERT_TRUE(ListOutbox(folder, listed, error)) << error;
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].Readable);
  EXPECT_NE(listed[0].Problem.find("more than an outbox entry can"), std::string::npos)
      << listed[0].Problem;

  std::string id;
  // The status alone is as large as the limit, and the other lines come on top of it. The refusal
  // happens when the entry is queued, where the caller can still be told.
  EXPECT_FALSE(spool->Add(Fields(std::string(kMaxSpoolEntryBytes, 'x')), {"17/12/2026", "23:59:58"},
                          id, error));
  EXPECT_NE(error.find("more than an outbox entry can"), std::string::npos) << error;
}

TEST_F(SpoolTest, DeliveryStopsWhenADeliveredEntryCannotBeRemoved) {
  auto spool = Open();
  for (const char* status : {"1", "2"}) Add(*spool, status);
  std::vector<std::string> seen;
  // The callback itself sabotages the removal, since the claim exists just for the time of the
  // delivery.
  const TFlushReport report = spool->Flush(
      [&](const TQueuedNotification& entry) {
        seen.push_back(entry.Fields.Status);
        // The claim turns into a folder that cannot be removed as a file.
        const fs::path claim = fs::path(folder) / (entry.Id + ".sending");
        fs::remove(claim);
        // The inner "x" makes the folder non-empty, so a call that would also remove an empty
        // folder fails too.
        fs::create_directories(claim / "x");
        return TEntryResult{TVerdict::Delivered, ""};
      },
      Generous());
  // The flush ends after the first entry. If it went on while removals fail, each further delivery
  // could leave one more entry that goes out again.
  EXPECT_EQ(seen, (std::vector<std::string>{"1"}));
  // The delivery still counts, because the gateway did accept it; the trouble in removing the file
  // is told through Error.
  EXPECT_EQ(report.Delivered, 1);
  EXPECT_NE(report.Error.find("could not be removed"), std::string::npos) << report.Error;
}

// A damaged entry moves aside with its bytes as they were and the reason after them, which
// --outbox shows; the flush goes on.
TEST_F(SpoolTest, ADamagedEntryMovesAsideWithItsBytesAndItsReason) {
  // Bytes is a std::string with an explicit length where it contains zero bytes, which would
  // otherwise end the literal early. The UTF-16 row has 2 bytes of byte order mark and 7
  // characters of 2 bytes each, 16 in all.
  struct TCase {
    const char* Name;
    std::string Bytes;
    const char* Reason;
  } cases[] = {
      {.Name = "cut off",
       .Bytes = "trelvo-outbox 1\nheadline1: cut off",
       .Reason = "headline2 is missing"},
      {.Name = "empty", .Bytes = "", .Reason = "the file is empty"},
      {.Name = "a UTF-16 copy",
       .Bytes = std::string("\xFF\xFEt\0r\0e\0l\0v\0o\0\n\0", 16),
       .Reason = "its first line is not"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    auto spool = Open();
    const std::string id = Add(*spool, "1");
    Add(*spool, "2");
    std::ofstream(fs::path(folder) / (id + ".txt"), std::ios::binary | std::ios::trunc) << c.Bytes;
    std::vector<std::string> seen;
    const TFlushReport report = FlushAll(*spool, seen);
    EXPECT_EQ(seen, (std::vector<std::string>{"2"}));
    EXPECT_EQ(report.Refused, 1);
    EXPECT_EQ(report.Failed, 1);
    EXPECT_NE(report.AsideReason.find(c.Reason), std::string::npos) << report.AsideReason;
    const std::string aside = ReadWholeFile(fs::path(folder) / "failed" / (id + ".txt"));
    // A prefix check, since the reason is appended after the original bytes. For the empty file
    // any text passes it, and the next check carries the proof.
    EXPECT_EQ(aside.rfind(c.Bytes, 0), 0u) << "its bytes as they were";
    // The reason has to be found in text that does not parse as an entry, so it is looked up as a
    // line of its own rather than through the parser.
    EXPECT_NE(FailedLineOf(aside).find(c.Reason), std::string::npos) << aside;
    std::vector<TListedEntry> listed;
    std::string error;
    ASSERT_TRUE(ListOutbox(folder, listed, error)) << error;
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].Failed);
    // Still unreadable in failed/, yet its reason is filled in: the listing takes that line from
    // the raw text.
    EXPECT_FALSE(listed[0].Readable);
    EXPECT_NE(listed[0].Entry.Failed.find(c.Reason), std::string::npos) << listed[0].Entry.Failed;
  }
}

// Sent and never confirmed: counted in the entry, put back in its place while the flush goes on
// with the entries behind it, and set aside at the third such send. A claim left by a run that
// ended counts as such a send too.
TEST_F(SpoolTest, SendsThatAreNeverConfirmedAreCountedAndBounded) {
  auto spool = Open();
  const std::string slow = Add(*spool, "slow");
  Add(*spool, "behind");
  // "behind" is answered with Stop each time, so it remains in the queue and can show in every
  // flush that the unconfirmed entry ahead did not block it. Both vectors grow together, one
  // element per send.
  const auto flush = [&](std::vector<std::string>& seen, std::vector<int>& attempts) {
    return spool->Flush(
        [&](const TQueuedNotification& entry) {
          seen.push_back(entry.Fields.Status);
          attempts.push_back(entry.UnconfirmedSends);
          return TEntryResult{
              entry.Fields.Status == "slow" ? TVerdict::Unconfirmed : TVerdict::Stop,
              "not confirmed: no answer"};
        },
        Generous());
  };
  std::vector<std::string> seen;
  std::vector<int> attempts;
  TFlushReport report = flush(seen, attempts);
  EXPECT_EQ(seen, (std::vector<std::string>{"slow", "behind"})) << "the flush went on";
  EXPECT_EQ(report.Unconfirmed, 1);
  EXPECT_TRUE(report.Stopped);
  const fs::path waiting = fs::path(folder) / (slow + ".txt");
  ASSERT_TRUE(fs::exists(waiting)) << "back in its place";
  // The line breaks on both sides make this match the whole line, so "attempts: 10" or a field
  // that happens to contain the words would not pass.
  EXPECT_NE(ReadWholeFile(waiting).find("\nattempts: 1\n"), std::string::npos)
      << ReadWholeFile(waiting);

  // A run that ended after its request was written left its claim: a second send.
  fs::rename(waiting, fs::path(folder) / (slow + ".sent"));
  seen.clear();
  attempts.clear();
  report = flush(seen, attempts);
  EXPECT_EQ(seen, (std::vector<std::string>{"slow", "behind"}));
  // One send was written in the entry and the .sent name stands for another, which the flush
  // counts before it sends. The unconfirmed answer to this send makes it 3.
  EXPECT_EQ(attempts.front(), 2);
  EXPECT_EQ(report.Refused, 1) << "its third send without an answer sets it aside";
  EXPECT_NE(report.AsideReason.find("sent 3 times, never confirmed"), std::string::npos)
      << report.AsideReason;
  const std::string aside = ReadWholeFile(fs::path(folder) / "failed" / (slow + ".txt"));
  EXPECT_NE(aside.find("failed: "), std::string::npos) << aside;
  EXPECT_NE(aside.find("sent 3 times, never confirmed"), std::string::npos) << aside;

  // Requeued, it starts over: no attempts, a new age, back in its place before "behind".
  const TRequeueReport requeued = spool->Requeue(std::chrono::steady_clock::now());
  // Moved rather than Woken: the entry came out of failed/. The id stays the same, which is what
  // puts it ahead of "behind" again.
  EXPECT_EQ(requeued.Moved, 1);
  const std::string back = ReadWholeFile(waiting);
  EXPECT_EQ(back.find("attempts:"), std::string::npos) << back;
  EXPECT_EQ(back.find("failed:"), std::string::npos) << back;
  seen.clear();
  attempts.clear();
  flush(seen, attempts);
  EXPECT_EQ(seen, (std::vector<std::string>{"slow", "behind"}));
  // Without the reset the entry would go back to failed/ at its next unconfirmed send, and
  // requeueing it would gain it a single try.
  EXPECT_EQ(attempts.front(), 0);
}

// An entry older than the maximum age moves aside as expired, before anything is sent; its age
// counts from "queued:", so a clock set back expires nothing.
TEST_F(SpoolTest, AnEntryOlderThanTheMaximumAgeMovesAsideAsExpired) {
  auto spool = Open();
  const std::string old_id = Add(*spool, "old");
  const std::string ahead = Add(*spool, "from a clock ahead");
  Add(*spool, "new");
  // Rewrites the queued stamp in place. "queued: " is 8 characters long and a stamp such as
  // 2020-01-01T00:00:00Z is 20, so exactly the old stamp is replaced and the rest of the file
  // stays as Add wrote it.
  const auto restamp = [&](const std::string& id, const std::string& stamp) {
    const fs::path path = fs::path(folder) / (id + ".txt");
    std::string text = ReadWholeFile(path);
    const size_t at = text.find("queued: ") + 8;
    text.replace(at, 20, stamp);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  restamp(old_id, "2020-01-01T00:00:00Z");
  // A stamp in the future gives a negative age, which must compare as younger than the maximum and
  // not wrap round into a huge one.
  restamp(ahead, "2999-01-01T00:00:00Z");
  TFlushLimits limits = Generous();
  // Five days, so the entry stamped 2020 is far beyond the limit and the one just added far below
  // it. The exact boundary is not tried here.
  limits.MaxAge = std::chrono::seconds(5 * 86400);
  std::vector<std::string> seen;
  const TFlushReport report = spool->Flush(
      [&](const TQueuedNotification& entry) {
        seen.push_back(entry.Fields.Status);
        return TEntryResult{TVerdict::Delivered, ""};
      },
      limits);
  // The expired entry was first in the queue, and its absence here shows that its age was judged
  // before the callback was reached.
  EXPECT_EQ(seen, (std::vector<std::string>{"from a clock ahead", "new"}));
  EXPECT_EQ(report.Refused, 1);
  EXPECT_NE(report.AsideReason.find("expired, waiting since 2020-01-01T00:00:00Z"),
            std::string::npos)
      << report.AsideReason;
  EXPECT_TRUE(fs::exists(fs::path(folder) / "failed" / (old_id + ".txt")));
}

// Entries go out by their place in the queue, never by the clock: names an earlier version wrote
// (by the time, even one far ahead) go first in their own order, then the places, which count
// on from what waits or was set aside.
TEST_F(SpoolTest, EntriesGoOutInTheOrderTheyWereQueued) {
  auto spool = Open();
  const std::string first = Add(*spool, "first");
  // Writes a valid entry under a name of the test's choosing, which Add would not allow. The
  // stamps and the count are left empty, so the name alone can decide the order.
  const auto place = [&](const std::string& name, const std::string& status) {
    std::ofstream(fs::path(folder) / name, std::ios::binary)
        << FormatSpoolEntry({Fields(status), {"17/12/2026", "23:59:58"}, "", "", ""});
  };
  // Written with the later time first, so that the order in which the files were made cannot pass
  // for the right one. By name 20261218 comes before 20991231, and both come before the numbered
  // places.
  place("20991231-235959-000000-77-1.txt", "earlier version, clock ahead");
  place("20261218-140509-123456-4242-1.txt", "earlier version");
  // Leaves no numbered entry waiting. A count taken from the waiting names alone would start again
  // and could give the next entry the id of the one in failed/.
  fs::rename(fs::path(folder) / (first + ".txt"), fs::path(folder) / "failed" / (first + ".txt"));
  const std::string second = Add(*spool, "second");
  EXPECT_GT(SpoolEntrySequence(second), SpoolEntrySequence(first)) << "after the one set aside";
  Add(*spool, "third");
  std::vector<std::string> seen;
  FlushAll(*spool, seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"earlier version", "earlier version, clock ahead",
                                            "second", "third"}));
}

// Another run holds the lock and is delivering: an entry found at none of its names may be
// between two of them, so it is never said to be gone.
TEST_F(SpoolTest, AnEntryIsNotGoneWhileAnotherRunDelivers) {
  auto spool = Open();
  const std::string id = Add(*spool, "1");
  fs::remove(fs::path(folder) / (id + ".txt"));  // as between a put-back and a claim
  {
    bool timed_out = false;
    std::string error;
    // The lock is taken through a handle of its own, and such locks exclude each other by handle,
    // so one process can play both runs. The deadline is the present moment because nobody holds
    // the lock yet.
    const auto held = spool_files::TFolderLock::Acquire(
        (fs::path(folder) / "lock").string(), std::chrono::steady_clock::now(), timed_out, error);
    ASSERT_NE(held, nullptr) << error;
    // The file is gone, but the lock cannot be had at that moment, so Waiting is the answer that
    // claims nothing too early. Once the block ends and the lock is free, the same question gives
    // Gone.
    EXPECT_EQ(spool->Fate(id, nullptr), TOutbox::TFate::Waiting);
  }
  EXPECT_EQ(spool->Fate(id, nullptr), TOutbox::TFate::Gone);
}

TEST_F(SpoolTest, OneRunDeliversAtATimeAndAnotherWaitsABoundedTime) {
  auto first = Open();
  auto second = Open();
  for (const char* status : {"1", "2"}) Add(*first, status);
  std::vector<std::string> seen;
  TFlushReport inner;
  first->Flush(
      [&](const TQueuedNotification& entry) {
        seen.push_back("first:" + entry.Fields.Status);
        if (entry.Fields.Status == "1") {
          const auto now = std::chrono::steady_clock::now();
          // Called from within the first spool's delivery, when that spool surely holds the lock.
          // The test thus needs no second thread and no timing luck, and the 50 milliseconds are
          // the whole time it waits.
          inner = second->Flush(
              [&](const TQueuedNotification& e) {
                seen.push_back("second:" + e.Fields.Status);
                return TEntryResult{TVerdict::Delivered, ""};
              },
              {now + std::chrono::milliseconds(50), now + std::chrono::seconds(60)});
        }
        return TEntryResult{TVerdict::Delivered, ""};
      },
      Generous());
  EXPECT_TRUE(inner.LockTimedOut);
  // The waiting entries are counted even without the lock: "1", claimed at this moment, and "2",
  // still in line.
  EXPECT_EQ(inner.Waiting, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{"first:1", "first:2"}));
}

TEST_F(SpoolTest, NoEntryIsStartedAfterTheFlushDeadline) {
  auto spool = Open();
  for (const char* status : {"1", "2"}) Add(*spool, status);
  const auto now = std::chrono::steady_clock::now();
  int calls = 0;
  const TFlushReport report = spool->Flush(
      [&](const TQueuedNotification&) {
        ++calls;
        return TEntryResult{TVerdict::Delivered, ""};
      },
      {now + std::chrono::seconds(5), now});
  // The second limit is already reached when the flush begins, while the lock can still be had
  // within 5 seconds. So it is the deadline for starting entries that is tested, and not the
  // lock's.
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(report.OutOfTime);
  EXPECT_EQ(report.Waiting, 2);
}

// --check's view: what a flush would deliver and what was moved aside, by the spool's own rules
// of which names are entries, read without making, locking or changing anything.
TEST_F(SpoolTest, InspectionCountsWhatAFlushWouldDeliverAndChangesNothing) {
  std::vector<std::string> ids;
  {
    auto spool = Open();
    for (const char* status : {"1", "2", "3"}) ids.push_back(Add(*spool, status));
  }
  const fs::path dir(folder);
  fs::rename(dir / (ids[0] + ".txt"), dir / (ids[0] + ".sending"));  // a run ended mid-send
  // Near misses for the naming rules: a bare extension, other extensions, and an entry-like name
  // inside tmp/. Of the three in failed/ just a.txt counts, which gives 1 failed. Its content is
  // no entry, so the counting goes by name.
  for (const fs::path& other :
       {dir / ".txt", dir / "notes.md", dir / "x.txt.bak", dir / "tmp" / "y.txt",
        dir / "failed" / "a.txt", dir / "failed" / "b.sending", dir / "failed" / "c.log"}) {
    std::ofstream(other) << "not an entry of the queue";
  }
  // The name fits but it is a folder. The symbolic link below fits by name too, and neither may be
  // counted as an entry.
  fs::create_directory(dir / "z.txt");
#ifndef _WIN32
  fs::create_symlink(dir / "notes.md", dir / "w.txt");
#endif
  // Full paths at every depth, so that a file made in tmp/ or failed/ would show as well. It
  // compares names and not contents.
  auto listing = [&] {
    std::vector<std::string> all;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
      all.push_back(item.path().string());
    }
    std::sort(all.begin(), all.end());
    return all;
  };
  const std::vector<std::string> before = listing();

  const TOutboxFacts facts = InspectOutbox(folder);
  EXPECT_TRUE(facts.Exists);
  EXPECT_TRUE(facts.Writable) << facts.Error;
  // One entry left as .sending and two as .txt: the flush below would take up all three.
  EXPECT_EQ(facts.Waiting, 3);
  EXPECT_EQ(facts.Failed, 1);
  EXPECT_EQ(facts.Error, "");
  EXPECT_EQ(listing(), before) << "the inspection made, locked or changed something";

  auto spool = Open();
  int waiting = 0, failed = 0;
  std::string error;
  ASSERT_TRUE(spool->Count(waiting, failed, error)) << error;
  // The inspection and the open spool count by separate calls, and this holds them to the same
  // answer. Comparing pairs prints both numbers when they differ.
  EXPECT_EQ(std::make_pair(waiting, failed), std::make_pair(facts.Waiting, facts.Failed));
  std::vector<std::string> seen;
  const TFlushReport report = FlushAll(*spool, seen);
  // The inspection's promise is tested against a real flush, with the stray files still in place:
  // it delivers as many as were announced and moves none of the strays aside.
  EXPECT_EQ(report.Delivered, facts.Waiting);
  EXPECT_EQ(report.Refused, 0);
  EXPECT_EQ(report.Failed, facts.Failed);
}

// Each thing the outbox setting may name, as --check sees it before any run made it.
TEST_F(SpoolTest, InspectionOfWhatIsNotAnOutboxFolderYet) {
  // Make is a function so that the file or folder is created when its row runs. A row that makes
  // nothing returns a path at which nothing exists.
  struct TCase {
    const char* Name;
    std::function<std::string()> Make;  // makes what the setting names; returns its path
    bool Exists;
    bool Writable;
    std::string Error;  // a part of it; empty: none
  };
  const fs::path base = root;
  // Makes a file directly under the root and returns its path. One row goes on to use that file as
  // a parent folder, which cannot work.
  auto file = [&](const char* name, const std::string& bytes) {
    std::ofstream(base / name, std::ios::binary) << bytes;
    return (base / name).string();
  };
  const std::vector<TCase> cases = {
      {.Name = "not made yet",
       .Make = [&] { return (base / "new-outbox").string(); },
       .Exists = false,
       .Writable = true,
       .Error = ""},
      {.Name = "its parent is missing",
       .Make = [&] { return (base / "no" / "outbox").string(); },
       .Exists = false,
       .Writable = false,
       .Error = (base / "no").string() + ": "},
      {.Name = "its parent is a file",
       .Make = [&] { return (fs::path(file("plain", "x")) / "outbox").string(); },
       .Exists = false,
       .Writable = false,
       .Error = (base / "plain").string() + ": "},
      {.Name = "an earlier version's outbox file",
       .Make = [&] { return file("outbox.db", std::string("SQLite format 3\0", 16) + "rest"); },
       .Exists = true,
       .Writable = false,
       .Error = "is an outbox file of an earlier Trelvo (SQLite); the outbox is now a folder"},
      {.Name = "a file",
       .Make = [&] { return file("outbox.txt", "text"); },
       .Exists = true,
       .Writable = false,
       .Error = "is not a folder"},
      {.Name = "a folder made by hand",
       .Make =
           [&] {
             fs::create_directory(base / "by-hand");
             return (base / "by-hand").string();
           },
       .Exists = true,
       .Writable = true,
       .Error = ""},
#ifndef _WIN32
      {.Name = "a symbolic link to a folder",
       .Make =
           [&] {
             fs::create_directory(base / "real");
             fs::create_directory_symlink(base / "real", base / "link");
             return (base / "link").string();
           },
       .Exists = true,
       .Writable = false,
       .Error = "is a symbolic link; name the folder itself"},
#endif
  };
  for (const TCase& c : cases) {
    const std::string path = c.Make();
    // Taken after Make and before the inspection. symlink_status does not follow links, so the
    // link itself is what counts as existing.
    const bool existed = fs::exists(fs::symlink_status(path));
    const TOutboxFacts facts = InspectOutbox(path);
    EXPECT_EQ(facts.Exists, c.Exists) << c.Name;
    EXPECT_EQ(facts.Writable, c.Writable) << c.Name << ": " << facts.Error;
    EXPECT_EQ(facts.Waiting, 0) << c.Name;
    EXPECT_EQ(facts.Failed, 0) << c.Name;
    if (c.Error.empty()) {
      EXPECT_EQ(facts.Error, "") << c.Name;
    } else {
      EXPECT_NE(facts.Error.find(c.Error), std::string::npos) << c.Name << ": " << facts.Error;
      // These texts are shown as a single line, so a system message with a line break in it would
      // spoil them.
      EXPECT_EQ(facts.Error.find('\n'), std::string::npos) << c.Name;
    }
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), existed) << c.Name << ": made by inspecting";
    // A link to a folder is not a directory by symlink_status and is passed over here. For real
    // folders this shows that the inspection made neither tmp/ nor failed/ nor a lock file.
    if (existed && fs::is_directory(fs::symlink_status(path))) {
      EXPECT_TRUE(fs::is_empty(path)) << c.Name << ": made something inside";
    }
  }
}

TEST_F(SpoolTest, RefusesWhatIsNotAnOwnedFolder) {
  {
    std::ofstream old(folder, std::ios::binary);
    // The header is 16 bytes including its closing zero, hence the explicit length. The zeros
    // after it make the file longer than the header alone. The block closes the stream, so the
    // bytes are on disk before Open looks at them.
    old << std::string("SQLite format 3\0", 16) << std::string(100, '\0');
  }
  const std::string sqlite = OpenError();
  EXPECT_NE(sqlite.find("is an outbox file of an earlier Trelvo (SQLite)"), std::string::npos)
      << sqlite;
  EXPECT_EQ(sqlite.find('\n'), std::string::npos);
  fs::remove(folder);
  {
    std::ofstream other(folder);
    other << "text";
  }
  EXPECT_NE(OpenError().find("is not a folder"), std::string::npos);
  fs::remove(folder);
  std::ofstream(root / "file") << "text";
  // The parent is now a plain file, so the outbox cannot be made there. The error has to name the
  // path that was configured, which is what the user can look up.
  folder = (root / "file" / "outbox").string();
  const std::string under_a_file = OpenError();
  EXPECT_NE(under_a_file.find(folder), std::string::npos) << under_a_file;
}

// "queue/outbox" in a folder that has no "queue" yet: the missing folders are made as the
// outbox is, owner-only.
TEST_F(SpoolTest, MissingParentFoldersAreMadeWithTheOutboxsRights) {
  folder = (root / "queue" / "nested" / "outbox").string();
  auto spool = Open();
  // Open records a failure without stopping the test, and the next line dereferences the pointer.
  ASSERT_NE(spool, nullptr);
  Add(*spool, "1");
#ifndef _WIN32
  for (const fs::path& dir : {root / "queue", root / "queue" / "nested"}) {
    struct stat info = {};
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    // The mask keeps the nine permission bits and drops the file type and the special bits, which
    // stat reports in the same number.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
#endif
}

#ifndef _WIN32
TEST_F(SpoolTest, MadeOwnerOnlyAndRefusedWhenOpenToOthersOrASymlink) {
  // With a umask of 0 the system removes nothing from the requested mode, so 0700 can come from
  // the spool alone. The old mask is restored at once because it belongs to the whole process.
  const mode_t old_mask = umask(0);
  Open();
  umask(old_mask);
  for (const std::string& dir : {folder, folder + "/tmp", folder + "/failed"}) {
    struct stat info = {};
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
  // Entering and listing by the group is enough to be refused. The error is expected to name both
  // the mode found and the command that puts it right.
  chmod(folder.c_str(), 0750);
  const std::string open = OpenError();
  EXPECT_NE(open.find("is open to other users (mode 0750); make it owner-only: chmod 700"),
            std::string::npos)
      << open;
  struct stat info = {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  // The spool reports the rights and leaves them alone; the decision to narrow them stays with the
  // folder's owner.
  EXPECT_EQ(info.st_mode & 0777, 0750u) << "refused, not changed";
  chmod(folder.c_str(), 0700);
  // The subfolders are judged on their own. Here the outbox is closed again and failed/ alone is
  // open, and the error must name that one.
  chmod((folder + "/failed").c_str(), 0777);
  EXPECT_NE(OpenError().find("failed is open to other users"), std::string::npos);
  chmod((folder + "/failed").c_str(), 0700);

  const std::string link = (root / "link").string();
  ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
  // The link leads to a folder that would pass every other check, so the refusal can be due to the
  // link alone.
  folder = link;
  EXPECT_NE(OpenError().find("is a symbolic link"), std::string::npos);
  // Looks at the real folder behind the link, whose mode must be the same as before the refusal.
  ASSERT_EQ(stat((root / "outbox").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}
#endif

#ifdef _WIN32
TEST_F(SpoolTest, MadeForTheUserAloneAndRefusedWhenOpenToOthers) {
  Open();
  // A folder everyone may enter, as one made by hand under a shared place would be.
  SECURITY_ATTRIBUTES everyone{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  // The descriptor is protected from inheritance and grants full access to Everyone (WD), passed
  // on to files and folders inside. The rights therefore do not depend on where the temporary
  // folder lies.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1, &everyone.lpSecurityDescriptor, nullptr));
  folder = (root / "shared").string();
  ASSERT_TRUE(CreateDirectoryW(Utf8ToWide(folder).c_str(), &everyone));
  // The conversion allocates the descriptor with LocalAlloc, so it is the caller's to free. The
  // folder has its own copy of the rights once it is made.
  LocalFree(everyone.lpSecurityDescriptor);
  const std::string error = OpenError();
  // By the account's name, with its SID.
  EXPECT_NE(error.find("it is open to other users (Everyone (S-1-1-0) may enter)"),
            std::string::npos)
      << error;
}
#endif

}  // namespace
}  // namespace trelvo
