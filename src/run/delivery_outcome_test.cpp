/*
 * Builds load results by hand and checks what JudgeLoad turns them into: the exit status, the line
 * for the caller and the masking of secrets. FinishedLoad makes a load from a kind, an HTTP
 * status, whether the request went out and the client's words; lambdas then set the proxy,
 * certificate and judge fields. Tables of such loads go through one loop per test, some comparing
 * fragments and others the whole line. RequestSizeOf is checked apart, since JudgeLoad is handed
 * the sizes and does not measure them.
 */
#include "run/delivery_outcome.h"

#include <gtest/gtest.h>

#include "browser/fake_http_client.h"

namespace trelvo {
namespace {

using TKind = browser::THttpResult::TKind;

// The token and the instance id are the two values WithoutSecrets masks; the last test puts both
// in an error text and looks for them.
const TGatewaySettings kSettings{"https://h.test", "ab12cd3", "XYZ12345ABC"};

using browser::FinishedLoad;

// Rows that differ in one argument show what decides the status: TimedOut with the request out
// gives TimedOut, since the gateway may have acted, and without it NotReachable, since nothing can
// have arrived. A default TLoadOutcome, neither loaded nor finished, is a runtime failure.
TEST(JudgeLoad, EachResultGivesItsExitStatusAndItsLine) {
  struct Case {
    browser::TLoadOutcome load;
    TExitStatus status;
    // An empty fragment is found at position 0 of any text, so the 200 and 204 rows test the
    // status and the absence of a line break, not the message itself.
    const char* fragment;
  } cases[] = {
      {.load = FinishedLoad(TKind::Answered, 200), .status = TExitStatus::Done, .fragment = ""},
      {.load = FinishedLoad(TKind::Answered, 204), .status = TExitStatus::Done, .fragment = ""},
      {.load = FinishedLoad(TKind::Answered, 401),
       .status = TExitStatus::Refused,
       .fragment = "(HTTP 401); check account_token"},
      {.load = FinishedLoad(TKind::Answered, 404),
       .status = TExitStatus::Refused,
       .fragment = "(HTTP 404); check base_address"},
      {.load = FinishedLoad(TKind::Answered, 500),
       .status = TExitStatus::Refused,
       .fragment = "(HTTP 500); the gateway failed"},
      {.load = FinishedLoad(TKind::Answered, 503), .status = TExitStatus::Busy, .fragment = "busy"},
      {.load = FinishedLoad(TKind::Answered, 429), .status = TExitStatus::Busy, .fragment = "busy"},
      {.load = FinishedLoad(TKind::Answered, 302),
       .status = TExitStatus::Refused,
       .fragment = "(HTTP 302)"},
      {.load = FinishedLoad(TKind::NotConnected, 0, false, "Couldn't connect to server"),
       .status = TExitStatus::NotReachable,
       .fragment = "not reachable (Couldn't connect to server)"},
      {.load = FinishedLoad(TKind::TlsFailed, 0, false, "SSL peer certificate"),
       .status = TExitStatus::NotReachable,
       .fragment = "TLS connection to the gateway failed"},
      {.load = FinishedLoad(TKind::TimedOut, 0, true),
       .status = TExitStatus::TimedOut,
       .fragment = "may or may not have gone out"},
      {.load = FinishedLoad(TKind::TimedOut, 0, false),
       .status = TExitStatus::NotReachable,
       .fragment = "connecting to the gateway timed out"},
      {.load = FinishedLoad(TKind::ConnectionLost, 0, true),
       .status = TExitStatus::TimedOut,
       .fragment = "broke after the request"},
      {.load = FinishedLoad(TKind::BadRedirect),
       .status = TExitStatus::Refused,
       .fragment = "non-https"},
      {.load = FinishedLoad(TKind::ProxyRefused, 403),
       .status = TExitStatus::NotReachable,
       .fragment = "the HTTPS proxy refused to connect to the gateway (proxy answered HTTP 403)"},
      {.load = browser::TLoadOutcome{},
       .status = TExitStatus::RuntimeFailed,
       .fragment = "browser was not ready"},
  };
  for (const Case& c : cases) {
    const TDeliveryOutcome outcome = JudgeLoad(c.load, kSettings);
    EXPECT_EQ(outcome.Status, c.status) << c.fragment;
    EXPECT_NE(outcome.Message.find(c.fragment), std::string::npos) << outcome.Message;
    // The outcome promises one line for standard error; a break in the row's words or in the
    // client's would split it in two.
    EXPECT_EQ(outcome.Message.find('\n'), std::string::npos);
  }
}

// Where the client said what went wrong, the line says what to do about that: the proxy's
// credentials, the proxy rather than base_address, the certificate's own problem.
TEST(JudgeLoad, TheFixFollowsWhatTheClientFound) {
  // The load is taken by value, marked and returned, so a case can wrap FinishedLoad in place. The
  // same TimedOut or NotConnected result then has to blame the proxy instead of base_address.
  auto through_proxy = [](browser::TLoadOutcome load) {
    load.Result.ThroughProxy = true;
    return load;
  };
  auto certificate = [](browser::TCertificateProblem problem) {
    browser::TLoadOutcome load = FinishedLoad(TKind::TlsFailed, 0, false, "SSL peer certificate");
    load.Result.Certificate = problem;
    return load;
  };
  using TProblem = browser::TCertificateProblem;
  const struct {
    browser::TLoadOutcome load;
    const char* fragment;
    // Advice that would mislead for this result. For example, a 407 must ask for credentials and
    // not send the user to the proxy's administrator, and a plain connection failure must not
    // mention a proxy.
    const char* absent;
  } cases[] = {
      {.load = FinishedLoad(TKind::ProxyRefused, 407),
       .fragment = "it asks for credentials; give its user and password",
       .absent = "ask the proxy's administrator"},
      {.load = FinishedLoad(TKind::ProxyRefused, 502),
       .fragment =
           "the HTTPS proxy could not reach the gateway (proxy answered HTTP 502); check that the "
           "gateway runs and that base_address names it",
       .absent = "refused"},
      {.load = through_proxy(FinishedLoad(TKind::TimedOut, 0, false, "Timeout was reached")),
       .fragment =
           "not sent: connecting to the gateway through the proxy timed out (Timeout was reached); "
           "check that the proxy runs",
       .absent = "may or may not"},
      {.load = FinishedLoad(TKind::TimedOut, 0, false, "x"),
       .fragment = "connecting to the gateway timed out (x); check base_address and the network",
       .absent = "proxy"},
      {.load =
           through_proxy(FinishedLoad(TKind::NotConnected, 0, false, "Couldn't connect to server")),
       .fragment = "not reachable through the proxy (Couldn't connect to server); check that the "
                   "proxy runs",
       .absent = "base_address"},
      {.load = FinishedLoad(TKind::NotConnected, 0, false, "x"),
       .fragment = "check base_address and the network",
       .absent = "proxy"},
      {.load = certificate(TProblem::Expired),
       .fragment = "the gateway's certificate has expired: renew it",
       .absent = "ca_file"},
      {.load = certificate(TProblem::NotYetValid),
       .fragment = "check the clocks",
       .absent = "ca_file for a private CA"},
      {.load = certificate(TProblem::WrongHost),
       .fragment = "base_address must name a host",
       .absent = "ca_file"},
      {.load = certificate(TProblem::CaFileUnreadable),
       .fragment = "which the user that runs trelvo may read",
       .absent = "check the gateway's certificate"},
  };
  for (const auto& c : cases) {
    const TDeliveryOutcome outcome = JudgeLoad(c.load, kSettings);
    EXPECT_EQ(outcome.Status, TExitStatus::NotReachable) << c.fragment;
    EXPECT_NE(outcome.Message.find(c.fragment), std::string::npos) << outcome.Message;
    // A right fragment is not enough, because the line is joined from several parts and a second,
    // wrong remedy could follow the right one.
    EXPECT_EQ(outcome.Message.find(c.absent), std::string::npos) << outcome.Message;
  }
}

// A refusal for length (URI Too Long, Request Header Fields Too Large) says so, with the sizes.
TEST(JudgeLoad, RefusalsThatNameTheirFix) {
  // Two different numbers, so that a swap of the sizes would show in the expected text: 9123 fills
  // {message_bytes} and 27456 fills {address_bytes}.
  const TRequestSize size{9123, 27456};
  struct Case {
    browser::TLoadOutcome load;
    TExitStatus status;
    // The whole line is compared, so the 413 row also proves that the sizes and the advice to
    // shorten are left out there and that no stray "; " follows an empty fix.
    const char* message;
  } cases[] = {
      {.load = FinishedLoad(TKind::Answered, 414),
       .status = TExitStatus::Refused,
       .message =
           "not sent: the gateway refused the notification (HTTP 414); the message is too long for "
           "the gateway (9123 bytes of text, 27456 bytes in the request address): shorten the "
           "headlines, module, task or status"},
      {.load = FinishedLoad(TKind::Answered, 431),
       .status = TExitStatus::Refused,
       .message =
           "not sent: the gateway refused the notification (HTTP 431); the message is too long for "
           "the gateway (9123 bytes of text, 27456 bytes in the request address): shorten the "
           "headlines, module, task or status"},
      {.load = FinishedLoad(TKind::Answered, 413),
       .status = TExitStatus::Refused,
       .message = "not sent: the gateway refused the notification (HTTP 413)"},
  };
  for (const Case& c : cases) {
    const TDeliveryOutcome outcome = JudgeLoad(c.load, kSettings, size);
    EXPECT_EQ(outcome.Status, c.status) << c.message;
    EXPECT_EQ(outcome.Message, c.message);
  }
}

// The Windows certificate store's refusals: the client names the problem, the line says what it
// means and what fixes it on Windows after the client's words, and never points at ca_file.
TEST(JudgeLoad, TheWindowsStoresRefusalsSayTheirWindowsFix) {
  using TProblem = browser::TCertificateProblem;
  auto refused = [](TProblem problem) {
    browser::TLoadOutcome load = FinishedLoad(TKind::TlsFailed, 0, false,
                                              "the secure connection failed (WinHTTP error 12175)");
    load.Result.Certificate = problem;
    // ClientWords adds the store's explanation only when the kind is TlsFailed and this is the
    // judge; without it the problem set above would not bring in the Windows text.
    load.Result.Judge = browser::TCertificateJudge::WindowsStore;
    return load;
  };
  // The parenthesis opened before the client's words stays open here: {detail} wraps the words, ":
  // " and the store's explanation together, so each expected line below closes it after the
  // explanation.
  const std::string failed =
      "not sent: the TLS connection to the gateway failed (the secure connection failed (WinHTTP "
      "error 12175): ";
  const struct {
    const char* name;
    browser::TLoadOutcome load;
    // Where the failure row has its own fix, as for OutOfDate and WrongHost, it follows the
    // closing parenthesis and "; ". The other lines end at the parenthesis, because their fix
    // comes out empty when {certificate advice} is filled with nothing.
    std::string line;
  } cases[] = {
      {.name = "untrusted authority",
       .load = refused(TProblem::Untrusted),
       .line = failed +
               "the gateway's certificate comes from an authority that the Windows certificate "
               "store does not trust; for a private authority, import its certificate into the "
               "store (certutil -addstore Root ca.pem, as administrator))"},
      {.name = "out of date: the client's words, then the fix of the row",
       .load = refused(TProblem::OutOfDate),
       .line = failed +
               "the gateway's certificate has expired or is not valid yet; check this computer's "
               "date and time, or renew the gateway's certificate); the gateway's certificate has "
               "expired or is not valid yet: check this machine's date and time, or renew the "
               "certificate"},
      {.name = "another host",
       .load = refused(TProblem::WrongHost),
       .line = failed +
               "the gateway's certificate does not name the host in base_address; use the host "
               "name the certificate names); base_address must name a host the certificate is "
               "for"},
      {.name = "revoked",
       .load = refused(TProblem::Revoked),
       .line =
           failed + "the gateway's certificate was revoked; the gateway needs a new certificate)"},
      {.name = "revocation not checked",
       .load = refused(TProblem::RevocationUnchecked),
       .line = failed +
               "Windows could not check whether the gateway's certificate was revoked; let this "
               "computer reach the authority's revocation server (directly or through the "
               "proxy))"},
      {.name = "not for a server",
       .load = refused(TProblem::NotForServer),
       .line = failed +
               "the gateway's certificate is not valid for a server; the gateway needs a new "
               "certificate)"},
      {.name = "no common protocol",
       .load = refused(TProblem::NoCommonProtocol),
       .line = failed +
               "Windows and the gateway found no TLS version or cipher in common (TLS 1.2 or "
               "later is needed; Windows 7 needs update KB3140245 for it))"},
      {.name = "unnamed, as Wine says it",
       .load = refused(TProblem::Other),
       .line = failed +
               "check that the Windows certificate store trusts the gateway's certificate (for a "
               "private authority: certutil -addstore Root ca.pem, as administrator) and that the "
               "certificate names the host in base_address)"},
  };
  for (const auto& c : cases) {
    const TDeliveryOutcome outcome = JudgeLoad(c.load, kSettings);
    EXPECT_EQ(outcome.Status, TExitStatus::NotReachable) << c.name;
    EXPECT_EQ(outcome.Message, c.line) << c.name;
    EXPECT_EQ(outcome.Message.find("ca_file"), std::string::npos) << c.name;
  }

  // The same problem judged by the system's trust store and ca_file points at either.
  browser::TLoadOutcome linux_refusal = refused(TProblem::Untrusted);
  // The judge decides who explains: ClientWords now adds nothing, and FillingsFor fills
  // {certificate advice}, so the fix that was empty for Untrusted above appears after "; ".
  linux_refusal.Result.Judge = browser::TCertificateJudge::TrustStoreAndCaFile;
  linux_refusal.Result.Error = "SSL certificate problem: unable to get local issuer certificate";
  EXPECT_EQ(JudgeLoad(linux_refusal, kSettings).Message,
            "not sent: the TLS connection to the gateway failed (SSL certificate problem: unable "
            "to get local issuer certificate); check the gateway's certificate, or ca_file for a "
            "private CA");
}

TEST(RequestSizeOf, TheMessageInUtf8AndTheAddressAsSent) {
  // "ã" is 2 bytes of text and 6 in the address (%C3%A3).
  const TRequestSize size = RequestSizeOf("https://h.test/send/t/?cmd=chat&msg=*ã*");
  // The text *ã* is 1 + 2 + 1 bytes; only the decoded message counts, not the rest of the address.
  EXPECT_EQ(size.MessageBytes, 4u);
  // The asterisks stay as they are and only ã is encoded, so the address grows from 40 bytes to
  // 44.
  EXPECT_EQ(size.AddressBytes, std::string("https://h.test/send/t/?cmd=chat&msg=*%C3%A3*").size());
}

TEST(JudgeLoad, AbandonedLoadIsATimeout) {
  browser::TLoadOutcome load;
  // Loaded but not finished: the request may have gone out, so the status must be TimedOut,
  // whereas the same outcome without this flag is RuntimeFailed.
  load.Loaded = true;
  EXPECT_EQ(JudgeLoad(load, kSettings).Status, TExitStatus::TimedOut);
}

// The address in the client's words carries both secrets. JudgeLoad masks the line as a whole,
// after LineOf has put those words into it, so a secret is caught wherever in the line it landed.
TEST(JudgeLoad, NeverRepeatsASecretTheClientLibraryMentioned) {
  const TDeliveryOutcome outcome = JudgeLoad(
      FinishedLoad(TKind::Failed, 0, false, "bad URL https://h.test/send/ab12cd3/?id=XYZ12345ABC"),
      kSettings);
  EXPECT_EQ(outcome.Message.find("ab12cd3"), std::string::npos) << outcome.Message;
  EXPECT_EQ(outcome.Message.find("XYZ12345ABC"), std::string::npos) << outcome.Message;
  // Shows that the secrets were replaced in place and the address around them survived; without
  // it, an outcome that dropped the client's words would pass the two checks above.
  EXPECT_NE(outcome.Message.find("/send/***/?id=***"), std::string::npos) << outcome.Message;
}

}  // namespace
}  // namespace trelvo
