/*
 * Exercises RunSend and SessionEndOutcome with a scripted network and a real outbox in a temporary
 * folder. A test typically queues entries, sets faults or a hook on the disk, runs the policy and
 * then compares the report, the attempts the sender saw and the files left behind. Faults are set
 * on the same disk object the spool works through, so the order of queueing and failing matters.
 * Hooks on the lock step play another run that acts between this run's write-ahead and its flush.
 * Outbox names such as /o appear in messages only; the files are elsewhere.
 */
#include "run/send_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>

#include "outbox/faulty_disk.h"
#include "outbox/spool.h"
#include "run/delivery_rules.h"

namespace trelvo {
namespace {

using TKind = browser::THttpResult::TKind;

// RequestSent is set because a status can only come back for a request that went out;
// ScriptedSender then calls `written`, as it does for Lost, and the outbox counts the send.
browser::THttpResult Answer(long status) {
  browser::THttpResult result;
  result.Kind = TKind::Answered;
  result.Status = status;
  result.RequestSent = true;
  return result;
}

// Unlike Lost, this does not set RequestSent: nothing went out, so the cases expect "not sent" and
// a flush that stops. Lost may have arrived, so its entry waits as unconfirmed and the flush goes
// on.
browser::THttpResult Down() {
  browser::THttpResult result;
  result.Kind = TKind::NotConnected;
  return result;
}

browser::THttpResult Lost() {
  browser::THttpResult result;
  result.Kind = TKind::ConnectionLost;
  result.RequestSent = true;
  return result;
}

// The cases expect a TLS failure to end as not reachable without an outbox, and with one to wait
// until the settings are fixed, where an Answer(500) waits for the next run.
browser::THttpResult Untrusted() {
  browser::THttpResult result;
  result.Kind = TKind::TlsFailed;
  return result;
}

// A sender over a scripted network: each delivery takes the next result (200 when the script
// is used up) and is judged by the real rules; it remembers the order of what it was asked, and
// tells when a request was written, as the HTTPS client does.
class ScriptedSender final : public TRequestSender {
 public:
  explicit ScriptedSender(std::deque<browser::THttpResult> script) : Script(std::move(script)) {}
  TDeliveryOutcome Deliver(const TNotificationFields& fields, const TClockText& clock,
                           const std::function<void()>& written) override {
    // Noted before the result is known, so a failed attempt shows in Seen too. The time is the
    // entry's stamp: "A@09:00:00" proves that a queued entry kept its own time and was not given
    // this run's.
    Seen.push_back(fields.Headline1 + "@" + clock.Time);
    browser::TLoadOutcome load;
    load.Loaded = true;
    load.Finished = true;
    // A case need only script the results up to the last one that matters: with {Down()} the first
    // delivery fails and a second one, if the run makes it, gets 200.
    load.Result = Script.empty() ? Answer(200) : Script.front();
    if (!Script.empty()) Script.pop_front();
    // RunSend passes an empty `written` for a send with no outbox entry behind it, and calling an
    // empty std::function throws, hence the test.
    if (load.Result.RequestSent && written) written();
    return JudgeLoad(load, TGatewaySettings{"https://h.test", "ab12cd3", "XYZ12345ABC"});
  }
  std::vector<std::string> Seen;

 private:
  std::deque<browser::THttpResult> Script;
};

namespace fs = std::filesystem;
using TStep = TFaultyDisk::TStep;

// The real outbox, in a folder of the test's own, over a disk that fails where a case says.
class TestOutbox {
 public:
  // The random suffix keeps the folders of tests running side by side apart. Only Root is created
  // here; the outbox folder inside it is left to TSpool::Open. A failure is recorded with EXPECT
  // because a constructor cannot use gtest's fatal assertions.
  TestOutbox() {
    std::random_device random;
    Root = fs::temp_directory_path() / ("trelvo-send-run-" + std::to_string(random()));
    fs::create_directory(Root);
    std::string error;
    Spool = TSpool::Open((Root / "outbox").string(), Disk, error);
    EXPECT_NE(Spool, nullptr) << error;
  }
  ~TestOutbox() {
    // The spool goes first so that nothing it may hold open is in the folder when it is removed.
    // The error_code overload matters too: an exception thrown out of a destructor would end the
    // program.
    Spool.reset();
    std::error_code ignored;
    fs::remove_all(Root, ignored);
  }
  TestOutbox(const TestOutbox&) = delete;
  TestOutbox& operator=(const TestOutbox&) = delete;

  // Goes through Disk like the run's own write-ahead, so a write fault set earlier would make this
  // fail as well; queue first, then set such faults. The id is also the file's name without
  // ".txt", which SetAside and Empty build on.
  std::string Queue(const TNotificationFields& fields, const TClockText& clock) {
    std::string id;
    std::string error;
    EXPECT_TRUE(Spool->Add(fields, clock, id, error)) << error;
    return id;
  }
  // An entry set aside by an earlier run.
  void SetAside(const TNotificationFields& fields, const TClockText& clock) {
    // Queued as a waiting entry, then moved with a plain rename that bypasses Disk. The file
    // carries no reason for its failure, which is enough where a test needs only the number of
    // failed entries.
    const std::string id = Queue(fields, clock);
    const fs::path outbox = Root / "outbox";
    fs::rename(outbox / (id + ".txt"), outbox / "failed" / (id + ".txt"));
  }
  // An entry emptied by hand.
  void Empty(const std::string& id) const {
    std::ofstream(Root / "outbox" / (id + ".txt"), std::ios::binary | std::ios::trunc);
  }
  std::vector<std::string> Waiting() const { return Headlines(false); }
  std::vector<std::string> Failed() const { return Headlines(true); }
  TSpool* operator->() const { return Spool.get(); }
  TSpool* Get() const { return Spool.get(); }

  // Declared before Spool, so it is built first and destroyed last, as the spool works through it.
  // Public because tests set faults (Fail) and hooks (Before) after the outbox has opened.
  TFaultyDisk Disk;

