/*
 * Runs RunSend against fakes and checks its status, messages, summary and what the outbox holds
 * afterwards. A test queues older entries, scripts the gateway's answers, calls RunSend and
 * compares. ScriptedSender passes its scripted results through the real JudgeLoad, so the statuses
 * and much of the wording asserted here follow the delivery rules and change with them. Setup
 * order matters where a fake obeys its own knobs: older entries must be queued before AddError is
 * set. This run's own notification is headed "Now" and, where it is sent, stamped 10:00:00, which
 * tells it apart from older entries.
 */
#include "run/send_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>

#include "run/delivery_rules.h"

namespace trelvo {
namespace {

using TKind = browser::THttpResult::TKind;

// RequestSent is set because an answer proves the request went out. The status alone then decides
// the branch: in the table below, 400 moves the entry aside and the flush goes on, while 401, 404,
// 500 and 503 stop it with the entry still waiting.
browser::THttpResult Answer(long status) {
  browser::THttpResult result;
  result.Kind = TKind::Answered;
  result.Status = status;
  result.RequestSent = true;
  return result;
}

// Unlike Answer and Lost, this leaves RequestSent at its default: no connection was made, so there
// is no doubt about whether the notification went out. The table expects such an entry to wait and
// the entries behind it to stay untried.
browser::THttpResult Down() {
  browser::THttpResult result;
  result.Kind = TKind::NotConnected;
  return result;
}

// The doubtful case: the request went out and the connection broke before an answer came.
// RequestSent is what separates it from Down, and the tests expect "may or may not have gone out"
// and a flush that goes on to the next entry.
browser::THttpResult Lost() {
  browser::THttpResult result;
  result.Kind = TKind::ConnectionLost;
  result.RequestSent = true;
  return result;
}

// A failed TLS handshake. With an outbox the notification is expected to wait until the settings
// are fixed; without one the run ends as NotReachable.
browser::THttpResult Untrusted() {
  browser::THttpResult result;
  result.Kind = TKind::TlsFailed;
  return result;
}

// A sender over a scripted network: each delivery takes the next result (200 when the script
// is used up) and is judged by the real rules; it remembers the order of what it was asked.
class ScriptedSender final : public TRequestSender {
 public:
  explicit ScriptedSender(std::deque<browser::THttpResult> script) : Script(std::move(script)) {}
  TDeliveryOutcome Deliver(const TNotificationFields& fields, const TClockText& clock) override {
    // Recorded before the result is known, so Seen also lists deliveries that fail. The date is
    // left out: "A@09:00:00" is enough to show that a queued entry kept its own stamp instead of
    // taking this run's.
    Seen.push_back(fields.Headline1 + "@" + clock.Time);
    browser::TLoadOutcome load;
    // The load itself succeeds for each delivery, so the scripted Result is the one thing that
    // differs between them.
    load.Loaded = true;
    load.Finished = true;
    // The emptiness test guards both steps, since front() and pop_front() on an empty deque are
    // undefined. With the script {200, 503} the first delivery gets 200, the second 503, and a
    // third would get 200 again.
    load.Result = Script.empty() ? Answer(200) : Script.front();
    if (!Script.empty()) Script.pop_front();
    return JudgeLoad(load, TGatewaySettings{"https://h.test", "ab12cd3", "XYZ12345ABC"});
  }
  std::vector<std::string> Seen;

