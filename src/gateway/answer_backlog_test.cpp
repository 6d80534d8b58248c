#include "gateway/answer_backlog.h"

#include <gtest/gtest.h>

#include <string>

namespace trelvo::gateway {
namespace {

using std::chrono::seconds;
using TClock = TAnswerBacklog::TClock;
using TClosed = std::vector<TAnswerBacklog::TConnection>;

constexpr size_t kCeiling = 100;
constexpr TAnswerBacklog::TConnection kProbe = 999;

/// One step: a connection holds bytes (or, with Release set, lets go), what that closes, and
/// how many bytes are held after it.
struct TStep {
  const char* Name = "";
  TAnswerBacklog::TConnection Connection = 0;
  size_t Bytes = 0;
  int Since = 0;  ///< seconds after the start
  bool Release = false;
  TClosed Closed = {};
  size_t Held = 0;
};

void Apply(TAnswerBacklog& backlog, const TStep& step) {
  if (step.Release) {
    backlog.Release(step.Connection);
    return;
  }
  EXPECT_EQ(backlog.Hold(step.Connection, step.Bytes, TClock::time_point{} + seconds(step.Since)),
            step.Closed)
      << step.Name;
}

/// Holds exactly `held` bytes: room is left for the rest of the ceiling and not a byte more. The
/// second probe closes others, so it runs on a backlog about to be thrown away.
void ExpectHolds(TAnswerBacklog& backlog, size_t held, const std::string& name) {
  const TClock::time_point later = TClock::time_point{} + seconds(1000);
  if (held <= kCeiling) {
    EXPECT_EQ(backlog.Hold(kProbe, kCeiling - held, later), TClosed{}) << name;
  }
  EXPECT_NE(backlog.Hold(kProbe, kCeiling - held + 1, later), TClosed{}) << name;
}

/// Runs the steps; after each, a fresh backlog given the same steps holds what the step says.
void RunSteps(const std::vector<TStep>& steps) {
  TAnswerBacklog backlog(kCeiling);
  for (size_t i = 0; i < steps.size(); ++i) {
    Apply(backlog, steps[i]);
    TAnswerBacklog replay(kCeiling);
    for (size_t j = 0; j <= i; ++j) Apply(replay, steps[j]);
    ExpectHolds(replay, steps[i].Held, steps[i].Name);
  }
}

TEST(AnswerBacklog, PastTheCeilingTheLongestWaitingReadersGiveWay) {
  RunSteps({
      {.Name = "first", .Connection = 1, .Bytes = 40, .Since = 3, .Held = 40},
      {.Name = "second", .Connection = 2, .Bytes = 40, .Since = 1, .Held = 80},
      {.Name = "at the ceiling is within it",
       .Connection = 3,
       .Bytes = 20,
       .Since = 2,
       .Held = 100},
      // 30 more: the one waiting since 1 s goes first, and that is enough.
      {.Name = "one gives way",
       .Connection = 4,
       .Bytes = 30,
       .Since = 4,
       .Closed = {2},
       .Held = 90},
      // 70 more: 2 s (20) then 3 s (40) go; the newcomer itself never does.
      {.Name = "two give way",
       .Connection = 5,
       .Bytes = 70,
       .Since = 5,
       .Closed = {3, 1},
       .Held = 100},
  });
}

TEST(AnswerBacklog, AConnectionHoldsOneAnswerAtATimeUntilReleased) {
  RunSteps({
      {.Name = "an answer", .Connection = 1, .Bytes = 60, .Since = 0, .Held = 60},
      {.Name = "its next piece, in place of the last",
       .Connection = 1,
       .Bytes = 30,
       .Since = 1,
       .Held = 30},
      {.Name = "another connection", .Connection = 2, .Bytes = 70, .Since = 2, .Held = 100},
      {.Name = "released", .Connection = 1, .Release = true, .Held = 70},
      {.Name = "released twice", .Connection = 1, .Release = true, .Held = 70},
      {.Name = "never held", .Connection = 9, .Release = true, .Held = 70},
      // Alone over the ceiling: nobody else to close, and the answer is still counted.
      {.Name = "alone over the ceiling", .Connection = 2, .Bytes = 500, .Since = 3, .Held = 500},
  });
}

}  // namespace
}  // namespace trelvo::gateway
