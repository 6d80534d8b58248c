#include "gateway/chaos.h"

#include <gtest/gtest.h>

namespace trelvo::gateway {
namespace {

TEST(ChaosTest, DecidesStatusAndStorage) {
  struct TCase {
    const char* Name;
    TChaosOptions Options;
    double Draw;
    int Status;
    bool Store;
  } cases[] = {
      {"off", {}, 0.0, 200, true},
      {"fail-rate hit", {0.25, 0, 0}, 0.2, 503, false},
      {"fail-rate missed", {0.25, 0, 0}, 0.25, 200, true},
      {"fail-rate 1 always fails", {1.0, 0, 0}, 0.999, 503, false},
      {"fail-rate 0 never fails", {0.0, 0, 0}, 0.0, 200, true},
      {"status 500 stores nothing", {0, 0, 500}, 0.5, 500, false},
      {"status 429 stores nothing", {0, 0, 429}, 0.5, 429, false},
      {"status 202 stores", {0, 0, 202}, 0.5, 202, true},
      {"status 199 stores nothing", {0, 0, 199}, 0.5, 199, false},
      {"status 300 stores nothing", {0, 0, 300}, 0.5, 300, false},
      {"fail-rate wins over status", {0.5, 0, 202}, 0.1, 503, false},
      {"status when fail-rate misses", {0.5, 0, 500}, 0.9, 500, false},
  };
  for (const TCase& c : cases) {
    const TChaosDecision decision = DecideChaos(c.Options, c.Draw);
    EXPECT_EQ(decision.Status, c.Status) << c.Name;
    EXPECT_EQ(decision.Store, c.Store) << c.Name;
    EXPECT_EQ(decision.Reason.empty(), c.Store) << c.Name;
  }
}

}  // namespace
}  // namespace trelvo::gateway
