#include "gateway/answer_backlog.h"

#include <gtest/gtest.h>

namespace trelvo::gateway {
namespace {

using std::chrono::seconds;
using TClock = TAnswerBacklog::TClock;
using TClosed = std::vector<TAnswerBacklog::TConnection>;

TEST(AnswerBacklog, PastTheCeilingTheLongestWaitingReadersGiveWay) {
  TAnswerBacklog backlog(100);
  const TClock::time_point t{};
  EXPECT_EQ(backlog.Hold(1, 40, t + seconds(3)), TClosed{});
  EXPECT_EQ(backlog.Hold(2, 40, t + seconds(1)), TClosed{});
  EXPECT_EQ(backlog.Hold(3, 20, t + seconds(2)), TClosed{});
  EXPECT_EQ(backlog.Total(), 100u) << "at the ceiling is within it";
  // 30 more: the one waiting since t+1 goes first, and that is enough.
  EXPECT_EQ(backlog.Hold(4, 30, t + seconds(4)), TClosed{2});
  EXPECT_EQ(backlog.Total(), 90u);
  // 70 more: t+2 (20) then t+3 (40) go; the newcomer itself never does.
  EXPECT_EQ(backlog.Hold(5, 70, t + seconds(5)), (TClosed{3, 1}));
  EXPECT_EQ(backlog.Total(), 100u);
}

TEST(AnswerBacklog, AConnectionHoldsOneAnswerAtATimeUntilReleased) {
  TAnswerBacklog backlog(100);
  const TClock::time_point t{};
  backlog.Hold(1, 60, t);
  backlog.Hold(1, 30, t + seconds(1));  // its next piece, in place of the last
  EXPECT_EQ(backlog.Total(), 30u);
  EXPECT_EQ(backlog.Hold(2, 70, t + seconds(2)), TClosed{});
  backlog.Release(1);
  backlog.Release(1);
  backlog.Release(9);
  EXPECT_EQ(backlog.Total(), 70u);
  // Alone over the ceiling: nobody else to close, and the answer is still counted.
  EXPECT_EQ(backlog.Hold(2, 500, t + seconds(3)), TClosed{});
  EXPECT_EQ(backlog.Total(), 500u);
}

}  // namespace
}  // namespace trelvo::gateway
