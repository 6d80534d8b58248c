#include "run/failure_table.h"

#include <gtest/gtest.h>

#include <deque>

#include "browser/fake_http_client.h"
#include "run/http_settings.h"

namespace trelvo {
namespace {

using std::chrono::milliseconds;
using TKind = browser::THttpResult::TKind;
using TProblem = browser::TCertificateProblem;
using browser::Deadline;
using browser::RetryFixture;
using browser::ScriptedClient;
using browser::ScriptedResult;

// The run's retry policy, through the real loop: only what the gateway cannot have acted on is
// sent again, so that a retry never delivers a notification twice.
struct RetryCase {
  const char* name;
  std::deque<browser::THttpResult> script;
  int expected_attempts;
  long final_status;
  TKind final_kind;
};

class GetWithRetriesTest : public testing::TestWithParam<RetryCase> {};

TEST_P(GetWithRetriesTest, RetriesOnlyWhereTheGatewayCannotHaveActed) {
  RetryFixture f;
  ScriptedClient client(GetParam().script, f.now, milliseconds(10));
  const browser::THttpResult result = browser::GetWithRetries(
      client, "https://h/", Deadline(milliseconds(15000)), RetryPolicyFor(TSettings{}), f.clock);
  EXPECT_EQ(result.Attempts, GetParam().expected_attempts);
  EXPECT_EQ(client.Timeouts.size(), static_cast<size_t>(GetParam().expected_attempts));
  EXPECT_EQ(result.Kind, GetParam().final_kind);
  EXPECT_EQ(result.Status, GetParam().final_status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetWithRetriesTest,
    testing::Values(RetryCase{.name = "delivered_first_time",
                              .script = {ScriptedResult(TKind::Answered, 200)},
                              .expected_attempts = 1,
                              .final_status = 200,
                              .final_kind = TKind::Answered},
                    RetryCase{.name = "refused_then_delivered",
                              .script = {ScriptedResult(TKind::NotConnected),
                                         ScriptedResult(TKind::NotConnected),
                                         ScriptedResult(TKind::Answered, 200)},
                              .expected_attempts = 3,
                              .final_status = 200,
                              .final_kind = TKind::Answered},
                    RetryCase{.name = "always_refused_gives_up_after_three_retries",
                              .script = {ScriptedResult(TKind::NotConnected),
                                         ScriptedResult(TKind::NotConnected),
                                         ScriptedResult(TKind::NotConnected),
                                         ScriptedResult(TKind::NotConnected),
                                         ScriptedResult(TKind::Answered, 200)},
                              .expected_attempts = 4,
                              .final_status = 0,
                              .final_kind = TKind::NotConnected},
                    RetryCase{.name = "busy_503_then_delivered",
                              .script = {ScriptedResult(TKind::Answered, 503),
                                         ScriptedResult(TKind::Answered, 200)},
                              .expected_attempts = 2,
                              .final_status = 200,
                              .final_kind = TKind::Answered},
                    RetryCase{.name = "too_many_429_then_delivered",
                              .script = {ScriptedResult(TKind::Answered, 429),
                                         ScriptedResult(TKind::Answered, 201)},
                              .expected_attempts = 2,
                              .final_status = 201,
                              .final_kind = TKind::Answered},
                    RetryCase{.name = "server_error_500_not_retried",
                              .script = {ScriptedResult(TKind::Answered, 500)},
                              .expected_attempts = 1,
                              .final_status = 500,
                              .final_kind = TKind::Answered},
                    RetryCase{.name = "bad_gateway_502_not_retried",
                              .script = {ScriptedResult(TKind::Answered, 502)},
                              .expected_attempts = 1,
                              .final_status = 502,
                              .final_kind = TKind::Answered},
                    RetryCase{.name = "client_error_not_retried",
                              .script = {ScriptedResult(TKind::Answered, 401)},
                              .expected_attempts = 1,
                              .final_status = 401,
                              .final_kind = TKind::Answered},
                    RetryCase{.name = "timeout_waiting_for_answer_not_retried",
                              .script = {ScriptedResult(TKind::TimedOut, 0, true)},
                              .expected_attempts = 1,
                              .final_status = 0,
                              .final_kind = TKind::TimedOut},
                    RetryCase{.name = "connection_lost_after_request_not_retried",
                              .script = {ScriptedResult(TKind::ConnectionLost, 0, true)},
                              .expected_attempts = 1,
                              .final_status = 0,
                              .final_kind = TKind::ConnectionLost},
                    RetryCase{.name = "reset_after_request_written_not_retried",
                              .script = {ScriptedResult(TKind::NotConnected, 0, true)},
                              .expected_attempts = 1,
                              .final_status = 0,
                              .final_kind = TKind::NotConnected},
                    RetryCase{.name = "untrusted_certificate_not_retried",
                              .script = {ScriptedResult(TKind::TlsFailed)},
                              .expected_attempts = 1,
                              .final_status = 0,
                              .final_kind = TKind::TlsFailed},
                    RetryCase{.name = "bad_redirect_not_retried",
                              .script = {ScriptedResult(TKind::BadRedirect)},
                              .expected_attempts = 1,
                              .final_status = 0,
                              .final_kind = TKind::BadRedirect}),
    [](const testing::TestParamInfo<RetryCase>& p) { return p.param.name; });

// 429 and 503 say that the gateway is busy and did nothing: retried, and "busy" once the retries
// are spent; no other status is either.
TEST(FailureRows, OnlyBusyStatusesAreRetriedAndBusy) {
  for (long status : {429L, 503L}) {
    const browser::THttpResult answered = ScriptedResult(TKind::Answered, status, true);
    const TFailureRow& row = FailureRowOf(answered);
    EXPECT_TRUE(row.RetriedAtOnce) << status;
    EXPECT_EQ(row.Status, TExitStatus::Busy) << status;
  }
  for (long status : {200L, 400L, 401L, 404L, 500L, 502L, 504L}) {
    const browser::THttpResult answered = ScriptedResult(TKind::Answered, status, true);
    const TFailureRow& row = FailureRowOf(answered);
    EXPECT_FALSE(row.RetriedAtOnce) << status;
    EXPECT_NE(row.Status, TExitStatus::Busy) << status;
  }
}

// Every result finds a row of its own kind: no kind lacks the row that takes the rest of it,
// which would leave its results to another kind's row.
TEST(FailureRows, EveryResultHasARowOfItsKind) {
  for (const TKind kind :
       {TKind::Answered, TKind::NotConnected, TKind::TlsFailed, TKind::TimedOut,
        TKind::ConnectionLost, TKind::BadRedirect, TKind::ProxyRefused, TKind::Failed}) {
    for (const long status : {0L, 101L, 200L, 302L, 418L, 503L, 599L, 999L}) {
      for (const bool sent : {false, true}) {
        for (const bool proxy : {false, true}) {
          for (const TProblem problem : {TProblem::None, TProblem::Untrusted, TProblem::Other}) {
            browser::THttpResult result = ScriptedResult(kind, status, sent);
            result.ThroughProxy = proxy;
            result.Certificate = problem;
            const TFailureRow& row = FailureRowOf(result);
            EXPECT_EQ(row.Kind, kind)
                << row.Name << " for kind " << static_cast<int>(kind) << ", status " << status;
            EXPECT_EQ(row.Stage, TLoadStage::Finished) << row.Name;
          }
        }
      }
    }
  }
}

// What a row promises holds together: what is retried at once cannot have reached the gateway
// (nothing of the request went out, or the gateway said it was busy), so it is never a send that
// may have arrived, nor one entry's own refusal; a send that may have arrived says "not
// confirmed"; only a delivery concerns nobody.
TEST(FailureRows, WhatEachRowPromisesHoldsTogether) {
  for (const TFailureRow& row : FailureRows()) {
    if (row.RetriedAtOnce) {
      EXPECT_EQ(row.Scope, TFaultScope::Shared) << row.Name;
      EXPECT_TRUE(row.Sent == TWhether::No || row.Status == TExitStatus::Busy) << row.Name;
    }
    if (row.Scope == TFaultScope::Unconfirmed) {
      EXPECT_EQ(row.Status, TExitStatus::TimedOut) << row.Name;
    }
    EXPECT_EQ(row.Scope == TFaultScope::None, row.Status == TExitStatus::Done) << row.Name;
    EXPECT_NE(*row.Fault, '\0') << row.Name << " is not named for the documentation";
  }
}

TEST(FillIn, FillsEachPlaceholderOnce) {
  const TFilling fillings[] = {{"{status}", "503"}, {"{detail}", " (said {status})"}};
  const struct {
    const char* name;
    const char* text;
    const char* filled;
  } cases[] = {
      {.name = "each placeholder",
       .text = "HTTP {status}{detail}",
       .filled = "HTTP 503 (said {status})"},
      {.name = "twice", .text = "{status}/{status}", .filled = "503/503"},
      {.name = "an unknown one stays", .text = "{host}: {status}", .filled = "{host}: 503"},
      {.name = "a brace alone", .text = "{ {status", .filled = "{ {status"},
      {.name = "nothing to fill", .text = "", .filled = ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FillIn(c.text, fillings), c.filled) << c.name;
}

}  // namespace
}  // namespace trelvo
