/*
 * Exercises RunSend against a scripted network and an in-memory outbox, so that order, queueing
 * and reporting can be checked without a gateway. Each table row fills the outbox, makes one run,
 * then compares what the sender was asked, what is still queued and what the report says. Scripted
 * results pass through JudgeLoad, so whether a failure may pass is decided by the program's rules
 * and not by the fake. Queued entries and this run's notification carry different times, which
 * lets a recorded string show whose clock was used. Two further tests cover the outbox warning and
 * the reading of the clock.
 */
#include "send_run.h"

#include <gtest/gtest.h>

#include <deque>

#include "delivery_rules.h"

namespace trelvo {
namespace {

using TKind = browser::THttpResult::TKind;

// A reply with the given HTTP status. The rows use 200 for a delivery, 503 for a failure that may
// pass, and 400 and 401 for failures that will not.
browser::THttpResult Answer(long status) {
  browser::THttpResult result;
  result.Kind = TKind::Answered;
  result.Status = status;
  result.RequestSent = true;
  return result;
}

// No connection was made. The rows expect this to be a failure that may pass, so with an outbox
// the notification is queued.
browser::THttpResult Down() {
  browser::THttpResult result;
  result.Kind = TKind::NotConnected;
  return result;
}

// Ends in the same NotReachable status as Down(), yet is not queued: the pair shows that RunSend
// decides by MayPass and not by the status.
browser::THttpResult Untrusted() {
  browser::THttpResult result;
  result.Kind = TKind::TlsFailed;
  return result;
}

// A sender over a scripted network: each delivery takes the next result (200 when the script
// is used up) and is judged by the real rules; it remembers the order of what it was asked.
class ScriptedSender final : public TRequestSender {
 public:
  // Takes the script by value: the table row is const and gets copied, so using up results here
  // leaves the row unchanged.
  explicit ScriptedSender(std::deque<browser::THttpResult> script) : Script(std::move(script)) {}
  TDeliveryOutcome Deliver(const TNotificationFields& fields, const TClockText& clock) override {
    // Recorded before the result is judged, so failed deliveries appear in Seen as well. The time
    // comes from the clock passed in, giving "A@09:00:00" for a queued entry and "Now@10:00:00"
    // for this run's own.
    Seen.push_back(fields.Headline1 + "@" + clock.Time);
    browser::TLoadOutcome load;
    // Both flags are the same for each delivery, so the scripted result is the one thing that
    // varies between them.
    load.Loaded = true;
    load.Finished = true;
    // With {Answer(200), Answer(503)} the first delivery gets 200 and the second 503; a third
    // would find the script empty and get 200 again. The front is copied before it is popped.
    load.Result = Script.empty() ? Answer(200) : Script.front();
    if (!Script.empty()) Script.pop_front();
    return JudgeLoad(load, TGatewaySettings{"https://h.test", "ab12cd3", "XYZ12345ABC"});
  }
  std::vector<std::string> Seen;