 private:
  std::deque<browser::THttpResult> Script;
};

// An outbox in memory that keeps to the contract: oldest first, an entry removed only when it
// was delivered, refused ones moved aside, a flush stopping at the first Stop. Its knobs stand
// for a folder that cannot be written, another run holding the lock, and a removal that fails.
class MemoryOutbox final : public TOutbox {
 public:
  // With AddError set, nothing is queued, no id is used up and `id` keeps its old value; the
  // caller learns the reason from `error` alone.
  bool Add(const TNotificationFields& fields, const TClockText& clock, std::string& id,
           std::string& error) override {
    if (!AddError.empty()) {
      error = AddError;
      return false;
    }
    // Ids run "1", "2", "3" and are not reused after an entry leaves, because LastId only grows.
    // Fate depends on that: a reused id would make a delivered entry look as if it were waiting.
    id = std::to_string(++LastId);
    // Members not named here, UnconfirmedSends among them, start from their defaults, so a new
    // entry has no sends counted against it.
    Entries.push_back({id, fields, clock});
    return true;
  }
  // Walks the queue with an index that moves on past unconfirmed entries only; delivered and
  // refused ones are erased, which brings the next entry into the same slot. Take A, B and Now
  // with A's answer lost: A stays at 0 and the index becomes 1, B is delivered and erased at 1,
  // then Now is delivered and erased at 1. The report says 2 delivered, 1 unconfirmed, 1 waiting.
  TFlushReport Flush(const std::function<TEntryResult(const TQueuedNotification&)>& deliver,
                     const TFlushLimits& limits) override {
    TFlushReport report;
    report.LockTimedOut = LockHeld;
    // A held lock skips the loop entirely, yet the count after it still runs, so the report tells
    // how many entries wait. The size is read again on each pass, so an entry added during a
    // delivery is reached by the same flush.
    for (size_t at = 0; !LockHeld && at < Entries.size();) {
      // Checked before each entry, never during one: a delivery that has begun is carried through.
      // Reaching the limit exactly already counts as too late.
      if (std::chrono::steady_clock::now() >= limits.StartBefore) {
        report.OutOfTime = true;
        break;
      }
      // This reference must survive the call to `deliver`, which may append to Entries (the
      // session tests do so). Appending to a std::deque leaves references to its elements valid;
      // with a std::vector it could leave this one dangling.
      TQueuedNotification& entry = Entries[at];
      const TEntryResult result = deliver(entry);
      // The entry stays in place with no send counted against it, and the entries behind it are
      // not tried, since they would meet the same fault.
      if (result.Verdict == TEntryResult::TVerdict::Stop) {
        report.Stopped = true;
        break;
      }
      // The send is counted only for an unconfirmed verdict, because && evaluates its right side
      // last. With a limit of 3, the first and second unconfirmed sends give 1 and 2 and the entry
      // waits; the third gives 3, the test fails, and the entry falls through to be set aside
      // below instead of being sent a fourth time.
      if (result.Verdict == TEntryResult::TVerdict::Unconfirmed &&
          ++entry.UnconfirmedSends < kMostUnconfirmedSends) {
        ++report.Unconfirmed;
        ++at;
        continue;
      }
      if (result.Verdict == TEntryResult::TVerdict::Delivered) {
        ++report.Delivered;
      } else {
        // Reached by a refused entry and by one that has used up its unconfirmed sends.
        // AsideReason is overwritten each time, so after several it holds the last reason,
        // matching the run's wording "the last: ...".
        ++report.Refused;
        report.AsideReason = result.Reason;
        Failed.push_back(entry);
      }
      // Comes after the counting and before the erase, so the entry has been sent and counted yet
      // is still in Entries. With A and Now queued, the report then says 1 delivered and 2
      // waiting, together with the error. Breaking here keeps further entries from going out while
      // their removal cannot be recorded.
      if (!RemoveError.empty()) {
        report.Error = RemoveError;
        break;
      }
      // Must be the last step of the pass, as it ends the life of `entry`. The index is left alone
      // because the next entry now sits at `at`.
      Entries.erase(Entries.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::string ignored;
    // Taken after the loop, so entries added while it ran are included. If the count fails, its
    // reason is dropped and the two fields keep the values they had.
    Count(report.Waiting, report.Failed, ignored);
    return report;
  }
  // On failure neither number is written, so a caller has to look at the result before using them.
  bool Count(int& waiting, int& failed, std::string& error) const override {
    if (!CountError.empty()) {
      error = CountError;
      return false;
    }
    waiting = static_cast<int>(Entries.size());
    failed = static_cast<int>(Failed.size());
    return true;
  }
  // A delivered entry is in neither list, hence Gone, which is also the answer for an id that was
  // never given out. Waiting is tested first: an entry that was refused but could not be removed
  // is in both lists and still counts as waiting. The reason is never filled in.
  TFate Fate(const std::string& id, std::string* /*reason*/) const override {
    const auto has = [&](const std::deque<TQueuedNotification>& list) {
      return std::any_of(list.begin(), list.end(),
                         [&](const TQueuedNotification& e) { return e.Id == id; });
    };
    return has(Entries) ? TFate::Waiting : has(Failed) ? TFate::Failed : TFate::Gone;
  }
  // The front is the oldest, since Add appends at the back and Flush starts at index 0. Tests also
  // read and change both lists directly, to check or arrange a state.
  std::deque<TQueuedNotification> Entries;
  std::deque<TQueuedNotification> Failed;
  long long LastId = 0;
  // Each of the three texts is a switch: empty means the operation works, anything else makes it
  // fail with that text. AddError acts in Add, CountError in Count, and RemoveError in Flush after
  // an entry has been delivered or set aside.
  std::string AddError;
  std::string CountError;
  std::string RemoveError;
  bool LockHeld = false;
};

// Keeps the order of the list, so comparing the result with an expected vector checks the order of
// the queue as well as its content.
std::vector<std::string> Headlines(const std::deque<TQueuedNotification>& entries) {
  std::vector<std::string> headlines;
  for (const TQueuedNotification& entry : entries) headlines.push_back(entry.Fields.Headline1);
  return headlines;
}

// The default phone suits queued entries, which have to pass the phone rule again when a flush
// reaches them. An empty phone means that this run has no notification of its own.
TNotificationFields Fields(const std::string& headline, const std::string& phone = "11987654321") {
  return TNotificationFields{headline, "H2", "ERP", "Noturno", "OK", phone};
}

// Passed to RunSend by name as `read_clock`, so this run's notification is stamped 10:00:00 no
// matter when the test runs.
TClockText Clock() { return TClockText{"18/12/2026", "10:00:00"}; }

// One row of the table: the state before the run, the gateway's answers in order, and what must
// hold afterwards. The summary is compared whole, so "" demands that there be none. The message is
// only searched for its fragment, so "" there matches any text and checks nothing.
struct RunCase {
  const char* name;
  bool flush_only;
  bool with_outbox;
  std::vector<std::string> waiting;  // headlines already queued, stamped 09:00:00
  std::string phone;                 // this run's; empty: none
  std::deque<browser::THttpResult> network;
  TExitStatus status;
  std::vector<std::string> sent;  // in order, headline@time
  std::vector<std::string> left;  // headlines still queued afterwards
  const char* summary;
  const char* message_fragment;
  // Last, and with a default, so that rows which move nothing aside can leave it out; they still
  // assert that the failed list is empty.
  std::vector<std::string> failed = {};  // headlines moved aside afterwards
};

class RunSendTest : public testing::TestWithParam<RunCase> {};

// The two lists are checked even in rows without an outbox. There the local outbox is never handed
// to RunSend, so both must still be empty.
TEST_P(RunSendTest, DeliversQueuesAndReports) {
  const RunCase& c = GetParam();
  MemoryOutbox outbox;
  std::string ignored;
  for (const std::string& headline : c.waiting) {
    // One string serves as both id and error; that works because Add writes just one of them,
    // depending on whether it succeeds. The earlier date and time let the assertions see that an
    // old entry goes out with its own stamp.
    outbox.Add(Fields(headline), TClockText{"17/12/2026", "09:00:00"}, ignored, ignored);
  }
  ScriptedSender sender(c.network);
  TSendRunInput input;
  input.Fields = Fields("Now", c.phone);
  input.FlushOnly = c.flush_only;
  // An empty name together with a null outbox means that none is configured. A name with a null
  // outbox would mean one that could not be opened, which has its own tests below.
  input.OutboxName = c.with_outbox ? "/var/spool/trelvo" : "";

  const TSendRunReport report = RunSend(input, sender, c.with_outbox ? &outbox : nullptr, Clock);

  EXPECT_EQ(report.Outcome.Status, c.status) << report.Outcome.Message;
  EXPECT_EQ(sender.Seen, c.sent);
  EXPECT_EQ(Headlines(outbox.Entries), c.left);
  EXPECT_EQ(Headlines(outbox.Failed), c.failed);
  EXPECT_EQ(report.Summary, c.summary);
  EXPECT_NE(report.Outcome.Message.find(c.message_fragment), std::string::npos)
      << report.Outcome.Message;
}

// A timer flushes every minute: one that finds nothing waiting leaves no line anywhere (no
// summary, no warning, nothing to record), even with entries refused earlier; any flush that did
// something, or could not look, still says so.
TEST(RunSendFlush, OnlyAFlushThatFoundNothingToDoIsSilent) {
  // `failed_before` holds entries set aside by earlier runs, which must not break the silence.
  // `lock_held` with an entry waiting is the opposite case: nothing is sent, yet the run has to
  // say so.
  struct Case {
    const char* name;
    std::vector<std::string> waiting;
    std::vector<std::string> failed_before;
    std::deque<browser::THttpResult> network;
    bool lock_held;
    bool silent;
  };
  const Case cases[] = {
      {"empty", {}, {}, {}, false, true},
      {"only entries refused earlier", {}, {"Old"}, {}, false, true},
      {"one delivered", {"A"}, {}, {}, false, false},
      {"one refused now", {"A"}, {}, {Answer(400)}, false, false},
      {"one kept, the gateway down", {"A"}, {}, {Down()}, false, false},
      {"another run holds the lock", {"A"}, {}, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryOutbox outbox;
    std::string ignored;
    for (const std::string& headline : c.waiting) {
      outbox.Add(Fields(headline), Clock(), ignored, ignored);
    }
    // Put straight into the failed list, since Add would queue them for delivery. The headline
    // doubles as the id and cannot clash with the numeric ids that Add gives out.
    for (const std::string& headline : c.failed_before) {
      outbox.Failed.push_back({headline, Fields(headline), Clock()});
    }
    outbox.LockHeld = c.lock_held;
    ScriptedSender sender(c.network);
    TSendRunInput input;
    input.FlushOnly = true;
    input.OutboxName = "/var/spool/trelvo";
    const TSendRunReport report = RunSend(input, sender, &outbox, Clock);
    EXPECT_EQ(report.Silent, c.silent);
    if (c.silent) {
      EXPECT_EQ(report.Outcome.Status, TExitStatus::Done);
      EXPECT_EQ(report.Summary, "");
      // Calling front() here is sound although the list is normally empty: the text after << is
      // evaluated only when the check fails, and then there is at least one warning.
      EXPECT_TRUE(report.Warnings.empty()) << report.Warnings.front();
      EXPECT_EQ(report.Outcome.Message, "");
    } else {
      // Either text is enough. A flush that delivered its entry has a summary and may have no
      // message, so asking for both would be too strict.
      EXPECT_NE(report.Summary + report.Outcome.Message, "");
    }
  }
}

// Rows differ mainly in how far one answer reaches. In the poison row A gets 200, B gets 400 and
// C, past the end of the script, gets 200: 2 delivered, 1 failed. In the row with the shared
// refusal a single 401 stops the flush at A, so B and Now are never sent and 3 wait. The row names
// become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Branches, RunSendTest,
    testing::Values(RunCase{"no_phone_no_outbox_sends_nothing",
                            false,
                            false,
                            {},
                            "",
                            {},
                            TExitStatus::Done,
                            {},
                            {},
                            "",
                            ""},
                    RunCase{"delivered",
                            false,
                            false,
                            {},
                            "11987654321",
                            {},
                            TExitStatus::Done,
                            {"Now@10:00:00"},
                            {},
                            "",
                            ""},
                    RunCase{"failure_without_outbox_not_kept",
                            false,
                            false,
                            {},
                            "11987654321",
                            {Down()},
                            TExitStatus::NotReachable,
                            {"Now@10:00:00"},
                            {},
                            "",
                            "not reachable"},
                    RunCase{"flush_only_nothing_waiting",
                            true,
                            true,
                            {},
                            "",
                            {},
                            TExitStatus::Done,
                            {},
                            {},
                            "",
                            ""},
                    RunCase{"flush_only_delivers_oldest_first_with_their_own_time",
                            true,
                            true,
                            {"A", "B"},
                            "",
                            {},
                            TExitStatus::Done,
                            {"A@09:00:00", "B@09:00:00"},
                            {},
                            "outbox: 2 delivered, 0 waiting, 0 failed\n",
                            ""},
                    RunCase{"flush_only_stops_at_the_first_failure",
                            true,
                            true,
                            {"A", "B"},
                            "",
                            {Answer(200), Answer(503)},
                            TExitStatus::Busy,
                            {"A@09:00:00", "B@09:00:00"},
                            {"B"},
                            "outbox: 1 delivered, 1 waiting, 0 failed\n",
                            "outbox flush stopped"},
                    RunCase{"waiting_entries_go_before_this_run",
                            false,
                            true,
                            {"A"},
                            "11987654321",
                            {},
                            TExitStatus::Done,
                            {"A@09:00:00", "Now@10:00:00"},
                            {},
                            "",
                            ""},
                    RunCase{"flush_stopped_may_pass_then_queued_untried",
                            false,
                            true,
                            {"A"},
                            "11987654321",
                            {Down()},
                            TExitStatus::Queued,
                            {"A@09:00:00"},
                            {"A", "Now"},
                            "",
                            "queued: not sent: the gateway is not reachable"},
                    RunCase{"content_refused_entry_moves_aside_and_this_run_still_goes",
                            false,
                            true,
                            {"A"},
                            "11987654321",
                            {Answer(400)},
                            TExitStatus::Done,
                            {"A@09:00:00", "Now@10:00:00"},
                            {},
                            "",
                            "",
                            {"A"}},
                    // A rotated token refuses every entry alike: all of them wait, this run's
                    // too, until the settings are fixed.
                    RunCase{"shared_refusal_keeps_every_entry_waiting",
                            false,
                            true,
                            {"A", "B"},
                            "11987654321",
                            {Answer(401)},
                            TExitStatus::Queued,
                            {"A@09:00:00"},
                            {"A", "B", "Now"},
                            "",
                            "check account_token and instance_id; kept in the outbox "
                            "/var/spool/trelvo; it waits there until the settings are fixed (3 "
                            "waiting)"},
                    RunCase{"flush_stopped_by_a_shared_fault_ends_with_its_status",
                            true,
                            true,
                            {"A", "B"},
                            "",
                            {Answer(404)},
                            TExitStatus::Refused,
                            {"A@09:00:00"},
                            {"A", "B"},
                            "outbox: 0 delivered, 2 waiting, 0 failed\n",
                            "(HTTP 404); check base_address; every entry waits until the "
                            "settings are fixed"},
                    RunCase{"flush_stopped_by_a_gateway_failure_waits_for_the_next_run",
                            true,
                            true,
                            {"A", "B"},
                            "",
                            {Answer(500)},
                            TExitStatus::Refused,
                            {"A@09:00:00"},
                            {"A", "B"},
                            "outbox: 0 delivered, 2 waiting, 0 failed\n",
                            "every entry waits for the next run"},
                    // Sent, never confirmed: it waits with the send counted, and the flush goes
                    // on with the entries behind it instead of stopping at it.
                    RunCase{"unconfirmed_entry_waits_and_the_flush_goes_on",
                            false,
                            true,
                            {"A", "B"},
                            "11987654321",
                            {Lost()},
                            TExitStatus::Done,
                            {"A@09:00:00", "B@09:00:00", "Now@10:00:00"},
                            {"A"},
                            "",
                            ""},
                    RunCase{"unconfirmed_own_notification_is_queued",
                            false,
                            true,
                            {},
                            "11987654321",
                            {Lost()},
                            TExitStatus::Queued,
                            {"Now@10:00:00"},
                            {"Now"},
                            "",
                            "may or may not have gone out; kept in the outbox /var/spool/trelvo "
                            "and sent again by the next run (at most 3 times in all)"},
                    RunCase{"unconfirmed_without_an_outbox_is_not_confirmed",
                            false,
                            false,
                            {},
                            "11987654321",
                            {Lost()},
                            TExitStatus::TimedOut,
                            {"Now@10:00:00"},
                            {},
                            "",
                            "may or may not have gone out"},
                    RunCase{"flush_with_an_unconfirmed_entry_ends_queued",
                            true,
                            true,
                            {"A", "B"},
                            "",
                            {Lost()},
                            TExitStatus::Queued,
                            {"A@09:00:00", "B@09:00:00"},
                            {"A"},
                            "outbox: 1 delivered, 1 waiting, 0 failed\n",
                            "1 notification(s) sent and never confirmed"},
                    RunCase{"flush_only_moves_a_poison_entry_aside_and_goes_on",
                            true,
                            true,
                            {"A", "B", "C"},
                            "",
                            {Answer(200), Answer(400)},
                            TExitStatus::Refused,
                            {"A@09:00:00", "B@09:00:00", "C@09:00:00"},
                            {},
                            "outbox: 2 delivered, 0 waiting, 1 failed\n",
                            "1 notification(s) moved to /var/spool/trelvo/failed; the last: "
                            "not sent: the gateway refused the notification (HTTP 400)",
                            {"B"}},
                    RunCase{"may_pass_failure_queued",
                            false,
                            true,
                            {},
                            "11987654321",
                            {Answer(503)},
                            TExitStatus::Queued,
                            {"Now@10:00:00"},
                            {"Now"},
                            "",
                            "(1 waiting)"},
                    RunCase{"rejected_certificate_waits_until_the_settings_are_fixed",
                            false,
                            true,
                            {},
                            "11987654321",
                            {Untrusted()},
                            TExitStatus::Queued,
                            {"Now@10:00:00"},
                            {"Now"},
                            "",
                            "kept in the outbox /var/spool/trelvo; it waits there until the "
                            "settings are fixed"},
                    RunCase{"rejected_certificate_without_an_outbox_keeps_its_status",
                            false,
                            false,
                            {},
                            "11987654321",
                            {Untrusted()},
                            TExitStatus::NotReachable,
                            {"Now@10:00:00"},
                            {},
                            "",
                            "TLS connection to the gateway failed"},
                    RunCase{"refusal_not_queued",
                            false,
                            true,
                            {},
                            "11987654321",
                            {Answer(400)},
                            TExitStatus::Refused,
                            {"Now@10:00:00"},
                            {},
                            "",
                            "HTTP 400",
                            {"Now"}}),
    [](const testing::TestParamInfo<RunCase>& p) { return p.param.name; });

// The outbox is null while its name and error are set, which tells RunSend that one was configured
// but could not be opened. Since the notification still goes out, the run ends as Done and the
// trouble is left to a warning.
TEST(RunSend, AnOutboxThatCouldNotBeOpenedIsAWarningAndTheNotificationStillGoes) {
  ScriptedSender sender({});
  TSendRunInput input;
  input.Fields = Fields("Now");
  input.OutboxName = "/var/spool/trelvo";
  input.OutboxError = "cannot create /var/spool/trelvo: Permission denied";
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
  // Covers both ways an outbox can be unusable, each with and without a notification to send. The
  // status depends on what became of that notification: down and not kept gives OutboxFailed,
  // because it is neither sent nor stored, while a 400 stays Refused, because the gateway has
  // settled its fate and keeping it would not help.
  struct TCase {
    const char* Name;
    bool FlushOnly;
    std::string CountError;  // empty: the outbox opened but cannot be read; else OutboxError
    std::deque<browser::THttpResult> Network;
    TExitStatus Status;
    const char* Fragment;
  };
  const TCase cases[] = {
      {"flush of an unopenable outbox",
       true,
       "",
       {},
       TExitStatus::OutboxFailed,
       "cannot be used: Permission denied; nothing was delivered from it"},
      {"flush of an unreadable outbox",
       true,
       "read",
       {},
       TExitStatus::OutboxFailed,
       "cannot be used: Input/output error; nothing was delivered from it"},
      {"not kept while the gateway is down",
       false,
       "",
       {Down()},
       TExitStatus::OutboxFailed,
       "not reachable; check base_address and the network; and it could not be kept"},
      {"refused: the gateway's word stands",
       false,
       "read",
       {Answer(400)},
       TExitStatus::Refused,
       "HTTP 400"},
  };
  for (const TCase& c : cases) {
    ScriptedSender sender(c.Network);
    MemoryOutbox outbox;
    TSendRunInput input;
    input.Fields = Fields("Now");
    input.FlushOnly = c.FlushOnly;
    input.OutboxName = "/var/spool/trelvo";
    // Stays null when the outbox could not be opened. Otherwise it points to one that opens but
    // whose Count fails.
    TOutbox* used = nullptr;
    if (c.CountError.empty()) {
      input.OutboxError = "Permission denied";
    } else {
      outbox.CountError = "Input/output error";
      used = &outbox;
    }
    const TSendRunReport report = RunSend(input, sender, used, Clock);
    EXPECT_EQ(report.Outcome.Status, c.Status) << c.Name << ": " << report.Outcome.Message;
    EXPECT_NE(report.Outcome.Message.find(c.Fragment), std::string::npos)
        << c.Name << ": " << report.Outcome.Message;
    // No summary may appear, because "0 waiting" would be untrue of an outbox nobody could read.
    EXPECT_EQ(report.Summary, "") << c.Name;
    // Fields carries a valid phone in the flush cases too, so this also shows that FlushOnly wins:
    // a flush never sends this run's own notification.
    EXPECT_EQ(sender.Seen.size(), c.FlushOnly ? 0u : 1u) << c.Name;
  }
}

// Same failed write, two gateways. When the notification goes out, the failure is only a warning
// and the status is Done. When it does not, the status is OutboxFailed rather than NotReachable,
// since the notification is now neither sent nor kept and no later run will pick it up.
TEST(RunSend, WithoutItsWriteAheadTheNotificationGoesButIsNeverClaimedKept) {
  for (const bool gateway_up : {true, false}) {
    ScriptedSender sender(gateway_up ? std::deque<browser::THttpResult>{}
                                     : std::deque<browser::THttpResult>{Down()});
    MemoryOutbox outbox;
    outbox.AddError = "cannot write /o/tmp/x.txt: No space left on device";
    TSendRunInput input;
    input.Fields = Fields("Now");
    input.OutboxName = "/o";
    const TSendRunReport report = RunSend(input, sender, &outbox, Clock);
    EXPECT_EQ(sender.Seen, (std::vector<std::string>{"Now@10:00:00"}));
    if (gateway_up) {
      EXPECT_EQ(report.Outcome.Status, TExitStatus::Done);
      ASSERT_EQ(report.Warnings.size(), 1u);
      EXPECT_NE(report.Warnings[0].find("sent without being written to the outbox /o first: "
                                        "cannot write /o/tmp/x.txt: No space left on device"),
                std::string::npos)
          << report.Warnings[0];
    } else {
      EXPECT_EQ(report.Outcome.Status, TExitStatus::OutboxFailed);
      EXPECT_NE(report.Outcome.Message.find("it could not be kept in the outbox /o: cannot write"),
                std::string::npos)
          << report.Outcome.Message;
    }
  }
}

// A goes out and is accepted, but its entry cannot be removed. The run must stop before Now: going
// on would pile up deliveries that the outbox still shows as waiting and that a later run would
// send again.
TEST(RunSend, WhenTheOutboxCannotRecordADeliveryNothingMoreGoesOut) {
  ScriptedSender sender({});
  MemoryOutbox outbox;
  std::string ignored;
  outbox.Add(Fields("A"), TClockText{"17/12/2026", "09:00:00"}, ignored, ignored);
  outbox.RemoveError = "cannot remove /o/1.sending: Read-only file system";
  TSendRunInput input;
  input.Fields = Fields("Now");
  input.OutboxName = "/o";
  const TSendRunReport report = RunSend(input, sender, &outbox, Clock);
  EXPECT_EQ(sender.Seen, (std::vector<std::string>{"A@09:00:00"}));
  EXPECT_EQ(report.Outcome.Status, TExitStatus::OutboxFailed);
  EXPECT_NE(report.Outcome.Message.find("outbox /o: cannot remove /o/1.sending: Read-only"),
            std::string::npos)
      << report.Outcome.Message;
}

// Every run that sends reports them; a flush that finds nothing waiting is silent (above).
// What the outbox itself set aside (a damaged or expired entry, one sent 3 times) or skipped is
// told with its reason and its own status, never as "delivered".
TEST(RunSend, AFlushSaysWhatTheOutboxSetAsideOrSkipped) {
  // Returns a prepared report and never calls `deliver`, so the message and status under test come
  // from how RunSend reads the report, not from a delivery. MemoryOutbox cannot produce these
  // cases, as it has no damaged or unreadable entries.
  class TAsideOutbox final : public TOutbox {
   public:
    TFlushReport Report;
    bool Add(const TNotificationFields&, const TClockText&, std::string&, std::string&) override {
      return false;
    }
    TFlushReport Flush(const std::function<TEntryResult(const TQueuedNotification&)>&,
                       const TFlushLimits&) override {
      return Report;
    }
    bool Count(int& waiting, int& failed, std::string&) const override {
      // One entry waiting gives the flush something to do; with nothing waiting it would be silent
      // and the prepared report would go untested.
      waiting = 1;
      failed = 0;
      return true;
    }
    TFate Fate(const std::string&, std::string*) const override { return TFate::Waiting; }
  };
  TFlushReport damaged;
  damaged.Refused = 1;
  damaged.AsideReason = "not sent: the file is not an outbox entry: the file is empty";
  damaged.Waiting = 0;
  damaged.Failed = 1;
  TFlushReport unreadable;
  unreadable.Skipped = 1;
  unreadable.SkippedWhy = "cannot open /o/q1.txt: Permission denied";
  unreadable.Waiting = 1;
  unreadable.Failed = 0;
  // Same counts as the unreadable entry, so the expected status is the same. SkippedUnwritable
  // changes the advice: instead of handing the entry to the outbox's owner, the message asks for
  // free space or a writable disk, after which the next flush sends it.
  TFlushReport unclaimed = unreadable;
  unclaimed.SkippedWhy = "cannot claim an entry before sending it: Read-only file system";
  unclaimed.SkippedUnwritable = true;
  struct TCase {
    const char* Name;
    // A reference, so the reports declared above must outlive the array, which they do as locals
    // of the same test.
    const TFlushReport& Report;
    TExitStatus Status;
    const char* Fragment;
  } cases[] = {
      {"a damaged entry", damaged, TExitStatus::Refused,
       "1 notification(s) moved to /o/failed; the last: not sent: the file is not an outbox "
       "entry: the file is empty"},
      {"an entry that cannot be read", unreadable, TExitStatus::OutboxFailed,
       "1 entry of the outbox /o could not be read or claimed and stays as it is, unsent (cannot "
       "open /o/q1.txt: Permission denied); give it to the outbox's owner"},
      {"an entry that cannot be claimed", unclaimed, TExitStatus::OutboxFailed,
       "1 entry of the outbox /o could not be read or claimed and stays as it is, unsent (cannot "
       "claim an entry before sending it: Read-only file system); free space on the outbox's "
       "disk or make it writable again, and the next flush sends it"},
  };
  for (const TCase& c : cases) {
    ScriptedSender sender({});
    TAsideOutbox outbox;
    outbox.Report = c.Report;
    TSendRunInput input;
    input.FlushOnly = true;
    input.OutboxName = "/o";
    const TSendRunReport report = RunSend(input, sender, &outbox, Clock);
    EXPECT_EQ(report.Outcome.Status, c.Status) << c.Name << ": " << report.Outcome.Message;
    EXPECT_NE(report.Outcome.Message.find(c.Fragment), std::string::npos)
        << c.Name << ": " << report.Outcome.Message;
  }
}

TEST(RunSend, FailedEntriesAreReportedOnceByEveryRun) {
  for (const bool flush_only : {false, true}) {
    ScriptedSender sender({});
    MemoryOutbox outbox;
    std::string ignored;
    outbox.Add(Fields("Old"), TClockText{"17/12/2026", "09:00:00"}, ignored, ignored);
    // Builds an entry set aside by an earlier run: queue it, copy the queue to the failed list,
    // then empty the queue. LastId stays at 1, so the next entry gets "2" and the ids remain
    // distinct.
    outbox.Failed = outbox.Entries;
    outbox.Entries.clear();
    // The flush needs something to deliver, because one that finds nothing waiting is silent and
    // would not give the warning expected below.
    if (flush_only) outbox.Add(Fields("Waiting"), Clock(), ignored, ignored);
    TSendRunInput input;
    input.Fields = Fields("Now", flush_only ? "" : "11987654321");
    input.FlushOnly = flush_only;
    input.OutboxName = "/o";
    const TSendRunReport report = RunSend(input, sender, &outbox, Clock);
    EXPECT_EQ(report.Outcome.Status, TExitStatus::Done) << report.Outcome.Message;
    ASSERT_EQ(report.Warnings.size(), 1u);
    EXPECT_EQ(report.Warnings[0],
              "the outbox holds 1 notification(s) that were set aside, in /o/failed (trelvo "
              "--outbox lists them with the reason); trelvo --requeue sends them again, or remove "
              "them");
    // The 1 failed is the old entry, not a result of this flush. That is also why the status above
    // is Done: entries set aside earlier bring a warning but do not change how the run ends.
    EXPECT_EQ(report.Summary, flush_only ? "outbox: 1 delivered, 0 waiting, 1 failed\n" : "");
  }
}

// Bounded: another run's lock is waited for only so long, and no entry starts too late.
TEST(RunSend, WhatTheRunCannotReachInTimeStaysQueued) {
  for (const bool lock_held : {true, false}) {
    ScriptedSender sender({});
    MemoryOutbox outbox;
    outbox.LockHeld = lock_held;
    std::string ignored;
    outbox.Add(Fields("Old"), TClockText{"17/12/2026", "09:00:00"}, ignored, ignored);
    TSendRunInput input;
    input.Fields = Fields("Now");
    input.OutboxName = "/o";
    // Leaves exactly the least time that a request needs. If that were 5 seconds, the deadline
    // would be 5 seconds from now and the last permitted start would be now, a moment already
    // reached when the flush looks at its first entry.
    input.Deadline = std::chrono::steady_clock::now() +
                     (lock_held ? std::chrono::seconds(60) : input.LeastRequestTime);
    const TSendRunReport report = RunSend(input, sender, &outbox, Clock);
    EXPECT_TRUE(sender.Seen.empty());
    EXPECT_EQ(report.Outcome.Status, TExitStatus::Queued);
    EXPECT_NE(report.Outcome.Message.find(lock_held ? "another run is delivering the outbox /o"
                                                    : "its turn did not come before the deadline"),
              std::string::npos)
        << report.Outcome.Message;
    // Two, not one: Now was written to the outbox before the flush was tried, so it waits behind
    // Old.
    EXPECT_NE(report.Outcome.Message.find("(2 waiting)"), std::string::npos);
    EXPECT_EQ(Headlines(outbox.Entries), (std::vector<std::string>{"Old", "Now"}));
  }
}

// The flush comes first, while the counter is still 0, so a single reading there would show. The
// second run adds its own notification and the total must be 1, which proves that the clock is
// read once for it and not again when its entry is delivered.
TEST(RunSend, TheClockIsReadOnlyForThisRunsOwnNotification) {
  int readings = 0;
  ScriptedSender sender({});
  MemoryOutbox outbox;
  TSendRunInput input;
  input.Fields = Fields("Now", "");
  input.FlushOnly = true;
  RunSend(input, sender, &outbox, [&] {
    ++readings;
    return Clock();
  });
  EXPECT_EQ(readings, 0);
  input.FlushOnly = false;
  input.Fields = Fields("Now");
  RunSend(input, sender, &outbox, [&] {
    ++readings;
    return Clock();
  });
  EXPECT_EQ(readings, 1);
}

// Ends the user's session in the middle of delivery number `At` (from 1) and keeps what the
// window would then say, from the run's progress. `Meanwhile` stands for another run adding to
// the outbox while the first delivery is in flight.
class SessionEndingSender final : public TRequestSender {
 public:
  // `progress` is kept by reference and has to be the object handed to RunSend, since RunSend
  // updates it while this sender reads it. It must also outlive the sender.
  SessionEndingSender(std::deque<browser::THttpResult> script, int at, const TRunProgress& progress,
                      std::function<void()> meanwhile)
      : Inner(std::move(script)), At(at), Progress(progress), Meanwhile(std::move(meanwhile)) {}
  TDeliveryOutcome Deliver(const TNotificationFields& fields, const TClockText& clock) override {
    // Runs before the first delivery is carried out, so the new entry joins the queue while the
    // current one is in flight. The second test matters because calling an empty std::function
    // throws.
    if (++Count == 1 && Meanwhile) Meanwhile();
    // Taken before the inner delivery, while its result is still unknown; taken afterwards, it
    // would miss the doubt that these tests are about. The run itself is not interrupted and goes
    // on to its normal end.
    if (Count == At) Ended = SessionEndOutcome(Progress);
    return Inner.Deliver(fields, clock);
  }
  // Stays empty when the run makes fewer than `At` deliveries, so a test must check it before
  // reading it.
  std::optional<TDeliveryOutcome> Ended;

 private:
  ScriptedSender Inner;
  int At;
  int Count = 0;
  const TRunProgress& Progress;
  std::function<void()> Meanwhile;
};

TEST(RunSend, TheSessionsEndSaysWhatIsTrueAtThatMoment) {
  // `At` picks the delivery during which the session ends. With a waiting A, delivery 1 is A and
  // Now has not had its turn; with an empty queue, delivery 1 is Now itself.
  struct TCase {
    const char* Name;
    bool WithOutbox;
    bool FlushOnly;
    std::vector<std::string> Waiting;
    std::string AddError;
    std::string CountError;
    bool AnotherRunAdds;  // an entry arrives during the first delivery
    std::deque<browser::THttpResult> Network;
    int At;
    TExitStatus Status;
    std::string Fragment;
    bool Kept;  // the words say it is in the outbox
  };
  const std::string cannot_write = "cannot write /o/tmp/x.txt: No space left on device";
  // The status follows what is certain about Now. Kept in the outbox gives Queued, even if it may
  // have gone out. Not kept and in flight gives TimedOut, as nobody can tell. Not kept and still
  // behind A gives OutboxFailed, as it was surely not sent. In the last two cases Now is settled
  // in delivery 1 and the entry "Later" is in flight in delivery 2, so the words report Now's own
  // result, Done or Refused.
  const TCase cases[] = {
      {"no outbox",
       false,
       false,
       {},
       "",
       "",
       false,
       {},
       1,
       TExitStatus::TimedOut,
       "not confirmed: the session ended (shutdown or log-off) while the notification was being "
       "sent; it may or may not have gone out",
       false},
      {"written ahead, in flight",
       true,
       false,
       {},
       "",
       "",
       false,
       {},
       1,
       TExitStatus::Queued,
       "; it is kept in the outbox /o for the next run (it may have gone out already)",
       true},
      {"written ahead, an older one in flight",
       true,
       false,
       {"A"},
       "",
       "",
       false,
       {},
       1,
       TExitStatus::Queued,
       "it is kept in the outbox /o",
       true},
      {"not written ahead, in flight",
       true,
       false,
       {},
       cannot_write,
       "",
       false,
       {},
       1,
       TExitStatus::TimedOut,
       "it may or may not have gone out; and it could not be kept in the outbox /o: " +
           cannot_write,
       false},
      {"not written ahead, an older one in flight",
       true,
       false,
       {"A"},
       cannot_write,
       "",
       false,
       {},
       1,
       TExitStatus::OutboxFailed,
       "not sent: the session ended (shutdown or log-off) before this notification's turn came; "
       "and it could not be kept in the outbox /o: " +
           cannot_write,
       false},
      {"an outbox that cannot be read",
       true,
       false,
       {},
       "",
       "Input/output error",
       false,
       {},
       1,
       TExitStatus::TimedOut,
       "; and it could not be kept: the outbox /o cannot be used: Input/output error",
       false},
      {"a flush",
       true,
       true,
       {"A"},
       "",
       "",
       false,
       {},
       1,
       TExitStatus::Queued,
       "it is kept in the outbox /o",
       true},
      {"delivered, another run's entry in flight",
       true,
       false,
       {},
       "",
       "",
       true,
       {},
       2,
       TExitStatus::Done,
       "",
       false},
      {"refused, another run's entry in flight",
       true,
       false,
       {},
       "",
       "",
       true,
       {Answer(400)},
       2,
       TExitStatus::Refused,
       "HTTP 400); kept aside in /o/failed",
       false},
  };
  for (const TCase& c : cases) {
    MemoryOutbox outbox;
    std::string ignored;
    for (const std::string& headline : c.Waiting) {
      outbox.Add(Fields(headline), TClockText{"17/12/2026", "09:00:00"}, ignored, ignored);
    }
    // Set after the older entries are queued. Done earlier, AddError would turn A away as well,
    // and the case with an older entry in flight would have none.
    outbox.AddError = c.AddError;
    outbox.CountError = c.CountError;
    TRunProgress progress;
    SessionEndingSender sender(c.Network, c.At, progress, [&] {
      if (!c.AnotherRunAdds) return;
      std::string id;
      outbox.Add(Fields("Later"), Clock(), id, ignored);
    });
    TSendRunInput input;
    input.Fields = Fields("Now", c.FlushOnly ? "" : "11987654321");
    input.FlushOnly = c.FlushOnly;
    input.OutboxName = c.WithOutbox ? "/o" : "";
    // The returned report is ignored on purpose: what is tested is the outcome captured in the
    // middle of the run, not the one it reaches at its end.
    RunSend(input, sender, c.WithOutbox ? &outbox : nullptr, Clock, &progress);
    // An assertion that ends the test, because the lines below read the optional and must not do
    // so while it is empty.
    ASSERT_TRUE(sender.Ended) << c.Name << ": the session did not end in a delivery";
    EXPECT_EQ(sender.Ended->Status, c.Status) << c.Name << ": " << sender.Ended->Message;
    EXPECT_NE(sender.Ended->Message.find(c.Fragment), std::string::npos)
        << c.Name << ": " << sender.Ended->Message;
    // Looks for "is kept" rather than "kept", since the other messages say "could not be kept" or
    // "kept aside in /o/failed". Neither contains the shorter phrase, so only a real promise that
    // the outbox holds the notification counts.
    EXPECT_EQ(sender.Ended->Message.find("is kept") != std::string::npos, c.Kept)
        << c.Name << ": " << sender.Ended->Message;
  }
}

}  // namespace
}  // namespace trelvo
