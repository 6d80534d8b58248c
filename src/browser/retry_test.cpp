/*
 * Drives GetWithRetries with scripted results and a replaced clock, then checks the recorded
 * sleeps, timeouts and attempt counts. Simulated time lets exact delays be compared without real
 * waiting. The policy is deliberately broad, so that what stops the loop is the retry count, the
 * deadline or a missing rule.
 */
#include "browser/retry.h"

#include <gtest/gtest.h>

#include <deque>

#include "browser/fake_http_client.h"

namespace trelvo::browser {
namespace {

using std::chrono::milliseconds;
using TKind = THttpResult::TKind;

// The loop's own behaviour, whatever the rule of what is retried: here, every failure is.
TRetryPolicy RetryEveryFailure(int retries = kDefaultRetries) {
  TRetryPolicy policy;
  policy.Retries = retries;
  // Anything but a 2xx answer counts as a failure, including results after which the gateway may
  // have acted.
  policy.Retryable = [](const THttpResult& r) {
    return r.Kind != TKind::Answered || r.Status < 200 || r.Status >= 300;
  };
  return policy;
}

TEST(GetWithRetries, BacksOffExponentiallyWithJitter) {
  RetryFixture f;
  ScriptedClient client({ScriptedResult(TKind::NotConnected), ScriptedResult(TKind::NotConnected),
                         ScriptedResult(TKind::NotConnected), ScriptedResult(TKind::NotConnected)},
                        f.now, milliseconds(0));
  GetWithRetries(client, "https://h/", Deadline(milliseconds(15000)), RetryEveryFailure(), f.clock);
  // These are the nominal delays, which come out exactly when the random value is 0.5, since the
  // factor is 0.5 plus that value. Four attempts have three waits between them.
  EXPECT_EQ(f.sleeps,
            (std::vector<milliseconds>{milliseconds(250), milliseconds(500), milliseconds(1000)}));

  RetryFixture low;
  // The lowest random value halves the delay: 250 ms becomes 125.
  low.clock.Random = [] { return 0.0; };
  ScriptedClient again({ScriptedResult(TKind::NotConnected), ScriptedResult(TKind::NotConnected)},
                       low.now, milliseconds(0));
  GetWithRetries(again, "https://h/", Deadline(milliseconds(15000)), RetryEveryFailure(1),
                 low.clock);
  EXPECT_EQ(low.sleeps, (std::vector<milliseconds>{milliseconds(125)}));
}

TEST(GetWithRetries, HonoursRetryAfter) {
  RetryFixture f;
  ScriptedClient client(
      {ScriptedResult(TKind::Answered, 429, true, "2"), ScriptedResult(TKind::Answered, 200)},
      f.now, milliseconds(0));
  const THttpResult result = GetWithRetries(client, "https://h/", Deadline(milliseconds(15000)),
                                            RetryEveryFailure(), f.clock);
  EXPECT_EQ(result.Status, 200);
  // The 2 seconds asked for replace the 250 ms backoff and get no jitter.
  EXPECT_EQ(f.sleeps, (std::vector<milliseconds>{milliseconds(2000)}));
}

TEST(GetWithRetries, StaysInsideTheDeadline) {
  // Retry-After beyond the deadline: give the gateway's answer back rather than overrun.
  RetryFixture f;
  // The 60 s wait cannot fit into 15 s, so the loop returns before it sleeps.
  ScriptedClient client({ScriptedResult(TKind::Answered, 503, true, "60")}, f.now, milliseconds(0));
  EXPECT_EQ(GetWithRetries(client, "https://h/", Deadline(milliseconds(15000)), RetryEveryFailure(),
                           f.clock)
                .Status,
            503);
  EXPECT_TRUE(f.sleeps.empty());

  // One far beyond any deadline ends the retries too: it never wraps round to no backoff.
  RetryFixture huge;
  // Times 1000, this value would overflow a signed 64-bit count. It is capped at 86400 s first,
  // which is still far more than the deadline.
  ScriptedClient busy({ScriptedResult(TKind::Answered, 503, true, "9223372036854776")}, huge.now,
                      milliseconds(0));
  const THttpResult last = GetWithRetries(busy, "https://h/", Deadline(milliseconds(15000)),
                                          RetryEveryFailure(), huge.clock);
  EXPECT_EQ(last.Attempts, 1);
  EXPECT_TRUE(huge.sleeps.empty());

  // Each attempt gets only what is left of the deadline.
  RetryFixture g;
  // Each call takes 1000 ms of simulated time. The second attempt starts at 1250 ms, after a 250
  // ms wait, and so gets 1750 ms.
  ScriptedClient slow({ScriptedResult(TKind::NotConnected), ScriptedResult(TKind::NotConnected),
                       ScriptedResult(TKind::Answered, 200)},
                      g.now, milliseconds(1000));
  GetWithRetries(slow, "https://h/", Deadline(milliseconds(3000)), RetryEveryFailure(), g.clock);
  // Fatal, because the next lines index the first two entries.
  ASSERT_GE(slow.Timeouts.size(), 2u);
  EXPECT_EQ(slow.Timeouts[0], milliseconds(3000));
  EXPECT_EQ(slow.Timeouts[1], milliseconds(3000 - 1000 - 250));
  // An attempt starts only inside the deadline, and the bound allows one scripted call's length
  // beyond it.
  EXPECT_LE(g.now - std::chrono::steady_clock::time_point{}, milliseconds(3000 + 1000));
}

TEST(GetWithRetries, ZeroRetriesMeansOneAttempt) {
  RetryFixture f;
  // The second result would succeed, so a stray retry would show as two attempts.
  ScriptedClient client({ScriptedResult(TKind::NotConnected), ScriptedResult(TKind::Answered, 200)},
                        f.now, milliseconds(0));
  EXPECT_EQ(GetWithRetries(client, "https://h/", Deadline(milliseconds(15000)),
                           RetryEveryFailure(0), f.clock)
                .Attempts,
            1);
}

// A policy without a rule of what may be retried retries nothing.
TEST(GetWithRetries, WithoutARuleNothingIsRetried) {
  // The default policy still has retries left, so only the empty Retryable stops the loop. It is
  // tested before being called, since calling an empty std::function throws.
  RetryFixture f;
  ScriptedClient client({ScriptedResult(TKind::NotConnected), ScriptedResult(TKind::Answered, 200)},
                        f.now, milliseconds(0));
  const THttpResult result =
      GetWithRetries(client, "https://h/", Deadline(milliseconds(15000)), TRetryPolicy{}, f.clock);
  EXPECT_EQ(result.Attempts, 1);
  EXPECT_EQ(result.Kind, TKind::NotConnected);
  EXPECT_TRUE(f.sleeps.empty());
}

}  // namespace
}  // namespace trelvo::browser
