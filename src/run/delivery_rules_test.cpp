#include "run/delivery_rules.h"

#include <gtest/gtest.h>

#include "browser/fake_http_client.h"

namespace trelvo {
namespace {

using TKind = browser::THttpResult::TKind;
using TScope = TFaultScope;

using browser::FinishedLoad;

// Every kind of result against the rules: retried at once (the gateway cannot have acted), whom
// the fault concerns (all entries wait, one may have arrived, one is refused), and whether it
// waits for the settings to be fixed rather than for time to pass.
TEST(DeliveryRules, EachResultIsRetriedKeptOrSetAsideByWhomItConcerns) {
  struct Case {
    const char* name;
    browser::TLoadOutcome load;
    bool retryable;
    TScope scope;
    bool settings_fix;
  } cases[] = {
      {"delivered", FinishedLoad(TKind::Answered, 200, true), false, TScope::None, false},
      {"busy_429", FinishedLoad(TKind::Answered, 429, true), true, TScope::Shared, false},
      {"busy_503", FinishedLoad(TKind::Answered, 503, true), true, TScope::Shared, false},
      {"server_error_500", FinishedLoad(TKind::Answered, 500, true), false, TScope::Shared, false},
      {"bad_gateway_502", FinishedLoad(TKind::Answered, 502, true), false, TScope::Shared, false},
      {"request_timeout_408", FinishedLoad(TKind::Answered, 408, true), false, TScope::Shared,
       false},
      {"refused_401", FinishedLoad(TKind::Answered, 401, true), false, TScope::Shared, true},
      {"forbidden_403", FinishedLoad(TKind::Answered, 403, true), false, TScope::Shared, true},
      {"not_found_404", FinishedLoad(TKind::Answered, 404, true), false, TScope::Shared, true},
      {"method_405", FinishedLoad(TKind::Answered, 405, true), false, TScope::Shared, true},
      {"gone_410", FinishedLoad(TKind::Answered, 410, true), false, TScope::Shared, true},
      {"bad_request_400", FinishedLoad(TKind::Answered, 400, true), false, TScope::Content, false},
      {"too_large_413", FinishedLoad(TKind::Answered, 413, true), false, TScope::Content, false},
      {"uri_too_long_414", FinishedLoad(TKind::Answered, 414, true), false, TScope::Content, false},
      {"unprocessable_422", FinishedLoad(TKind::Answered, 422, true), false, TScope::Content,
       false},
      {"headers_too_large_431", FinishedLoad(TKind::Answered, 431, true), false, TScope::Content,
       false},
      {"not_connected", FinishedLoad(TKind::NotConnected, 0, false), true, TScope::Shared, false},
      {"reset_after_request_written", FinishedLoad(TKind::NotConnected, 0, true), false,
       TScope::Shared, false},
      {"untrusted_certificate", FinishedLoad(TKind::TlsFailed, 0, false), false, TScope::Shared,
       true},
      {"no_answer_in_time", FinishedLoad(TKind::TimedOut, 0, true), false, TScope::Unconfirmed,
       false},
      {"connect_timed_out", FinishedLoad(TKind::TimedOut, 0, false), false, TScope::Shared, false},
      {"connection_lost_after_request", FinishedLoad(TKind::ConnectionLost, 0, true), false,
       TScope::Unconfirmed, false},
      {"bad_redirect", FinishedLoad(TKind::BadRedirect, 0, true), false, TScope::Shared, true},
      {"proxy_forbids", FinishedLoad(TKind::ProxyRefused, 403, false), false, TScope::Shared, true},
      {"proxy_cannot_reach", FinishedLoad(TKind::ProxyRefused, 502, false), false, TScope::Shared,
       false},
      {"other_failure", FinishedLoad(TKind::Failed, 0, false), false, TScope::Shared, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetriedAtOnce(c.load.Result), c.retryable) << c.name;
    EXPECT_EQ(ScopeOf(c.load), c.scope) << c.name;
    EXPECT_EQ(NeedsSettingsFix(c.load), c.settings_fix) << c.name;
  }

  browser::TLoadOutcome abandoned;  // loaded, no answer before the wait ended: it may be there
  abandoned.Loaded = true;
  EXPECT_EQ(ScopeOf(abandoned), TScope::Unconfirmed);
  EXPECT_EQ(ScopeOf(browser::TLoadOutcome{}), TScope::Shared);  // never handed to a browser
}

}  // namespace
}  // namespace trelvo
