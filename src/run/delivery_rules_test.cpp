#include "run/delivery_rules.h"

#include <gtest/gtest.h>

#include "browser/fake_http_client.h"
#include "browser/retry_rules.h"

namespace trelvo {
namespace {

using TKind = browser::THttpResult::TKind;

using browser::FinishedLoad;

// Every kind of result against both rules: retried at once (the gateway cannot have acted), and
// kept for later (the failure may pass by itself).
TEST(DeliveryRules, Table) {
  struct Case {
    const char* name;
    browser::TLoadOutcome load;
    bool retryable;
    bool may_pass;
  } cases[] = {
      {"delivered", FinishedLoad(TKind::Answered, 200, true), false, false},
      {"busy_429", FinishedLoad(TKind::Answered, 429, true), true, true},
      {"busy_503", FinishedLoad(TKind::Answered, 503, true), true, true},
      {"server_error_500", FinishedLoad(TKind::Answered, 500, true), false, false},
      {"bad_gateway_502", FinishedLoad(TKind::Answered, 502, true), false, false},
      {"refused_401", FinishedLoad(TKind::Answered, 401, true), false, false},
      {"refused_404", FinishedLoad(TKind::Answered, 404, true), false, false},
      {"not_connected", FinishedLoad(TKind::NotConnected, 0, false), true, true},
      {"reset_after_request_written", FinishedLoad(TKind::NotConnected, 0, true), false, true},
      {"untrusted_certificate", FinishedLoad(TKind::TlsFailed, 0, false), false, false},
      {"no_answer_in_time", FinishedLoad(TKind::TimedOut, 0, true), false, true},
      {"connect_timed_out", FinishedLoad(TKind::TimedOut, 0, false), false, true},
      {"connection_lost_after_request", FinishedLoad(TKind::ConnectionLost, 0, true), false, false},
      {"bad_redirect", FinishedLoad(TKind::BadRedirect, 0, true), false, false},
      {"other_failure", FinishedLoad(TKind::Failed, 0, false), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(browser::IsRetryable(c.load.Result), c.retryable) << c.name;
    EXPECT_EQ(MayPass(c.load), c.may_pass) << c.name;
  }

  browser::TLoadOutcome abandoned;  // loaded, no answer before the wait ended
  abandoned.Loaded = true;
  EXPECT_TRUE(MayPass(abandoned));
  EXPECT_FALSE(MayPass(browser::TLoadOutcome{}));  // never handed to a browser
}

}  // namespace
}  // namespace trelvo
