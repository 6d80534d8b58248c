#include "browser/retry.h"

#include <gtest/gtest.h>

#include <deque>

namespace trelvo::browser {
namespace {

using std::chrono::milliseconds;
using TKind = THttpResult::TKind;

THttpResult Result(TKind kind, long status = 0, bool sent = false, std::string retry_after = {}) {
  THttpResult r;
  r.Kind = kind;
  r.Status = status;
  r.RequestSent = sent;
  r.RetryAfter = std::move(retry_after);
  return r;
}

// Plays back scripted results; each request takes `cost` of the fake clock.
class ScriptedClient final : public THttpClient {
 public:
  ScriptedClient(std::deque<THttpResult> script, std::chrono::steady_clock::time_point& now,
                 milliseconds cost)
      : Script(std::move(script)), Now(now), Cost(cost) {}
  THttpResult Get(const std::string&, const THttpOptions& options) override {
    Timeouts.push_back(options.Timeout);
    Now += Cost;
    THttpResult next = Script.empty() ? Result(TKind::Answered, 200) : Script.front();
    if (!Script.empty()) Script.pop_front();
    return next;
  }
  std::vector<milliseconds> Timeouts;

 private:
  std::deque<THttpResult> Script;
  std::chrono::steady_clock::time_point& Now;
  milliseconds Cost;
};

struct RetryFixture {
  std::chrono::steady_clock::time_point now{};
  std::vector<milliseconds> sleeps;
  TRetryClock clock;
  RetryFixture() {
    clock.Now = [this] { return now; };
    clock.Sleep = [this](milliseconds d) {
      sleeps.push_back(d);
      now += d;
    };
    clock.Random = [] { return 0.5; };  // jitter factor exactly 1
  }
};

THttpOptions Deadline(milliseconds timeout) {
  THttpOptions options;
  options.Timeout = timeout;
  return options;
}

struct RetryCase {
  const char* name;
  std::deque<THttpResult> script;
  int expected_attempts;
  long final_status;
  TKind final_kind;
};

class GetWithRetriesTest : public testing::TestWithParam<RetryCase> {};

TEST_P(GetWithRetriesTest, RetriesOnlyWhereTheGatewayCannotHaveActed) {
  RetryFixture f;
  ScriptedClient client(GetParam().script, f.now, milliseconds(10));
  const THttpResult result =
      GetWithRetries(client, "https://h/", Deadline(milliseconds(15000)), TRetryPolicy{}, f.clock);
  EXPECT_EQ(result.Attempts, GetParam().expected_attempts);
  EXPECT_EQ(client.Timeouts.size(), static_cast<size_t>(GetParam().expected_attempts));
  EXPECT_EQ(result.Kind, GetParam().final_kind);
  EXPECT_EQ(result.Status, GetParam().final_status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetWithRetriesTest,
    testing::Values(
        RetryCase{"delivered_first_time", {Result(TKind::Answered, 200)}, 1, 200, TKind::Answered},
        RetryCase{"refused_then_delivered",
                  {Result(TKind::NotConnected), Result(TKind::NotConnected),
                   Result(TKind::Answered, 200)},
                  3,
                  200,
                  TKind::Answered},
        RetryCase{
            "always_refused_gives_up_after_three_retries",
            {Result(TKind::NotConnected), Result(TKind::NotConnected), Result(TKind::NotConnected),
             Result(TKind::NotConnected), Result(TKind::Answered, 200)},
            4,
            0,
            TKind::NotConnected},
        RetryCase{"busy_503_then_delivered",
                  {Result(TKind::Answered, 503), Result(TKind::Answered, 200)},
                  2,
                  200,
                  TKind::Answered},
        RetryCase{"too_many_429_then_delivered",
                  {Result(TKind::Answered, 429), Result(TKind::Answered, 201)},
                  2,
                  201,
                  TKind::Answered},
        RetryCase{"server_error_500_not_retried",
                  {Result(TKind::Answered, 500)},
                  1,
                  500,
                  TKind::Answered},
        RetryCase{
            "bad_gateway_502_not_retried", {Result(TKind::Answered, 502)}, 1, 502, TKind::Answered},
        RetryCase{
            "client_error_not_retried", {Result(TKind::Answered, 401)}, 1, 401, TKind::Answered},
        RetryCase{"timeout_waiting_for_answer_not_retried",
                  {Result(TKind::TimedOut, 0, true)},
                  1,
                  0,
                  TKind::TimedOut},
        RetryCase{"connection_lost_after_request_not_retried",
                  {Result(TKind::ConnectionLost, 0, true)},
                  1,
                  0,
                  TKind::ConnectionLost},
        RetryCase{"reset_after_request_written_not_retried",
                  {Result(TKind::NotConnected, 0, true)},
                  1,
                  0,
                  TKind::NotConnected},
        RetryCase{"untrusted_certificate_not_retried",
                  {Result(TKind::TlsFailed)},
                  1,
                  0,
                  TKind::TlsFailed},
        RetryCase{
            "bad_redirect_not_retried", {Result(TKind::BadRedirect)}, 1, 0, TKind::BadRedirect}),
    [](const testing::TestParamInfo<RetryCase>& p) { return p.param.name; });

TEST(GetWithRetries, BacksOffExponentiallyWithJitter) {
  RetryFixture f;
  ScriptedClient client({Result(TKind::NotConnected), Result(TKind::NotConnected),
                         Result(TKind::NotConnected), Result(TKind::NotConnected)},
                        f.now, milliseconds(0));
  GetWithRetries(client, "https://h/", Deadline(milliseconds(15000)), TRetryPolicy{}, f.clock);
  EXPECT_EQ(f.sleeps,
            (std::vector<milliseconds>{milliseconds(250), milliseconds(500), milliseconds(1000)}));

  RetryFixture low;
  low.clock.Random = [] { return 0.0; };
  ScriptedClient again({Result(TKind::NotConnected), Result(TKind::NotConnected)}, low.now,
                       milliseconds(0));
  GetWithRetries(again, "https://h/", Deadline(milliseconds(15000)), TRetryPolicy{1}, low.clock);
  EXPECT_EQ(low.sleeps, (std::vector<milliseconds>{milliseconds(125)}));
}

TEST(GetWithRetries, HonoursRetryAfter) {
  RetryFixture f;
  ScriptedClient client({Result(TKind::Answered, 429, true, "2"), Result(TKind::Answered, 200)},
                        f.now, milliseconds(0));
  const THttpResult result =
      GetWithRetries(client, "https://h/", Deadline(milliseconds(15000)), TRetryPolicy{}, f.clock);
  EXPECT_EQ(result.Status, 200);
  EXPECT_EQ(f.sleeps, (std::vector<milliseconds>{milliseconds(2000)}));
}

TEST(GetWithRetries, StaysInsideTheDeadline) {
  // Retry-After beyond the deadline: give the gateway's answer back rather than overrun.
  RetryFixture f;
  ScriptedClient client({Result(TKind::Answered, 503, true, "60")}, f.now, milliseconds(0));
  EXPECT_EQ(
      GetWithRetries(client, "https://h/", Deadline(milliseconds(15000)), TRetryPolicy{}, f.clock)
          .Status,
      503);
  EXPECT_TRUE(f.sleeps.empty());

  // One far beyond any deadline ends the retries too: it never wraps round to no backoff.
  RetryFixture huge;
  ScriptedClient busy({Result(TKind::Answered, 503, true, "9223372036854776")}, huge.now,
                      milliseconds(0));
  const THttpResult last =
      GetWithRetries(busy, "https://h/", Deadline(milliseconds(15000)), TRetryPolicy{}, huge.clock);
  EXPECT_EQ(last.Attempts, 1);
  EXPECT_TRUE(huge.sleeps.empty());

  // Each attempt gets only what is left of the deadline.
  RetryFixture g;
  ScriptedClient slow(
      {Result(TKind::NotConnected), Result(TKind::NotConnected), Result(TKind::Answered, 200)},
      g.now, milliseconds(1000));
  GetWithRetries(slow, "https://h/", Deadline(milliseconds(3000)), TRetryPolicy{}, g.clock);
  ASSERT_GE(slow.Timeouts.size(), 2u);
  EXPECT_EQ(slow.Timeouts[0], milliseconds(3000));
  EXPECT_EQ(slow.Timeouts[1], milliseconds(3000 - 1000 - 250));
  EXPECT_LE(g.now - std::chrono::steady_clock::time_point{}, milliseconds(3000 + 1000));
}

TEST(GetWithRetries, ZeroRetriesMeansOneAttempt) {
  RetryFixture f;
  ScriptedClient client({Result(TKind::NotConnected), Result(TKind::Answered, 200)}, f.now,
                        milliseconds(0));
  EXPECT_EQ(
      GetWithRetries(client, "https://h/", Deadline(milliseconds(15000)), TRetryPolicy{0}, f.clock)
          .Attempts,
      1);
}

}  // namespace
}  // namespace trelvo::browser
