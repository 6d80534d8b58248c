/*
 * Checks the retry, scope and settings-fix answers against one table of hand-made loads, so that a
 * changed failure row shows up as a named case. The answers are tested together because they
 * combine: a fault that is retried at once is still Shared if the retries run out, and a Shared
 * fault may or may not wait for the settings. Loads that never finished are checked after the
 * table, by their scope alone.
 */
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
    // True for 429, 503 and a NotConnected failure before the request was written. The same
    // NotConnected with the request out is false, as a second send could then deliver the
    // notification twice; a 500 or 502 is not repeated at once either, though both are Shared.
    bool retryable;
    // None for a delivery, Content for a refusal that sets one entry aside, Shared for a fault
    // that holds back the others as well, Unconfirmed when the request went out and no answer
    // settled what became of it. FinishedLoad's third argument decides between the last two for
    // TimedOut: true gives Unconfirmed, false gives Shared.
    TScope scope;
    // Set only together with Shared in this table. The proxy rows show that the kind is not enough
    // to decide it: a 403 from the proxy needs a change, while a 502 may pass with time.
    bool settings_fix;
  } cases[] = {
      {.name = "delivered",
       .load = FinishedLoad(TKind::Answered, 200, true),
       .retryable = false,
       .scope = TScope::None,
       .settings_fix = false},
      {.name = "busy_429",
       .load = FinishedLoad(TKind::Answered, 429, true),
       .retryable = true,
       .scope = TScope::Shared,
       .settings_fix = false},
      {.name = "busy_503",
       .load = FinishedLoad(TKind::Answered, 503, true),
       .retryable = true,
       .scope = TScope::Shared,
       .settings_fix = false},
      {.name = "server_error_500",
       .load = FinishedLoad(TKind::Answered, 500, true),
       .retryable = false,
       .scope = TScope::Shared,
       .settings_fix = false},
      {.name = "bad_gateway_502",
       .load = FinishedLoad(TKind::Answered, 502, true),
       .retryable = false,
       .scope = TScope::Shared,
       .settings_fix = false},
      {.name = "request_timeout_408",
       .load = FinishedLoad(TKind::Answered, 408, true),
       .retryable = false,
       .scope = TScope::Shared,
       .settings_fix = false},
      {.name = "refused_401",
       .load = FinishedLoad(TKind::Answered, 401, true),
       .retryable = false,
       .scope = TScope::Shared,
       .settings_fix = true},
      {.name = "forbidden_403",
       .load = FinishedLoad(TKind::Answered, 403, true),
       .retryable = false,
       .scope = TScope::Shared,
       .settings_fix = true},
      {.name = "not_found_404",
       .load = FinishedLoad(TKind::Answered, 404, true),
       .retryable = false,
       .scope = TScope::Shared,
       .settings_fix = true},
      {.name = "method_405",
       .load = FinishedLoad(TKind::Answered, 405, true),
       .retryable = false,
       .scope = TScope::Shared,
       .settings_fix = true},
      {.name = "gone_410",
       .load = FinishedLoad(TKind::Answered, 410, true),
       .retryable = false,
       .scope = TScope::Shared,
       .settings_fix = true},
      {.name = "bad_request_400",
       .load = FinishedLoad(TKind::Answered, 400, true),
       .retryable = false,
       .scope = TScope::Content,
       .settings_fix = false},
      {.name = "too_large_413",
       .load = FinishedLoad(TKind::Answered, 413, true),
       .retryable = false,
       .scope = TScope::Content,
       .settings_fix = false},
      {.name = "uri_too_long_414",
       .load = FinishedLoad(TKind::Answered, 414, true),
       .retryable = false,
       .scope = TScope::Content,
       .settings_fix = false},
      {.name = "unprocessable_422",
       .load = FinishedLoad(TKind::Answered, 422, true),
       .retryable = false,
       .scope = TScope::Content,
       .settings_fix = false},
      {.name = "headers_too_large_431",
       .load = FinishedLoad(TKind::Answered, 431, true),
       .retryable = false,
       .scope = TScope::Content,
       .settings_fix = false},
      {.name = "not_connected",
       .load = FinishedLoad(TKind::NotConnected, 0, false),
       .retryable = true,
       .scope = TScope::Shared,
       .settings_fix = false},
      {.name = "reset_after_request_written",
       .load = FinishedLoad(TKind::NotConnected, 0, true),
       .retryable = false,
       .scope = TScope::Shared,
       .settings_fix = false},
      {.name = "untrusted_certificate",
       .load = FinishedLoad(TKind::TlsFailed, 0, false),
       .retryable = false,
       .scope = TScope::Shared,
       .settings_fix = true},
      {.name = "no_answer_in_time",
       .load = FinishedLoad(TKind::TimedOut, 0, true),
       .retryable = false,
       .scope = TScope::Unconfirmed,
       .settings_fix = false},
      {.name = "connect_timed_out",
       .load = FinishedLoad(TKind::TimedOut, 0, false),
       .retryable = false,
       .scope = TScope::Shared,
       .settings_fix = false},
      {.name = "connection_lost_after_request",
       .load = FinishedLoad(TKind::ConnectionLost, 0, true),
       .retryable = false,
       .scope = TScope::Unconfirmed,
       .settings_fix = false},
      {.name = "bad_redirect",
       .load = FinishedLoad(TKind::BadRedirect, 0, true),
       .retryable = false,
       .scope = TScope::Shared,
       .settings_fix = true},
      {.name = "proxy_forbids",
       .load = FinishedLoad(TKind::ProxyRefused, 403, false),
       .retryable = false,
       .scope = TScope::Shared,
       .settings_fix = true},
      {.name = "proxy_cannot_reach",
       .load = FinishedLoad(TKind::ProxyRefused, 502, false),
       .retryable = false,
       .scope = TScope::Shared,
       .settings_fix = false},
      {.name = "other_failure",
       .load = FinishedLoad(TKind::Failed, 0, false),
       .retryable = false,
       .scope = TScope::Shared,
       .settings_fix = false},
  };
  for (const Case& c : cases) {
    // RetriedAtOnce looks at the client's result alone, while the scope and the settings fix take
    // the whole load, which also says whether it was loaded or finished.
    EXPECT_EQ(RetriedAtOnce(c.load.Result), c.retryable) << c.name;
    EXPECT_EQ(ScopeOf(c.load), c.scope) << c.name;
    EXPECT_EQ(NeedsSettingsFix(c.load), c.settings_fix) << c.name;
  }

  browser::TLoadOutcome abandoned;  // loaded, no answer before the wait ended: it may be there
  // Finished stays false, so this flag alone separates a wait that ended with the request in
  // flight from a load that never began.
  abandoned.Loaded = true;
  EXPECT_EQ(ScopeOf(abandoned), TScope::Unconfirmed);
  // With no request handed over, nothing can have arrived, so keeping the notification for another
  // send carries no risk of a duplicate.
  EXPECT_EQ(ScopeOf(browser::TLoadOutcome{}), TScope::Shared);  // never handed to a browser
}

}  // namespace
}  // namespace trelvo
