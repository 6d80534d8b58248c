/*
 * Runs SettleRunEnd over a table of outcomes, with and without lost output, and compares the
 * status, message and reason of each end.
 */
#include "run/run_end.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(SettleRunEnd, LostOutputTurnsOnlyASuccessIntoStatusOne) {
  struct TCase {
    const char* Name;
    TDeliveryOutcome Outcome;
    bool Arrived;
    const char* Summary;
    TRunEnd Expected;
  };
  const std::string lost =
      "standard output could not be written (a full device, or a closed pipe or file)";
  // An empty outcome `{}` stands for success with no message. The summaries end in a line break
  // that the expected reasons lack, because it is stripped before the text becomes part of a
  // record.
  const TCase cases[] = {
      {"delivered", {}, true, "", {TExitStatus::Done, "", "the gateway took the notification"}},
      {"flushed",
       {},
       true,
       "outbox: 2 delivered, 0 waiting, 0 failed\n",
       {TExitStatus::Done, "", "outbox: 2 delivered, 0 waiting, 0 failed"}},
      {"flushed, its summary lost",
       {},
       false,
       "outbox: 2 delivered, 0 waiting, 0 failed\n",
       {TExitStatus::OutputFailed, lost, lost + "; outbox: 2 delivered, 0 waiting, 0 failed"}},
      {"help lost", {}, false, "", {TExitStatus::OutputFailed, lost, lost}},
      {"a failure stays itself",
       {TExitStatus::Busy, "outbox flush stopped: busy", TFaultScope::Shared},
       false,
       "outbox: 0 delivered, 1 waiting, 0 failed\n",
       {TExitStatus::Busy, "outbox flush stopped: busy", "outbox flush stopped: busy"}},
  };
  // The last case has both a failure and lost output: status and message stay Busy's, and the
  // reason is that message alone, without the summary.
  for (const TCase& c : cases) {
    const TRunEnd end = SettleRunEnd(c.Outcome, c.Arrived, c.Summary);
    EXPECT_EQ(end.Status, c.Expected.Status) << c.Name;
    EXPECT_EQ(end.Message, c.Expected.Message) << c.Name;
    EXPECT_EQ(end.Reason, c.Expected.Reason) << c.Name;
  }
}

}  // namespace
}  // namespace trelvo
