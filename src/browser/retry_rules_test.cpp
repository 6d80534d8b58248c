#include "browser/retry_rules.h"

#include <gtest/gtest.h>

#include "browser/fake_http_client.h"

namespace trelvo::browser {
namespace {

using TKind = THttpResult::TKind;

// Every kind of result: retried at once only where the gateway cannot have acted.
TEST(RetryRules, Table) {
  struct Case {
    const char* name;
    TLoadOutcome load;
    bool retryable;
  } cases[] = {
      {"delivered", FinishedLoad(TKind::Answered, 200, true), false},
      {"busy_429", FinishedLoad(TKind::Answered, 429, true), true},
      {"busy_503", FinishedLoad(TKind::Answered, 503, true), true},
      {"server_error_500", FinishedLoad(TKind::Answered, 500, true), false},
      {"bad_gateway_502", FinishedLoad(TKind::Answered, 502, true), false},
      {"refused_401", FinishedLoad(TKind::Answered, 401, true), false},
      {"refused_404", FinishedLoad(TKind::Answered, 404, true), false},
      {"not_connected", FinishedLoad(TKind::NotConnected, 0, false), true},
      {"reset_after_request_written", FinishedLoad(TKind::NotConnected, 0, true), false},
      {"untrusted_certificate", FinishedLoad(TKind::TlsFailed, 0, false), false},
      {"no_answer_in_time", FinishedLoad(TKind::TimedOut, 0, true), false},
      {"connect_timed_out", FinishedLoad(TKind::TimedOut, 0, false), false},
      {"connection_lost_after_request", FinishedLoad(TKind::ConnectionLost, 0, true), false},
      {"bad_redirect", FinishedLoad(TKind::BadRedirect, 0, true), false},
      {"other_failure", FinishedLoad(TKind::Failed, 0, false), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRetryable(c.load.Result), c.retryable) << c.name;
}

TEST(RetryRules, BusyStatuses) {
  for (long status : {429L, 503L}) EXPECT_TRUE(IsBusyStatus(status)) << status;
  for (long status : {200L, 400L, 401L, 404L, 500L, 502L, 504L}) {
    EXPECT_FALSE(IsBusyStatus(status)) << status;
  }
}

TEST(RetryAfterSeconds, Table) {
  EXPECT_EQ(RetryAfterSeconds("0"), 0);
  EXPECT_EQ(RetryAfterSeconds("120"), 120);
  EXPECT_EQ(RetryAfterSeconds(""), -1);
  EXPECT_EQ(RetryAfterSeconds("-1"), -1);
  EXPECT_EQ(RetryAfterSeconds("Wed, 21 Oct 2015 07:28:00 GMT"), -1);
  EXPECT_EQ(RetryAfterSeconds("5s"), -1);
  // Far beyond any deadline, and beyond what milliseconds of it can hold.
  EXPECT_EQ(RetryAfterSeconds("9223372036854776"), kMaxRetryAfterSeconds);
  EXPECT_EQ(RetryAfterSeconds("99999999999999999999999"), kMaxRetryAfterSeconds);
  EXPECT_EQ(RetryAfterSeconds("-99999999999999999999999"), -1);
}

}  // namespace
}  // namespace trelvo::browser
