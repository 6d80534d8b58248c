/*
 * Checks which answer DecideChaos picks for given options, a draw and a send number. The draw is
 * passed in as a plain number, so each outcome is fixed and no server, clock or random source
 * takes part. One table covers status, storage and reason together; two further tests cover the
 * bound on the number of sends and the answers that are cut short.
 */
#include "gateway/chaos.h"

#include <gtest/gtest.h>

namespace trelvo::gateway {
namespace {

TEST(ChaosTest, DecidesStatusAndStorage) {
  // Options gives FailRate, DelayMs and Status by position, so moving those fields in
  // TChaosOptions would change what the rows mean; Cut and Sends keep their defaults. Several rows
  // sit on an edge: against a rate of 0.25 a draw of 0.2 hits and 0.25 misses, and statuses 199
  // and 300 lie just outside the 2xx range that stores.
  struct TCase {
    const char* Name;
    TChaosOptions Options;
    double Draw;
    int Status;
    bool Store;
  } cases[] = {
      {.Name = "off", .Options = {}, .Draw = 0.0, .Status = 200, .Store = true},
      {.Name = "fail-rate hit",
       .Options = {0.25, 0, 0},
       .Draw = 0.2,
       .Status = 503,
       .Store = false},
      {.Name = "fail-rate missed",
       .Options = {0.25, 0, 0},
       .Draw = 0.25,
       .Status = 200,
       .Store = true},
      {.Name = "fail-rate 1 always fails",
       .Options = {1.0, 0, 0},
       .Draw = 0.999,
       .Status = 503,
       .Store = false},
      {.Name = "fail-rate 0 never fails",
       .Options = {0.0, 0, 0},
       .Draw = 0.0,
       .Status = 200,
       .Store = true},
      {.Name = "status 500 stores nothing",
       .Options = {0, 0, 500},
       .Draw = 0.5,
       .Status = 500,
       .Store = false},
      {.Name = "status 429 stores nothing",
       .Options = {0, 0, 429},
       .Draw = 0.5,
       .Status = 429,
       .Store = false},
      {.Name = "status 202 stores",
       .Options = {0, 0, 202},
       .Draw = 0.5,
       .Status = 202,
       .Store = true},
      {.Name = "status 199 stores nothing",
       .Options = {0, 0, 199},
       .Draw = 0.5,
       .Status = 199,
       .Store = false},
      {.Name = "status 300 stores nothing",
       .Options = {0, 0, 300},
       .Draw = 0.5,
       .Status = 300,
       .Store = false},
      {.Name = "fail-rate wins over status",
       .Options = {0.5, 0, 202},
       .Draw = 0.1,
       .Status = 503,
       .Store = false},
      {.Name = "status when fail-rate misses",
       .Options = {0.5, 0, 500},
       .Draw = 0.9,
       .Status = 500,
       .Store = false},
  };
  for (const TCase& c : cases) {
    const TChaosDecision decision = DecideChaos(c.Options, c.Draw);
    EXPECT_EQ(decision.Status, c.Status) << c.Name;
    EXPECT_EQ(decision.Store, c.Store) << c.Name;
    // A reason is expected exactly when nothing is stored, so Store serves as the expected value
    // here too.
    EXPECT_EQ(decision.Reason.empty(), c.Store) << c.Name;
  }
}

// A gateway that fails for a while: the first sends get the chaos, every later one a plain 200.
TEST(ChaosTest, AppliesToTheFirstSendsOnlyWhenSoBounded) {
  TChaosOptions options;
  options.Status = 500;
  options.DelayMs = 300;
  options.Sends = 2;
  // Sends count from 1: with Sends at 2, numbers 1 and 2 get the 500 and the 300 ms hold, 3 and 4
  // get neither.
  for (int64_t send = 1; send <= 4; ++send) {
    const TChaosDecision decision = DecideChaos(options, 0.5, send);
    EXPECT_EQ(decision.Status, send <= 2 ? 500 : 200) << send;
    EXPECT_EQ(decision.Store, send > 2) << send;
    EXPECT_EQ(decision.HoldMs, send <= 2 ? 300 : 0) << send;
  }
  options.Sends = 0;
  EXPECT_EQ(DecideChaos(options, 0.5, 1000000).Status, 500) << "0: every send";
}

TEST(ChaosTest, CutsTheAnswer) {
  TChaosOptions options;
  options.Cut = TChaosCut::AfterStatusLine;
  TChaosDecision decision = DecideChaos(options, 0.5);
  EXPECT_EQ(decision.Raw, "HTTP/1.1 200 OK\r\n");
  EXPECT_TRUE(decision.Store) << "it went out: only the answer broke";
  options.Cut = TChaosCut::InsideHeaders;
  decision = DecideChaos(options, 0.5);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(decision.Raw.rfind("HTTP/1.1 503 ", 0), 0u);
  EXPECT_EQ(decision.Raw.find("\r\n\r\n"), std::string::npos) << "the headers never end";
  EXPECT_FALSE(decision.Store);
}

}  // namespace
}  // namespace trelvo::gateway