 private:
  // Lists the folder afresh by its path, without the spool or Disk, so it shows what is in the
  // files and the faults a test set do not reach it.
  std::vector<std::string> Headlines(bool failed) const {
    std::vector<TListedEntry> entries;
    std::string error;
    EXPECT_TRUE(ListOutbox((Root / "outbox").string(), entries, error)) << error;
    std::vector<std::string> headlines;
    for (const TListedEntry& entry : entries) {
      if (entry.Failed == failed) headlines.push_back(entry.Entry.Fields.Headline1);
    }
    return headlines;
  }
  fs::path Root;
  std::unique_ptr<TSpool> Spool;
};

TNotificationFields Fields(const std::string& headline, const std::string& phone = "11987654321") {
  return TNotificationFields{headline, "H2", "ERP", "Noturno", "OK", phone};
}

TClockText Clock() { return TClockText{"18/12/2026", "10:00:00"}; }

// Differs from Clock in the hour, so an entry sent with the wrong run's stamp shows in Seen.
TClockText Earlier() { return TClockText{"17/12/2026", "09:00:00"}; }

// A run and what must be true after it. The defaults describe an ordinary run with an outbox,
// nothing waiting and a gateway that answers 200, so a case names just what differs. Designated
// initializers must follow the order of declaration, so moving a field can break the cases that
// name it.
struct RunCase {
  const char* Name;
  bool FlushOnly = false;
  bool WithOutbox = true;
  std::vector<std::string> Waiting = {};  // headlines already queued, stamped 09:00:00
  std::string Phone = "11987654321";      // this run's; empty: none
  std::deque<browser::THttpResult> Network = {};
  TExitStatus Status = TExitStatus::Done;
  std::vector<std::string> Sent = {};  // in order, headline@time
  std::vector<std::string> Left = {};  // headlines still queued afterwards
  const char* Summary = "";
  const char* Fragment = "";
  std::vector<std::string> Failed = {};  // headlines moved aside afterwards
  std::chrono::seconds ResendAfter{0};   // the resend_after setting
};

class RunSendTest : public testing::TestWithParam<RunCase> {};

TEST_P(RunSendTest, DeliversQueuesAndReports) {
  const RunCase& c = GetParam();
  TestOutbox outbox;
  // All are stamped alike, so the order expected in Sent has to come from the order of queueing,
  // not from the stamps.
  for (const std::string& headline : c.Waiting) outbox.Queue(Fields(headline), Earlier());
  ScriptedSender sender(c.Network);
  TSendRunInput input;
  input.Fields = Fields("Now", c.Phone);
  input.FlushOnly = c.FlushOnly;
  // RunSend uses the name for its messages, while the entries are in the test's temporary folder.
  // A fixed name lets the cases spell out phrases such as "kept in the outbox /var/spool/trelvo".
  input.OutboxName = c.WithOutbox ? "/var/spool/trelvo" : "";
  input.ResendAfter = c.ResendAfter;

  const TSendRunReport report =
      RunSend(input, sender, c.WithOutbox ? outbox.Get() : nullptr, Clock);

  EXPECT_EQ(report.Outcome.Status, c.Status) << report.Outcome.Message;
  EXPECT_EQ(sender.Seen, c.Sent);
  // Checked for the cases without an outbox too: the real one exists but was not handed over, so
  // it must stay empty.
  EXPECT_EQ(outbox.Waiting(), c.Left);
  EXPECT_EQ(outbox.Failed(), c.Failed);
  EXPECT_EQ(report.Summary, c.Summary);
  EXPECT_NE(report.Outcome.Message.find(c.Fragment), std::string::npos) << report.Outcome.Message;
}

// Each name becomes part of a gtest name, so it must be unique and made of letters, digits and
// underscores. To read a case, match Network to Sent by position. In
// flush_stopped_may_pass_then_queued_untried, A takes Down() and the flush stops, so Now is never
// attempted; it was written ahead, so Left holds A and Now, and its outcome borrows A's failure
// message. In shared_refusal_keeps_every_entry_waiting, one 401 stops the flush the same way, and
// the count says 3: A, B and Now.
INSTANTIATE_TEST_SUITE_P(
    Branches, RunSendTest,
    testing::Values(
        RunCase{.Name = "no_phone_no_outbox_sends_nothing",
                .WithOutbox = false,
                .Phone = "",
                .Status = TExitStatus::Done},
        RunCase{.Name = "delivered",
                .WithOutbox = false,
                .Status = TExitStatus::Done,
                .Sent = {"Now@10:00:00"}},
        RunCase{.Name = "failure_without_outbox_not_kept",
                .WithOutbox = false,
                .Network = {Down()},
                .Status = TExitStatus::NotReachable,
                .Sent = {"Now@10:00:00"},
                .Fragment = "not reachable"},
        RunCase{.Name = "flush_only_nothing_waiting",
                .FlushOnly = true,
                .Phone = "",
                .Status = TExitStatus::Done},
        RunCase{.Name = "flush_only_delivers_oldest_first_with_their_own_time",
                .FlushOnly = true,
                .Waiting = {"A", "B"},
                .Phone = "",
                .Status = TExitStatus::Done,
                .Sent = {"A@09:00:00", "B@09:00:00"},
                .Summary = "outbox: 2 delivered, 0 waiting, 0 failed\n"},
        RunCase{.Name = "flush_only_stops_at_the_first_failure",
                .FlushOnly = true,
                .Waiting = {"A", "B"},
                .Phone = "",
                .Network = {Answer(200), Answer(503)},
                .Status = TExitStatus::Busy,
                .Sent = {"A@09:00:00", "B@09:00:00"},
                .Left = {"B"},
                .Summary = "outbox: 1 delivered, 1 waiting, 0 failed\n",
                .Fragment = "outbox flush stopped"},
        RunCase{.Name = "waiting_entries_go_before_this_run",
                .Waiting = {"A"},
                .Status = TExitStatus::Done,
                .Sent = {"A@09:00:00", "Now@10:00:00"}},
        RunCase{.Name = "flush_stopped_may_pass_then_queued_untried",
                .Waiting = {"A"},
                .Network = {Down()},
                .Status = TExitStatus::Queued,
                .Sent = {"A@09:00:00"},
                .Left = {"A", "Now"},
                .Fragment = "queued: not sent: the gateway is not reachable"},
        RunCase{.Name = "content_refused_entry_moves_aside_and_this_run_still_goes",
                .Waiting = {"A"},
                .Network = {Answer(400)},
                .Status = TExitStatus::Done,
                .Sent = {"A@09:00:00", "Now@10:00:00"},
                .Failed = {"A"}},
        // A rotated token refuses every entry alike: all of them wait, this run's
        // too, until the settings are fixed.
        RunCase{.Name = "shared_refusal_keeps_every_entry_waiting",
                .Waiting = {"A", "B"},
                .Network = {Answer(401)},
                .Status = TExitStatus::Queued,
                .Sent = {"A@09:00:00"},
                .Left = {"A", "B", "Now"},
                .Fragment =
                    "check account_token and instance_id; kept in the outbox /var/spool/trelvo; it "
                    "waits there until the settings are fixed (3 waiting)"},
        RunCase{
            .Name = "flush_stopped_by_a_shared_fault_ends_with_its_status",
            .FlushOnly = true,
            .Waiting = {"A", "B"},
            .Phone = "",
            .Network = {Answer(404)},
            .Status = TExitStatus::Refused,
            .Sent = {"A@09:00:00"},
            .Left = {"A", "B"},
            .Summary = "outbox: 0 delivered, 2 waiting, 0 failed\n",
            .Fragment =
                "(HTTP 404); check base_address; every entry waits until the settings are fixed"},
        RunCase{.Name = "flush_stopped_by_a_gateway_failure_waits_for_the_next_run",
                .FlushOnly = true,
                .Waiting = {"A", "B"},
                .Phone = "",
                .Network = {Answer(500)},
                .Status = TExitStatus::Refused,
                .Sent = {"A@09:00:00"},
                .Left = {"A", "B"},
                .Summary = "outbox: 0 delivered, 2 waiting, 0 failed\n",
                .Fragment = "every entry waits for the next run"},
        // Sent, never confirmed: it waits with the send counted, and the flush goes
        // on with the entries behind it instead of stopping at it.
        RunCase{.Name = "unconfirmed_entry_waits_and_the_flush_goes_on",
                .Waiting = {"A", "B"},
                .Network = {Lost()},
                .Status = TExitStatus::Done,
                .Sent = {"A@09:00:00", "B@09:00:00", "Now@10:00:00"},
                .Left = {"A"}},
        RunCase{.Name = "unconfirmed_own_notification_is_queued",
                .Network = {Lost()},
                .Status = TExitStatus::Queued,
                .Sent = {"Now@10:00:00"},
                .Left = {"Now"},
                .Fragment = "may or may not have gone out; kept in the outbox /var/spool/trelvo "
                            "and sent again by the next run (at most 3 times in all)"},
        // With resend_after, the next run does not send it again: its wait comes first.
        RunCase{.Name = "unconfirmed_own_notification_waits_resend_after",
                .Network = {Lost()},
                .Status = TExitStatus::Queued,
                .Sent = {"Now@10:00:00"},
                .Left = {"Now"},
                .Fragment = "kept in the outbox /var/spool/trelvo and sent again by the first run "
                            "after 90s (at most 3 times in all)",
                .ResendAfter = std::chrono::seconds(90)},
        RunCase{.Name = "unconfirmed_flush_entries_wait_resend_after",
                .FlushOnly = true,
                .Waiting = {"A"},
                .Phone = "",
                .Network = {Lost()},
                .Status = TExitStatus::Queued,
                .Sent = {"A@09:00:00"},
                .Left = {"A"},
                .Summary = "outbox: 0 delivered, 1 waiting, 0 failed\n",
                .Fragment = "kept and sent again by the first flush after their wait (trelvo "
                            "--outbox shows when; at most 3 times in all)",
                .ResendAfter = std::chrono::minutes(1)},
        RunCase{.Name = "unconfirmed_without_an_outbox_is_not_confirmed",
                .WithOutbox = false,
                .Network = {Lost()},
                .Status = TExitStatus::TimedOut,
                .Sent = {"Now@10:00:00"},
                .Fragment = "may or may not have gone out"},
        RunCase{.Name = "flush_with_an_unconfirmed_entry_ends_queued",
                .FlushOnly = true,
                .Waiting = {"A", "B"},
                .Phone = "",
                .Network = {Lost()},
                .Status = TExitStatus::Queued,
                .Sent = {"A@09:00:00", "B@09:00:00"},
                .Left = {"A"},
                .Summary = "outbox: 1 delivered, 1 waiting, 0 failed\n",
                .Fragment = "1 notification(s) sent and never confirmed"},
        RunCase{.Name = "flush_only_moves_a_poison_entry_aside_and_goes_on",
                .FlushOnly = true,
                .Waiting = {"A", "B", "C"},
                .Phone = "",
                .Network = {Answer(200), Answer(400)},
                .Status = TExitStatus::Refused,
                .Sent = {"A@09:00:00", "B@09:00:00", "C@09:00:00"},
                .Summary = "outbox: 2 delivered, 0 waiting, 1 failed\n",
                .Fragment = "1 notification(s) moved to /var/spool/trelvo/failed; the last: not "
                            "sent: the gateway refused the notification (HTTP 400)",
                .Failed = {"B"}},
        RunCase{.Name = "may_pass_failure_queued",
                .Network = {Answer(503)},
                .Status = TExitStatus::Queued,
                .Sent = {"Now@10:00:00"},
                .Left = {"Now"},
                .Fragment = "(1 waiting)"},
        RunCase{.Name = "rejected_certificate_waits_until_the_settings_are_fixed",
                .Network = {Untrusted()},
                .Status = TExitStatus::Queued,
                .Sent = {"Now@10:00:00"},
                .Left = {"Now"},
                .Fragment = "kept in the outbox /var/spool/trelvo; it waits there until the "
                            "settings are fixed"},
        RunCase{.Name = "rejected_certificate_without_an_outbox_keeps_its_status",
                .WithOutbox = false,
                .Network = {Untrusted()},
                .Status = TExitStatus::NotReachable,
                .Sent = {"Now@10:00:00"},
                .Fragment = "TLS connection to the gateway failed"},
        RunCase{.Name = "refusal_not_queued",
                .Network = {Answer(400)},
                .Status = TExitStatus::Refused,
                .Sent = {"Now@10:00:00"},
                .Fragment = "HTTP 400",
                .Failed = {"Now"}}),
    [](const testing::TestParamInfo<RunCase>& p) { return std::string(p.param.Name); });

// A timer flushes every minute: one that finds nothing waiting leaves no line anywhere (no
// summary, no warning, nothing to record), even with entries refused earlier; any flush that did
// something, or could not look, still says so.
TEST(RunSendFlush, OnlyAFlushThatFoundNothingToDoIsSilent) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Waiting = {};
    std::vector<std::string> FailedBefore = {};
    std::deque<browser::THttpResult> Network = {};
    bool LockHeld = false;
    bool Silent = false;
  };
  // Entries set aside earlier leave the second case silent because FoundNothingToDo does not look
  // at the failed count. The lock case needs A waiting: with nothing waiting and nothing of its
  // own, FlushOutbox returns before it calls Flush, so a held lock would go unnoticed.
  const TCase cases[] = {
      {.Name = "empty", .Silent = true},
      {.Name = "only entries refused earlier", .FailedBefore = {"Old"}, .Silent = true},
      {.Name = "one delivered", .Waiting = {"A"}},
      {.Name = "one refused now", .Waiting = {"A"}, .Network = {Answer(400)}},
      {.Name = "one kept, the gateway down", .Waiting = {"A"}, .Network = {Down()}},
      {.Name = "another run holds the lock", .Waiting = {"A"}, .LockHeld = true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TestOutbox outbox;
    for (const std::string& headline : c.Waiting) outbox.Queue(Fields(headline), Clock());
    for (const std::string& headline : c.FailedBefore) outbox.SetAside(Fields(headline), Clock());
    if (c.LockHeld) outbox.Disk.Fail({TStep::Lock, "", EWOULDBLOCK});
    ScriptedSender sender(c.Network);
    TSendRunInput input;
    input.FlushOnly = true;
    input.OutboxName = "/var/spool/trelvo";
    const TSendRunReport report = RunSend(input, sender, outbox.Get(), Clock);
    EXPECT_EQ(report.Silent, c.Silent);
    if (c.Silent) {
      EXPECT_EQ(report.Outcome.Status, TExitStatus::Done);
      EXPECT_EQ(report.Summary, "");
      // The streamed front() is evaluated only when the expectation fails, which is when there is
      // a warning to take.
      EXPECT_TRUE(report.Warnings.empty()) << report.Warnings.front();
      EXPECT_EQ(report.Outcome.Message, "");
    } else {
      // A flush that delivered everything returns a default outcome and speaks through its
      // summary; joining the two texts accepts a line in either.
      EXPECT_NE(report.Summary + report.Outcome.Message, "");
    }
  }
}

TEST(RunSend, AnOutboxThatCouldNotBeOpenedIsAWarningAndTheNotificationStillGoes) {
  ScriptedSender sender({});
  TSendRunInput input;
  input.Fields = Fields("Now");
  input.OutboxName = "/var/spool/trelvo";
  input.OutboxError = "cannot create /var/spool/trelvo: Permission denied";
  // The pointer is null here, as it is with no outbox configured. RunSend tells the two apart by
  // looking at OutboxError before the pointer; in the other order the broken outbox would pass
  // without a warning.
  const TSendRunReport report = RunSend(input, sender, nullptr, Clock);
  EXPECT_EQ(report.Outcome.Status, TExitStatus::Done);
  ASSERT_EQ(report.Warnings.size(), 1u);
  EXPECT_EQ(report.Warnings[0],
            "the outbox /var/spool/trelvo cannot be used: cannot create /var/spool/trelvo: "
            "Permission denied; this notification was sent without it");
  EXPECT_EQ(sender.Seen.size(), 1u);
}

// An outbox that cannot be used is never "nothing waiting": the run ends with its own status
// unless this run's notification went out all the same.
TEST(RunSend, AnUnusableOutboxFailsClosed) {
  struct TCase {
    const char* Name;
    bool FlushOnly = false;
    bool Opened = false;  // false: the outbox could not be opened; true: it opened, unreadable
    std::deque<browser::THttpResult> Network = {};
    TExitStatus Status;
    const char* Fragment;
  };
  // The flush cases carry a phone as well, but WithoutUsableOutbox looks at FlushOnly first, so
  // the sender is not asked. In the third case Down() is a fault an outbox would have waited out,
  // so the status becomes OutboxFailed and the gateway's message is followed by why it was not
  // kept. In the last, an outbox would not have kept refused content waiting, so the status stays
  // Refused and the broken outbox becomes a warning.
  const TCase cases[] = {
      {.Name = "flush of an unopenable outbox",
       .FlushOnly = true,
       .Status = TExitStatus::OutboxFailed,
       .Fragment = "cannot be used: Permission denied; nothing was delivered from it"},
      {.Name = "flush of an unreadable outbox",
       .FlushOnly = true,
       .Opened = true,
       .Status = TExitStatus::OutboxFailed,
       .Fragment = "Input/output error; nothing was delivered from it"},
      {.Name = "not kept while the gateway is down",
       .Network = {Down()},
       .Status = TExitStatus::OutboxFailed,
       .Fragment = "not reachable; check base_address and the network; and it could not be kept"},
      {.Name = "refused: the gateway's word stands",
       .Opened = true,
       .Network = {Answer(400)},
       .Status = TExitStatus::Refused,
       .Fragment = "HTTP 400"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedSender sender(c.Network);
    TestOutbox outbox;
    TSendRunInput input;
    input.Fields = Fields("Now");
    input.FlushOnly = c.FlushOnly;
    input.OutboxName = "/var/spool/trelvo";
    TOutbox* used = nullptr;
    if (c.Opened) {
      // Set after the outbox has opened, so the fault shows up when RunSend calls Count. From
      // there the run takes the same path as with an outbox that could not be opened.
      outbox.Disk.Fail({TStep::List, "", EIO});
      used = outbox.Get();
    } else {
      input.OutboxError = "Permission denied";
    }
    const TSendRunReport report = RunSend(input, sender, used, Clock);
    EXPECT_EQ(report.Outcome.Status, c.Status) << report.Outcome.Message;
    EXPECT_NE(report.Outcome.Message.find(c.Fragment), std::string::npos) << report.Outcome.Message;
    EXPECT_EQ(report.Summary, "");
    EXPECT_EQ(sender.Seen.size(), c.FlushOnly ? 0u : 1u);
  }
}

TEST(RunSend, WithoutItsWriteAheadTheNotificationGoesButIsNeverClaimedKept) {
  for (const bool gateway_up : {true, false}) {
    SCOPED_TRACE(gateway_up ? "the gateway up" : "the gateway down");
    // Both branches name the type because a braced list cannot be an operand of ?:. The empty
    // script makes the gateway answer 200.
    ScriptedSender sender(gateway_up ? std::deque<browser::THttpResult>{}
                                     : std::deque<browser::THttpResult>{Down()});
    TestOutbox outbox;
    // Fails the write of the entry itself, so Add returns false and WriteAhead clears the id. With
    // no entry and nothing waiting the flush is passed over, and OwnNotWrittenAhead sends the
    // notification directly.
    outbox.Disk.Fail({TStep::Write, ".txt", ENOSPC});
    TSendRunInput input;
    input.Fields = Fields("Now");
    input.OutboxName = "/o";
    const TSendRunReport report = RunSend(input, sender, outbox.Get(), Clock);
    EXPECT_EQ(sender.Seen, (std::vector<std::string>{"Now@10:00:00"}));
    if (gateway_up) {
      EXPECT_EQ(report.Outcome.Status, TExitStatus::Done);
      ASSERT_EQ(report.Warnings.size(), 1u);
      // What follows "cannot write " names a file in the random temporary folder, so the message
      // is checked in pieces around the path.
      EXPECT_NE(report.Warnings[0].find("sent without being written to the outbox /o first: "
                                        "cannot write "),
                std::string::npos)
          << report.Warnings[0];
      EXPECT_NE(report.Warnings[0].find("No space left on device"), std::string::npos)
          << report.Warnings[0];
    } else {
      EXPECT_EQ(report.Outcome.Status, TExitStatus::OutboxFailed);
      EXPECT_NE(report.Outcome.Message.find("it could not be kept in the outbox /o: cannot write"),
                std::string::npos)
          << report.Outcome.Message;
    }
    // Whatever the failed write left behind must not be listed as waiting, or a later run would
    // send a notification this one may have delivered.
    EXPECT_EQ(outbox.Waiting(), std::vector<std::string>{});
  }
}

// One rule on a full or read-only outbox disk: a notification neither delivered nor kept ends 9,
// whether it was not delivered (a fault every entry would meet) or sent and not confirmed; a
// refusal of its own content stays 4 and a delivery 0, the disk said in a warning.
TEST(RunSend, OnAnOutboxThatCannotKeepItEveryUnkeptNotificationEnds9) {
  struct TCase {
    const char* Name;
    // The member hides the function Answer inside TCase only; the calls in the table below still
    // reach the function.
    browser::THttpResult Answer;
    TExitStatus Status;
  };
  const TCase cases[] = {
      {.Name = "not reachable", .Answer = Down(), .Status = TExitStatus::OutboxFailed},
      {.Name = "a gateway failure", .Answer = Answer(500), .Status = TExitStatus::OutboxFailed},
      {.Name = "sent, the connection cut", .Answer = Lost(), .Status = TExitStatus::OutboxFailed},
      {.Name = "its content refused", .Answer = Answer(400), .Status = TExitStatus::Refused},
      {.Name = "delivered", .Answer = Answer(200), .Status = TExitStatus::Done},
  };
  for (const TCase& c : cases) {
    // The two faults take different paths to the same statuses. A full disk lets Count succeed and
    // fails the write-ahead, which ends in OwnNotWrittenAhead; an unreadable outbox fails Count,
    // which ends in WithoutUsableOutbox.
    for (const bool full : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (full ? ", a full disk" : ", an unreadable outbox"));
      ScriptedSender sender({c.Answer});
      TestOutbox outbox;
      outbox.Disk.Fail(full ? TFaultyDisk::TFault{TStep::Write, ".txt", ENOSPC}
                            : TFaultyDisk::TFault{TStep::List, "", EIO});
      TSendRunInput input;
      input.Fields = Fields("Now");
      input.OutboxName = "/o";
      const TSendRunReport report = RunSend(input, sender, outbox.Get(), Clock);
      EXPECT_EQ(report.Outcome.Status, c.Status) << report.Outcome.Message;
      if (c.Status == TExitStatus::OutboxFailed) {
        // The part both messages share: after it the full disk goes on with " in the outbox /o: ",
        // the unreadable outbox with ": the outbox /o cannot be used".
        EXPECT_NE(report.Outcome.Message.find("; and it could not be kept"), std::string::npos)
            << report.Outcome.Message;
      }
    }
  }
}

TEST(RunSend, WhenTheOutboxCannotRecordADeliveryNothingMoreGoesOut) {
  ScriptedSender sender({});
  TestOutbox outbox;
  outbox.Queue(Fields("A"), Earlier());
  // Fails the removal of A's .sent file after its delivery. A might then go out again, so the
  // flush reports an error and stops with Now still waiting.
  outbox.Disk.Fail({TStep::Remove, ".sent", EROFS});
  TSendRunInput input;
  input.Fields = Fields("Now");
  input.OutboxName = "/o";
  const TSendRunReport report = RunSend(input, sender, outbox.Get(), Clock);
  // Now was written ahead but not attempted, so its outcome comes from OwnNotTried, where the
  // outbox error outranks the ordinary words for a notification that waits.
  EXPECT_EQ(sender.Seen, (std::vector<std::string>{"A@09:00:00"}));
  EXPECT_EQ(report.Outcome.Status, TExitStatus::OutboxFailed);
  EXPECT_NE(report.Outcome.Message.find("outbox /o: a delivered entry could not be removed (it may "
                                        "go out again): cannot remove "),
            std::string::npos)
      << report.Outcome.Message;
  EXPECT_NE(report.Outcome.Message.find(".sent: Read-only file system"), std::string::npos)
      << report.Outcome.Message;
}

// Every run that sends reports them; a flush that finds nothing waiting is silent (above).
// What the outbox itself set aside (a damaged or expired entry, one sent 3 times) or skipped is
// told with its reason and its own status, never as "delivered".
TEST(RunSend, AFlushSaysWhatTheOutboxSetAsideOrSkipped) {
  enum class TFault { Damaged, Unreadable, Unclaimable };
  struct TCase {
    const char* Name;
    TFault Fault;
    TExitStatus Status;
    std::vector<std::string> Fragments;  // in this order
  };
  // A damaged entry is moved aside and counts as refused: 1 refused against 0 never confirmed
  // gives Refused. The other two are skipped and stay where they are, which gives OutboxFailed.
  // SkippedUnwritable picks the advice: ownership for the entry that cannot be read, disk space or
  // write access for the one that cannot be claimed.
  const TCase cases[] = {
      {.Name = "a damaged entry",
       .Fault = TFault::Damaged,
       .Status = TExitStatus::Refused,
       .Fragments = {"1 notification(s) moved to /o/failed; the last: not sent: the file is not an "
                     "outbox entry: the file is empty"}},
      {.Name = "an entry that cannot be read",
       .Fault = TFault::Unreadable,
       .Status = TExitStatus::OutboxFailed,
       .Fragments = {"1 entry of the outbox /o could not be read or claimed and stays as it is, "
                     "unsent (cannot read ",
                     ": Permission denied); give it to the outbox's owner"}},
      {.Name = "an entry that cannot be claimed",
       .Fault = TFault::Unclaimable,
       .Status = TExitStatus::OutboxFailed,
       .Fragments = {"1 entry of the outbox /o could not be read or claimed and stays as it is, "
                     "unsent (cannot claim an entry before sending it: ",
                     ": Read-only file system); free space on the outbox's disk or make it "
                     "writable again, and the next flush sends it"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedSender sender({});
    TestOutbox outbox;
    const std::string id = outbox.Queue(Fields("A"), Earlier());
    switch (c.Fault) {
      case TFault::Damaged:
        outbox.Empty(id);
        break;
      case TFault::Unreadable:
        // Tied to this entry's file, so the folder can still be listed and counted; a fault on the
        // listing would take the path of an unusable outbox instead.
        outbox.Disk.Fail({TStep::Read, id + ".txt", EACCES});
        break;
      case TFault::Unclaimable:
        outbox.Disk.Fail({TStep::Rename, id + ".sending", EROFS});
        break;
    }
    TSendRunInput input;
    input.FlushOnly = true;
    input.OutboxName = "/o";
    const TSendRunReport report = RunSend(input, sender, outbox.Get(), Clock);
    EXPECT_EQ(report.Outcome.Status, c.Status) << report.Outcome.Message;
    // Each search starts at the previous match, so the fragments must appear in the order given.
    // After a miss `at` is npos and the searches that follow miss too, so the first fragment
    // reported is the one to look at.
    size_t at = 0;
    for (const std::string& fragment : c.Fragments) {
      at = report.Outcome.Message.find(fragment, at);
      EXPECT_NE(at, std::string::npos) << fragment << "\n in: " << report.Outcome.Message;
    }
    EXPECT_TRUE(sender.Seen.empty());
  }
}

TEST(RunSend, FailedEntriesAreReportedOnceByEveryRun) {
  for (const bool flush_only : {false, true}) {
    SCOPED_TRACE(flush_only ? "a flush" : "a run");
    ScriptedSender sender({});
    TestOutbox outbox;
    outbox.SetAside(Fields("Old"), Earlier());
    // Without an entry waiting the flush would be Silent and return before the warning is added.
    if (flush_only) outbox.Queue(Fields("Waiting"), Clock());
    TSendRunInput input;
    input.Fields = Fields("Now", flush_only ? "" : "11987654321");
    input.FlushOnly = flush_only;
    input.OutboxName = "/o";
    const TSendRunReport report = RunSend(input, sender, outbox.Get(), Clock);
    EXPECT_EQ(report.Outcome.Status, TExitStatus::Done) << report.Outcome.Message;
    ASSERT_EQ(report.Warnings.size(), 1u);
    EXPECT_EQ(report.Warnings[0],
              "the outbox holds 1 notification(s) that were set aside, in /o/failed (trelvo "
              "--outbox lists them with the reason); trelvo --requeue moves them back to waiting, "
              "or remove them");
    // The entry queued above is the 1 delivered and Old the 1 failed.
    EXPECT_EQ(report.Summary, flush_only ? "outbox: 1 delivered, 0 waiting, 1 failed\n" : "");
  }
}

// Bounded: another run's lock is waited for only so long, and no entry starts too late.
TEST(RunSend, WhatTheRunCannotReachInTimeStaysQueued) {
  for (const bool lock_held : {true, false}) {
    SCOPED_TRACE(lock_held ? "another run holds the lock" : "the deadline is near");
    ScriptedSender sender({});
    TestOutbox outbox;
    // Set before Old is queued, which shows that adding an entry does not need the lock: this run
    // can write its own notification ahead while another run is flushing.
    if (lock_held) outbox.Disk.Fail({TStep::Lock, "", EWOULDBLOCK});
    outbox.Queue(Fields("Old"), Earlier());
    TSendRunInput input;
    input.Fields = Fields("Now");
    input.OutboxName = "/o";
    // With 60 seconds left there is time to start a request, so the lock is what stands in the
    // way. In the other case the latest start is Deadline - LeastRequestTime, the very moment
    // now() was read, and it has come by the time the flush begins.
    input.Deadline = std::chrono::steady_clock::now() +
                     (lock_held ? std::chrono::seconds(60) : input.LeastRequestTime);
    const TSendRunReport report = RunSend(input, sender, outbox.Get(), Clock);
    EXPECT_TRUE(sender.Seen.empty());
    EXPECT_EQ(report.Outcome.Status, TExitStatus::Queued);
    EXPECT_NE(report.Outcome.Message.find(lock_held ? "another run is delivering the outbox /o"
                                                    : "its turn did not come before the deadline"),
              std::string::npos)
        << report.Outcome.Message;
    EXPECT_NE(report.Outcome.Message.find("(2 waiting)"), std::string::npos);
    EXPECT_EQ(outbox.Waiting(), (std::vector<std::string>{"Old", "Now"}));
  }
}

TEST(RunSend, TheClockIsReadOnlyForThisRunsOwnNotification) {
  int readings = 0;
  ScriptedSender sender({});
  TestOutbox outbox;
  TSendRunInput input;
  input.Fields = Fields("Now", "");
  input.FlushOnly = true;
  RunSend(input, sender, outbox.Get(), [&] {
    ++readings;
    return Clock();
  });
  EXPECT_EQ(readings, 0);
  input.FlushOnly = false;
  input.Fields = Fields("Now");
  RunSend(input, sender, outbox.Get(), [&] {
    ++readings;
    return Clock();
  });
  // `readings` runs on from the flush, so this is 0 + 1: WriteAhead reads the clock once, and the
  // delivery uses the stamp stored with the entry, not a new reading.
  EXPECT_EQ(readings, 1);
}

// A run's status and word are its own notification's: one that another run sent without an
// answer, just before this run took the outbox, waits (8) or was set aside as never confirmed
// (6), and neither is a refusal (4).
TEST(RunSend, AnotherRunsUnconfirmedSendOfThisRunsNotificationIsNoRefusal) {
  struct TCase {
    const char* Name;
    std::string Failed = {};  // empty: it waits for its next send; else its reason in failed/
    TExitStatus Status;
    const char* Fragment;
  };
  // Both end in OwnNotTried, which asks the outbox for the entry's fate. Waiting with a reason
  // gives Queued. Failed gives TimedOut because the reason contains kNeverConfirmed; without it
  // the same fate would be reported as Refused.
  const TCase cases[] = {
      {.Name = "waiting for its next send",
       .Status = TExitStatus::Queued,
       .Fragment = "queued: sent 1 time(s) and never confirmed; sent again at "
                   "2999-01-01T00:00:00Z; kept in the outbox /o (1 waiting)"},
      {.Name = "set aside as never confirmed",
       .Failed = "2027-01-04T10:00:00Z not confirmed: sent 3 times, never confirmed; the last "
                 "time: no answer",
       .Status = TExitStatus::TimedOut,
       .Fragment = "sent 3 times, never confirmed; the last time: no answer; kept aside in "
                   "/o/failed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TestOutbox outbox;
    bool done = false;
    // RunSend writes its own entry before the flush takes the lock, so at the first Lock step that
    // entry is already a file. Changing it here is what another run would have done just before
    // letting go of the outbox.
    outbox.Disk.Before = [&](TStep step, const std::string& path) {
      if (step != TStep::Lock || done) return;
      done = true;
      // Another run sent this run's notification and had no answer.
      const fs::path dir = fs::path(path).parent_path();
      for (const auto& item : fs::directory_iterator(dir)) {
        if (item.path().extension() != ".txt") continue;
        std::string text;
        {
          std::ifstream in(item.path(), std::ios::binary);
          text.assign(std::istreambuf_iterator<char>(in), {});
        }  // closed before it is removed: Windows removes no open file
        TSpoolEntry entry;
        std::string error;
        ASSERT_TRUE(ParseSpoolEntry(text, entry, error)) << error;
        // One send with a next time far ahead leaves the entry waiting and not due. Three sends
        // are the most an unconfirmed entry gets, so that one has no next time and goes to failed/
        // with its reason.
        entry.Attempts = c.Failed.empty() ? "1" : "3";
        entry.Next = c.Failed.empty() ? "2999-01-01T00:00:00Z" : "";
        entry.Failed = c.Failed;
        fs::remove(item.path());
        std::ofstream(c.Failed.empty() ? item.path() : dir / "failed" / item.path().filename(),
                      std::ios::binary)
            << FormatSpoolEntry(entry);
        // One entry is all there is, and the folder was changed during the walk, after which it is
        // unspecified whether the iterator would meet the new file.
        break;
      }
    };
    ScriptedSender sender({});
    TSendRunInput input;
    input.Fields = Fields("Now");
    input.OutboxName = "/o";
    // Above zero, so the entry's next send time counts; with zero an unconfirmed entry goes out
    // again with the next run, which would be this one.
    input.ResendAfter = std::chrono::seconds(60);
    const TSendRunReport report = RunSend(input, sender, outbox.Get(), Clock);
    EXPECT_TRUE(sender.Seen.empty());
    EXPECT_EQ(report.Outcome.Status, c.Status) << report.Outcome.Message;
    EXPECT_NE(report.Outcome.Message.find(c.Fragment), std::string::npos) << report.Outcome.Message;
  }
}

// A flush that set an entry aside after its third unanswered send ends 6 (it may have arrived),
// and 4 only when the gateway refused some entry's own content.
TEST(RunSendFlush, ItsStatusIsARefusalOnlyWhenTheGatewayRefusedContent) {
  struct TCase {
    const char* Name;
    std::deque<browser::THttpResult> Network;
    TExitStatus Status;
    const char* Fragment;
  };
  // Each entry goes out for the third time. Lost() uses up its sends: 1 set aside and 1 never
  // confirmed, so 1 > 1 is false and the status is TimedOut. With Answer(400) it is 1 set aside
  // and 0 never confirmed, so 1 > 0 gives Refused.
  const TCase cases[] = {
      {.Name = "sent a third time without an answer",
       .Network = {Lost()},
       .Status = TExitStatus::TimedOut,
       .Fragment = "1 notification(s) moved to /o/failed; the last: not confirmed: sent 3 times, "
                   "never confirmed"},
      {.Name = "its content refused",
       .Network = {Answer(400)},
       .Status = TExitStatus::Refused,
       .Fragment = "1 notification(s) moved to /o/failed; the last: not sent: the gateway "
                   "refused"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TestOutbox outbox;
    outbox.Queue(Fields("A"), Earlier());
    // Sent twice before without an answer.
    outbox.Disk.Before = [&](TStep step, const std::string& path) {
      if (step != TStep::Lock) return;
      for (const auto& item : fs::directory_iterator(fs::path(path).parent_path())) {
        if (item.path().extension() != ".txt") continue;
        std::ifstream in(item.path(), std::ios::binary);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        TSpoolEntry entry;
        std::string error;
        // The hook runs at every lock step, so an entry that already has a count is passed over
        // and not rewritten.
        if (!ParseSpoolEntry(text, entry, error) || !entry.Attempts.empty()) continue;
        entry.Attempts = "2";
        in.close();
        std::ofstream(item.path(), std::ios::binary | std::ios::trunc) << FormatSpoolEntry(entry);
      }
    };
    ScriptedSender sender(c.Network);
    TSendRunInput input;
    input.FlushOnly = true;
    input.OutboxName = "/o";
    const TSendRunReport report = RunSend(input, sender, outbox.Get(), Clock);
    EXPECT_EQ(report.Outcome.Status, c.Status) << report.Outcome.Message;
    EXPECT_NE(report.Outcome.Message.find(c.Fragment), std::string::npos) << report.Outcome.Message;
    EXPECT_EQ(outbox.Failed(), std::vector<std::string>{"A"});
  }
}

// Ends the user's session in the middle of delivery number `At` (from 1) and keeps what the
// window would then say, from the run's progress.
class SessionEndingSender final : public TRequestSender {
 public:
  SessionEndingSender(std::deque<browser::THttpResult> script, int at, const TRunProgress& progress)
      : Inner(std::move(script)), At(at), Progress(progress) {}
  TDeliveryOutcome Deliver(const TNotificationFields& fields, const TClockText& clock,
                           const std::function<void()>& written) override {
    // Counted before the comparison, so `At` 1 means the first delivery. The outcome is taken
    // before Inner is asked, while RunSend has SendingOwn set for the request in flight. The
    // delivery then goes on as usual and the run finishes.
    if (++Count == At) Ended = SessionEndOutcome(Progress);
    return Inner.Deliver(fields, clock, written);
  }
  std::optional<TDeliveryOutcome> Ended;

 private:
  ScriptedSender Inner;
  int At;
  int Count = 0;
  // Must be the object passed to RunSend, which resets it at the start and updates it as it goes;
  // a copy would keep the values from before the run.
  const TRunProgress& Progress;
};

TEST(RunSend, TheSessionsEndSaysWhatIsTrueAtThatMoment) {
  struct TCase {
    const char* Name;
    bool WithOutbox = true;
    bool FlushOnly = false;
    std::vector<std::string> Waiting = {};
    bool NotWrittenAhead = false;  // the disk is full when this run's notification is written
    bool Unreadable = false;       // the outbox cannot be read
    bool AnotherRunAdds = false;   // an entry arrives as this run's flush takes the outbox
    std::deque<browser::THttpResult> Network = {};
    int At = 1;
    TExitStatus Status;
    std::string Fragment;
    bool Kept = false;  // the words say it is in the outbox
  };
  // The last two cases need At = 2. Now is written ahead, Later arrives when the lock is taken,
  // and the flush sends Now first; during the second delivery OwnSettled is filled, so the outcome
  // is Done or Refused although OwnKept is still true. In "not written ahead, an older one in
  // flight" SendingOwn is false while A goes out, which gives "not sent"; without A the request is
  // Now's own, so it "may or may not have gone out".
  const TCase cases[] = {
      {.Name = "no outbox",
       .WithOutbox = false,
       .Status = TExitStatus::TimedOut,
       .Fragment = "not confirmed: the session ended (shutdown or log-off) while the notification "
                   "was being sent; it may or may not have gone out"},
      {.Name = "written ahead, in flight",
       .Status = TExitStatus::Queued,
       .Fragment = "; it is kept in the outbox /o for the next run (it may have gone out already)",
       .Kept = true},
      {.Name = "written ahead, an older one in flight",
       .Waiting = {"A"},
       .Status = TExitStatus::Queued,
       .Fragment = "it is kept in the outbox /o",
       .Kept = true},
      {.Name = "not written ahead, in flight",
       .NotWrittenAhead = true,
       .Status = TExitStatus::OutboxFailed,
       .Fragment = "it may or may not have gone out; and it could not be kept in the outbox /o: "
                   "cannot write "},
      {.Name = "not written ahead, an older one in flight",
       .Waiting = {"A"},
       .NotWrittenAhead = true,
       .Status = TExitStatus::OutboxFailed,
       .Fragment = "not sent: the session ended (shutdown or log-off) before this notification's "
                   "turn came; and it could not be kept in the outbox /o: cannot write "},
      {.Name = "an outbox that cannot be read",
       .Unreadable = true,
       .Status = TExitStatus::OutboxFailed,
       .Fragment = "; and it could not be kept: the outbox /o cannot be used: cannot read the "
                   "folder "},
      {.Name = "a flush",
       .FlushOnly = true,
       .Waiting = {"A"},
       .Status = TExitStatus::Queued,
       .Fragment = "it is kept in the outbox /o",
       .Kept = true},
      {.Name = "delivered, another run's entry in flight",
       .AnotherRunAdds = true,
       .At = 2,
       .Status = TExitStatus::Done,
       .Fragment = ""},
      {.Name = "refused, another run's entry in flight",
       .AnotherRunAdds = true,
       .Network = {Answer(400)},
       .At = 2,
       .Status = TExitStatus::Refused,
       .Fragment = "HTTP 400); kept aside in /o/failed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TestOutbox outbox;
    for (const std::string& headline : c.Waiting) outbox.Queue(Fields(headline), Earlier());
    // Comes after the queueing above, since the fault would hit those writes too; from here it
    // hits this run's write-ahead.
    if (c.NotWrittenAhead) outbox.Disk.Fail({TStep::Write, ".txt", ENOSPC});
    if (c.Unreadable) outbox.Disk.Fail({TStep::List, "", EIO});
    bool added = false;
    outbox.Disk.Before = [&](TStep step, const std::string&) {
      if (step != TStep::Lock || !c.AnotherRunAdds || added) return;
      // Set before Queue, because adding the entry goes through the same disk and can enter this
      // hook again.
      added = true;
      outbox.Queue(Fields("Later"), Clock());
    };
    TRunProgress progress;
    SessionEndingSender sender(c.Network, c.At, progress);
    TSendRunInput input;
    input.Fields = Fields("Now", c.FlushOnly ? "" : "11987654321");
    input.FlushOnly = c.FlushOnly;
    input.OutboxName = c.WithOutbox ? "/o" : "";
    RunSend(input, sender, c.WithOutbox ? outbox.Get() : nullptr, Clock, &progress);
    ASSERT_TRUE(sender.Ended) << "the session did not end in a delivery";
    EXPECT_EQ(sender.Ended->Status, c.Status) << sender.Ended->Message;
    EXPECT_NE(sender.Ended->Message.find(c.Fragment), std::string::npos) << sender.Ended->Message;
    // Checked in both directions: the message says "is kept" exactly when the case expects it. The
    // other wordings, "could not be kept" and "kept aside", do not contain that phrase.
    EXPECT_EQ(sender.Ended->Message.find("is kept") != std::string::npos, c.Kept)
        << sender.Ended->Message;
  }
}

}  // namespace
}  // namespace trelvo
