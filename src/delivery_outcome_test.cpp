/*
 * Checks how JudgeLoad turns the outcome of a browser load into an exit status and a message.
 * Finished builds loads that ran to their end; the table sends them through JudgeLoad with the
 * same settings, and two further tests cover a load cut short and an error text that holds parts
 * of those settings.
 */
#include "delivery_outcome.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

using TKind = browser::THttpResult::TKind;

// The second and third values appear again in the error text of the last test, so a change here
// has to be made there too.
const TGatewaySettings kSettings{"https://h.test", "ab12cd3", "XYZ12345ABC"};

browser::TLoadOutcome Finished(TKind kind, long status = 0, bool sent = false,
                               std::string error = {}) {
  browser::TLoadOutcome load;
  load.Loaded = true;
  load.Finished = true;
  load.Result.Kind = kind;
  load.Result.Status = status;
  load.Result.RequestSent = sent;
  load.Result.Error = std::move(error);
  return load;
}

// The two TimedOut rows differ only in RequestSent: true gives TimedOut, as the gateway may have
// acted, and false gives NotReachable.
TEST(JudgeLoad, Table) {
  struct Case {
    browser::TLoadOutcome load;
    TExitStatus status;
    // An empty fragment is found at position 0 of any message, so the Done rows test only the
    // status and the missing line break.
    const char* fragment;
  } cases[] = {
      {Finished(TKind::Answered, 200), TExitStatus::Done, ""},
      {Finished(TKind::Answered, 204), TExitStatus::Done, ""},
      {Finished(TKind::Answered, 401), TExitStatus::Refused, "(HTTP 401); check account_token"},
      {Finished(TKind::Answered, 404), TExitStatus::Refused, "(HTTP 404); check base_address"},
      {Finished(TKind::Answered, 500), TExitStatus::Refused, "(HTTP 500); the gateway failed"},
      {Finished(TKind::Answered, 503), TExitStatus::Refused, "busy"},
      {Finished(TKind::Answered, 302), TExitStatus::Refused, "(HTTP 302)"},
      {Finished(TKind::NotConnected, 0, false, "Couldn't connect to server"),
       TExitStatus::NotReachable, "not reachable (Couldn't connect to server)"},
      {Finished(TKind::TlsFailed, 0, false, "SSL peer certificate"), TExitStatus::NotReachable,
       "TLS connection to the gateway failed"},
      {Finished(TKind::TimedOut, 0, true), TExitStatus::TimedOut, "may or may not have gone out"},
      {Finished(TKind::TimedOut, 0, false), TExitStatus::NotReachable,
       "connecting to the gateway timed out"},
      {Finished(TKind::ConnectionLost, 0, true), TExitStatus::TimedOut,
       "broke after the request"},
      {Finished(TKind::BadRedirect), TExitStatus::Refused, "non-https"},
      {browser::TLoadOutcome{}, TExitStatus::RuntimeFailed, "browser was not ready"},
  };
  for (const Case& c : cases) {
    const TDeliveryOutcome outcome = JudgeLoad(c.load, kSettings);
    EXPECT_EQ(outcome.Status, c.status) << c.fragment;
    EXPECT_NE(outcome.Message.find(c.fragment), std::string::npos) << outcome.Message;
    EXPECT_EQ(outcome.Message.find('\n'), std::string::npos);
  }
}

// Finished keeps its default here, so the load began but left no result to judge.
TEST(JudgeLoad, AbandonedLoadIsATimeout) {
  browser::TLoadOutcome load;
  load.Loaded = true;
  EXPECT_EQ(JudgeLoad(load, kSettings).Status, TExitStatus::TimedOut);
}

TEST(JudgeLoad, NeverRepeatsASecretTheClientLibraryMentioned) {
  const TDeliveryOutcome outcome = JudgeLoad(
      Finished(TKind::Failed, 0, false, "bad URL https://h.test/send/ab12cd3/?id=XYZ12345ABC"),
      kSettings);
  EXPECT_EQ(outcome.Message.find("ab12cd3"), std::string::npos) << outcome.Message;
  EXPECT_EQ(outcome.Message.find("XYZ12345ABC"), std::string::npos) << outcome.Message;
  // The asterisks show that the error text was kept and masked; a message that dropped it would
  // pass the two checks above.
  EXPECT_NE(outcome.Message.find("/send/***/?id=***"), std::string::npos) << outcome.Message;
}

}  // namespace
}  // namespace trelvo