 private:
  std::deque<browser::THttpResult> Script;
};

// An outbox in memory that keeps to the contract: oldest first, an entry removed only when it
// was delivered, a flush stopping at the first failure.
class MemoryOutbox final : public TOutbox {
 public:
  // Always succeeds and leaves the error text alone, so whatever RunSend decides to keep ends in
  // the Queued outcome.
  bool Add(const TNotificationFields& fields, const TClockText& clock, std::string&) override {
    // Appending at the back is what makes the front the oldest entry. Ids start at 1 and are not
    // reused after an entry is removed.
    Entries.push_back({++LastId, fields, clock});
    return true;
  }
  TFlushReport Flush(const std::function<bool(const TQueuedNotification&)>& deliver,
                     std::string&) override {
    TFlushReport report;
    while (!Entries.empty()) {
      // The entry stays in the deque during the call: the callback holds a reference to it, and a
      // failure must leave it at the front for the next flush.
      if (!deliver(Entries.front())) {
        // Set here only by a failed delivery, so RunSend finds a failed outcome from the sender
        // and reports that, not an error of the outbox itself.
        report.Stopped = true;
        break;
      }
      Entries.pop_front();
      ++report.Delivered;
    }
    // Counted after the loop, so the entry that failed is included: with A delivered and B
    // refused, Delivered is 1 and Waiting is 1.
    report.Waiting = Count();
    return report;
  }
  int Count() override { return static_cast<int>(Entries.size()); }
  std::deque<TQueuedNotification> Entries;
  long long LastId = 0;
};

// Only the headline and the phone matter to these tests; the rest is filler. An empty phone tells
// RunSend that this run has no notification of its own.
TNotificationFields Fields(const std::string& headline, const std::string& phone = "11987654321") {
  return TNotificationFields{headline, "H2", "ERP", "Noturno", "OK", phone};
}

// Stamp for this run's notification. It must differ from the 09:00:00 given to entries already
// queued, or the checks on Seen could not tell the two apart.
TClockText Clock() { return TClockText{"18/12/2026", "10:00:00"}; }

// One row: the state before the run, the scripted network, and what the run must send, leave
// queued and report.
struct RunCase {
  const char* name;
  bool flush_only;
  bool with_outbox;
  std::vector<std::string> waiting;  // headlines already queued, stamped 09:00:00
  std::string phone;                 // this run's; empty: none
  // Results in the order of the deliveries, those of the flush first. Empty means that each
  // delivery is answered with 200.
  std::deque<browser::THttpResult> network;
  TExitStatus status;
  std::vector<std::string> sent;  // in order, headline@time
  std::vector<std::string> left;  // headlines still queued afterwards
  // Compared in full, so an ordinary run must give exactly an empty string even when it flushed
  // entries.
  const char* summary;
  // Looked up inside the outcome's message. An empty fragment is found in any string, so such rows
  // do not check the message.
  const char* message_fragment;
};

class RunSendTest : public testing::TestWithParam<RunCase> {};

// Makes a single run per row. The outbox object exists even when the row has none; RunSend is then
// handed a null pointer, and the object stays empty.
TEST_P(RunSendTest, DeliversQueuesAndReports) {
  const RunCase& c = GetParam();
  MemoryOutbox outbox;
  std::string ignored;
  for (const std::string& headline : c.waiting) {
    outbox.Add(Fields(headline), TClockText{"17/12/2026", "09:00:00"}, ignored);
  }
  ScriptedSender sender(c.network);
  TSendRunInput input;
  // The headline is always "Now"; a row without a notification of its own differs only in its
  // empty phone.
  input.Fields = Fields("Now", c.phone);
  input.FlushOnly = c.flush_only;
  input.OutboxName = c.with_outbox ? "/var/spool/trelvo" : "";

  const TSendRunReport report = RunSend(input, sender, c.with_outbox ? &outbox : nullptr, Clock);

  EXPECT_EQ(report.Outcome.Status, c.status) << report.Outcome.Message;
  EXPECT_EQ(sender.Seen, c.sent);
  // Keeps the queue's order, so the comparison also proves that a newly kept notification lands
  // behind the older ones, as in {"A", "Now"}.
  std::vector<std::string> left;
  for (const TQueuedNotification& entry : outbox.Entries) left.push_back(entry.Fields.Headline1);
  EXPECT_EQ(left, c.left);
  EXPECT_EQ(report.Summary, c.summary);
  EXPECT_NE(report.Outcome.Message.find(c.message_fragment), std::string::npos)
      << report.Outcome.Message;
  // Sent covers deliveries made by the flush too: it is true when A was tried and this run's
  // notification was queued untried.
  EXPECT_EQ(report.Sent, !c.sent.empty());
}

// Two rows differ only in the reply to A. With Down() the flush stops for a reason that may pass,
// so "Now" is queued without being tried and the outbox holds A and Now. With Answer(401) the
// reason will not pass, so "Now" is still tried, takes the default 200 and ends in Done, while A
// stays queued. In flush-only rows the summary is filled even when the flush stops early.
INSTANTIATE_TEST_SUITE_P(Branches, RunSendTest,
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
                                                 "outbox: nothing waiting\n",
                                                 ""},
                                         RunCase{
                                             "flush_only_delivers_oldest_first_with_their_own_time",
                                             true,
                                             true,
                                             {"A", "B"},
                                             "",
                                             {},
                                             TExitStatus::Done,
                                             {"A@09:00:00", "B@09:00:00"},
                                             {},
                                             "outbox: 2 delivered, 0 waiting\n",
                                             ""},
                                         RunCase{"flush_only_stops_at_the_first_failure",
                                                 true,
                                                 true,
                                                 {"A", "B"},
                                                 "",
                                                 {Answer(200), Answer(503)},
                                                 TExitStatus::Refused,
                                                 {"A@09:00:00", "B@09:00:00"},
                                                 {"B"},
                                                 "outbox: 1 delivered, 1 waiting\n",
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
                                         RunCase{"flush_stopped_for_good_this_run_still_tried",
                                                 false,
                                                 true,
                                                 {"A"},
                                                 "11987654321",
                                                 {Answer(401)},
                                                 TExitStatus::Done,
                                                 {"A@09:00:00", "Now@10:00:00"},
                                                 {"A"},
                                                 "",
                                                 ""},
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
                                         RunCase{"failure_that_will_not_pass_not_queued",
                                                 false,
                                                 true,
                                                 {},
                                                 "11987654321",
                                                 {Untrusted()},
                                                 TExitStatus::NotReachable,
                                                 {"Now@10:00:00"},
                                                 {},
                                                 "",
                                                 "TLS connection"},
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
                                                 "HTTP 400"}),
                         [](const testing::TestParamInfo<RunCase>& p) { return p.param.name; });

// A null outbox together with an error text is how the caller reports one that could not be
// opened. The error becomes a warning and does not change the outcome, which stays Done because
// the empty script answers 200.
TEST(RunSend, AnOutboxThatCouldNotBeOpenedIsAWarningAndTheNotificationStillGoes) {
  ScriptedSender sender({});
  TSendRunInput input;
  input.Fields = Fields("Now");
  input.OutboxName = "/var/spool/trelvo";
  input.OutboxError = "cannot create /var/spool/trelvo: Permission denied";
  const TSendRunReport report = RunSend(input, sender, nullptr, Clock);
  EXPECT_EQ(report.Outcome.Status, TExitStatus::Done);
  // Asserted, because the next check indexes the first warning.
  ASSERT_EQ(report.Warnings.size(), 1u);
  EXPECT_EQ(report.Warnings[0],
            "outbox not used: cannot create /var/spool/trelvo: Permission denied");
  EXPECT_EQ(sender.Seen.size(), 1u);
}

// Uses one counter across two runs. The flush run has no phone and an empty outbox, so RunSend
// returns before it reaches the clock and the count stays 0. The second run has a notification to
// stamp and brings the count to 1.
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
  // The outbox is still empty here, so the single reading belongs to this run's notification.
  RunSend(input, sender, &outbox, [&] {
    ++readings;
    return Clock();
  });
  EXPECT_EQ(readings, 1);
}

}  // namespace
}  // namespace trelvo
