/*
 * Checks how a delivery outcome, the fate of standard output and the summary text combine into a
 * run's status, message and reason. Each row of one table feeds SettleRunEnd and is compared field
 * by field. Lost output replaces a success, while a failure passes through unchanged.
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
  // Spelled out here so that the wording itself is pinned; a lost output shows it as the message
  // and at the start of the reason.
  const std::string lost =
      "standard output could not be written (a full device, or a closed pipe or file)";
  // The summaries end in a newline that the expected reasons lack, since a reason goes into a
  // one-line record. With the failing outcome neither the summary nor the lost output leaves a
  // trace in the reason.
  const TCase cases[] = {
      {.Name = "delivered",
       .Outcome = {},
       .Arrived = true,
       .Summary = "",
       .Expected = {TExitStatus::Done, "", "the gateway took the notification"}},
      {.Name = "flushed",
       .Outcome = {},
       .Arrived = true,
       .Summary = "outbox: 2 delivered, 0 waiting, 0 failed\n",
       .Expected = {TExitStatus::Done, "", "outbox: 2 delivered, 0 waiting, 0 failed"}},
      {.Name = "flushed, its summary lost",
       .Outcome = {},
       .Arrived = false,
       .Summary = "outbox: 2 delivered, 0 waiting, 0 failed\n",
       .Expected = {TExitStatus::OutputFailed, lost,
                    lost + "; outbox: 2 delivered, 0 waiting, 0 failed"}},
      {.Name = "help lost",
       .Outcome = {},
       .Arrived = false,
       .Summary = "",
       .Expected = {TExitStatus::OutputFailed, lost, lost}},
      {.Name = "a failure stays itself",
       .Outcome = {TExitStatus::Busy, "outbox flush stopped: busy", TFaultScope::Shared},
       .Arrived = false,
       .Summary = "outbox: 0 delivered, 1 waiting, 0 failed\n",
       .Expected = {TExitStatus::Busy, "outbox flush stopped: busy", "outbox flush stopped: busy"}},
  };
  for (const TCase& c : cases) {
    // NothingToSend is not compared, so these rows say nothing about it.
    const TRunEnd end = SettleRunEnd(c.Outcome, c.Arrived, c.Summary);
    EXPECT_EQ(end.Status, c.Expected.Status) << c.Name;
    EXPECT_EQ(end.Message, c.Expected.Message) << c.Name;
    EXPECT_EQ(end.Reason, c.Expected.Reason) << c.Name;
  }
}

}  // namespace
}  // namespace trelvo
