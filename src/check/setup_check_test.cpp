#include "check/setup_check.h"

#include <gtest/gtest.h>

#include <map>

namespace trelvo {
namespace {

using TEnvMap = std::map<std::string, std::string>;

std::function<std::optional<std::string>(const char*)> EnvOf(const TEnvMap& env) {
  return [env](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ParseEndpointTest, HostAndPortWithoutTheSecrets) {
  struct TCase {
    const char* Address;
    int DefaultPort;
    std::optional<TEndpoint> Expected;
  };
  const std::vector<TCase> cases = {
      {.Address = "https://gw.example",
       .DefaultPort = 80,
       .Expected = TEndpoint{"https", "gw.example", 443}},
      {.Address = "https://gw.example:8443/base",
       .DefaultPort = 80,
       .Expected = TEndpoint{"https", "gw.example", 8443}},
      {.Address = "http://127.0.0.1",
       .DefaultPort = 80,
       .Expected = TEndpoint{"http", "127.0.0.1", 80}},
      {.Address = "https://[::1]:9", .DefaultPort = 80, .Expected = TEndpoint{"https", "::1", 9}},
      {.Address = "http://user:pw@proxy",
       .DefaultPort = 1080,
       .Expected = TEndpoint{"http", "proxy", 1080}},
      {.Address = "proxy:3128", .DefaultPort = 1080, .Expected = TEndpoint{"http", "proxy", 3128}},
      {.Address = "https://", .DefaultPort = 80, .Expected = std::nullopt},
      {.Address = "https://gw:99999", .DefaultPort = 80, .Expected = std::nullopt},
      {.Address = "https://gw:x", .DefaultPort = 80, .Expected = std::nullopt},
  };
  for (const TCase& c : cases) {
    const std::optional<TEndpoint> got = ParseEndpoint(c.Address, c.DefaultPort);
    ASSERT_EQ(got.has_value(), c.Expected.has_value()) << c.Address;
    if (!got) continue;
    EXPECT_EQ(got->Scheme, c.Expected->Scheme) << c.Address;
    EXPECT_EQ(got->Host, c.Expected->Host) << c.Address;
    EXPECT_EQ(got->Port, c.Expected->Port) << c.Address;
  }
}

TEST(TlsFixTest, FollowsWhatTheHandshakeShowed) {
  using TProblem = browser::TCertificateProblem;
  using TKind = browser::THttpResult::TKind;
#ifdef _WIN32
  const std::string untrusted =
      "import the authority that issued it into the Windows certificate "
      "store (certutil -addstore Root ca.pem, as administrator)";
#else
  const std::string untrusted =
      "set ca_file to the certificate (PEM) of the authority that issued it, or add that "
      "authority to the system's trust store (update-ca-certificates)";
#endif
  struct TCase {
    const char* Name;
    TKind Kind;
    TProblem Problem;
    bool ThroughProxy;
    std::string Fix;
    long ProxyStatus = 0;
  };
  const TCase cases[] = {
      {.Name = "no TLS answer",
       .Kind = TKind::NotConnected,
       .Problem = TProblem::None,
       .ThroughProxy = false,
       .Fix = "check that base_address is the gateway's HTTPS address"},
      {.Name = "no TLS answer through a proxy",
       .Kind = TKind::NotConnected,
       .Problem = TProblem::None,
       .ThroughProxy = true,
       .Fix = "check that the proxy lets this machine reach gw.example"},
      {.Name = "untrusted",
       .Kind = TKind::TlsFailed,
       .Problem = TProblem::Untrusted,
       .ThroughProxy = false,
       .Fix = untrusted},
      {.Name = "refused for another reason",
       .Kind = TKind::TlsFailed,
       .Problem = TProblem::Other,
       .ThroughProxy = false,
       .Fix = untrusted},
      {.Name = "expired",
       .Kind = TKind::TlsFailed,
       .Problem = TProblem::Expired,
       .ThroughProxy = false,
       .Fix = "the gateway's certificate has expired: renew it"},
      {.Name = "not valid yet",
       .Kind = TKind::TlsFailed,
       .Problem = TProblem::NotYetValid,
       .ThroughProxy = false,
       .Fix =
           "the gateway's certificate is not valid yet: check the clocks of this machine and the "
           "gateway, or the certificate's start date"},
      {.Name = "out of date, which way unknown",
       .Kind = TKind::TlsFailed,
       .Problem = TProblem::OutOfDate,
       .ThroughProxy = false,
       .Fix = "the gateway's certificate has expired or is not valid yet: check this machine's "
              "date and "
              "time, or renew the certificate"},
      {.Name = "another host's",
       .Kind = TKind::TlsFailed,
       .Problem = TProblem::WrongHost,
       .ThroughProxy = true,
       .Fix = "base_address must name a host the certificate is for"},
      {.Name = "ca_file unreadable",
       .Kind = TKind::TlsFailed,
       .Problem = TProblem::CaFileUnreadable,
       .ThroughProxy = false,
       .Fix = "ca_file cannot be read as PEM certificates: name a PEM file of the authority that "
              "issued "
              "the gateway's certificate, which the user that runs trelvo may read"},
      {.Name = "the proxy asks for credentials",
       .Kind = TKind::ProxyRefused,
       .Problem = TProblem::None,
       .ThroughProxy = true,
       .Fix = "the proxy asks for credentials: give its user and password in the proxy setting "
              "(http://user:password@host:port), or correct them there",
       .ProxyStatus = 407},
      {.Name = "the proxy refuses the tunnel",
       .Kind = TKind::ProxyRefused,
       .Problem = TProblem::None,
       .ThroughProxy = true,
       .Fix = "check that the proxy lets this machine reach gw.example",
       .ProxyStatus = 403},
      {.Name = "the proxy cannot reach the gateway",
       .Kind = TKind::ProxyRefused,
       .Problem = TProblem::None,
       .ThroughProxy = true,
       .Fix = "the proxy could not reach gw.example: check that the gateway runs and that "
              "base_address "
              "names it",
       .ProxyStatus = 502},
  };
  for (const TCase& c : cases) {
    browser::TTlsProbe probe;
    probe.Kind = c.Kind;
    probe.Certificate = c.Problem;
    probe.ProxyStatus = c.ProxyStatus;
    EXPECT_EQ(TlsFix(probe, c.ThroughProxy, "gw.example"), c.Fix) << c.Name;
  }
}

// Tools that pass every step; a test breaks one.
class SetupCheckPolicyTest : public testing::Test {
 protected:
  TSetupCheckTools Tools;
  TEnvMap Env = {{"TRELVO_BASE_ADDRESS", "https://gw.example"},
                 {"TRELVO_ACCOUNT_TOKEN", "tk42xy7"},
                 {"TRELVO_INSTANCE_ID", "INST0042XYZ"}};
  std::vector<std::string> Connected;
  int Handshakes = 0;

  void SetUp() override {
    Tools.Settings.GetEnv = [this](const char* name) { return EnvOf(Env)(name); };
    Tools.Settings.ReadFile = [](const std::string&, std::string&) { return std::nullopt; };
    Tools.Settings.ReadableByOthers = [](const std::string&) { return false; };
    Tools.Settings.FileExists = [](const std::string&) { return false; };
    Tools.InspectPath = [](const std::string&) { return TPathFacts{}; };
    Tools.CanRead = [](const std::string&, std::string&) { return true; };
    Tools.StartHttps = [](std::string&) { return true; };
    Tools.TrustStore = [] { return std::string("/etc/ssl/certs"); };
    Tools.Resolve = [](const std::string&, std::vector<std::string>& addresses, std::string&) {
      addresses = {"192.0.2.7"};
      return true;
    };
    Tools.Connect = [this](const std::string& address, int port, std::chrono::milliseconds,
                           std::string&) {
      Connected.push_back(address + ":" + std::to_string(port));
      return true;
    };
    Tools.ProbeTls = [this](const std::string&, const browser::THttpOptions&) {
      ++Handshakes;
      browser::TTlsProbe probe;
      probe.Verified = true;
      probe.HaveCertificate = true;
      probe.Subject = "CN=gw.example";
      probe.Issuer = "CN=Example CA";
      probe.SecondsLeft = 90LL * 86400 + 5;
      return probe;
    };
    // A gateway: its pages answer, a send address with no account of its own is refused.
    Tools.Get = [this](const std::string& url, const browser::THttpOptions&) {
      Fetched.push_back(url);
      browser::THttpResult result;
      result.Kind = browser::THttpResult::TKind::Answered;
      result.Status = url.find("/send/") == std::string::npos ? 200 : 401;
      return result;
    };
    Tools.RandomHex = [] { return std::string("0123456789abcdef"); };
    Tools.InspectOutbox = [](const std::string&) { return TOutboxFacts{}; };
    Tools.InspectLog = [](const std::string&, std::string&) { return true; };
  }
  std::vector<std::string> Fetched;

  std::string Output(const TSetupCheckReport& report) {
    std::string text;
    for (const TCheckLine& line : report.Lines) text += FormatCheckLine(line) + "\n";
    return text;
  }
};

TEST_F(SetupCheckPolicyTest, AllPassAndSecretsAreMasked) {
  const TSetupCheckReport report = RunSetupCheck(Tools);
  const std::string text = Output(report);
  EXPECT_EQ(report.Status, TExitStatus::Done) << text;
  EXPECT_EQ(text.find("tk42xy7"), std::string::npos);
  EXPECT_EQ(text.find("INST0042XYZ"), std::string::npos);
  EXPECT_NE(text.find("ok    tls: handshake with gw.example verified; certificate CN=gw.example, "
                      "issued by CN=Example CA, 90 days left\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(Connected, std::vector<std::string>{"192.0.2.7:443"});
}

// The gateway has no way to try credentials without a message: a green check says so in its
// last line, and the sample's placeholders, which are sure to be refused, fail it.
TEST_F(SetupCheckPolicyTest, CredentialsAreSaidUntriedAndPlaceholdersFail) {
  const std::string untried =
      "skip  credentials: account_token and instance_id are tried only by a real send\n";
  const std::string green = Output(RunSetupCheck(Tools));
  ASSERT_GE(green.size(), untried.size());
  EXPECT_EQ(green.substr(green.size() - untried.size()), untried) << green;

  struct TCase {
    const char* Name;
    TEnvMap Values;
    const char* Step;
    const char* Line;
  };
  const TCase cases[] = {
      {.Name = "the sample's token",
       .Values = {{"TRELVO_ACCOUNT_TOKEN", "ab12cd3"}},
       .Step = "credentials",
       .Line =
           "fail  credentials: account_token still hold the sample settings file's placeholder; "
           "fix: set the account's own account_token and instance_id, as the gateway gave them\n"},
      {.Name = "the sample's token and instance id",
       .Values = {{"TRELVO_ACCOUNT_TOKEN", "ab12cd3"}, {"TRELVO_INSTANCE_ID", "XYZ12345ABC"}},
       .Step = "credentials",
       .Line =
           "fail  credentials: account_token and instance_id still hold the sample settings file's "
           "placeholders; fix: set the account's own account_token and instance_id, as the gateway "
           "gave them\n"},
      {.Name = "the sample's gateway",
       .Values = {{"TRELVO_BASE_ADDRESS", "https://api.gateway.example"}},
       .Step = "gateway address",
       .Line =
           "fail  gateway address: base_address is still the sample settings file's placeholder, "
           "https://api.gateway.example; fix: set base_address to the gateway's https address\n"},
  };
  for (const TCase& c : cases) {
    const TEnvMap kept = Env;
    for (const auto& [name, value] : c.Values) Env[name] = value;
    const TSetupCheckReport report = RunSetupCheck(Tools);
    const std::string text = Output(report);
    EXPECT_EQ(report.Status, TExitStatus::Configuration) << c.Name;
    EXPECT_EQ(report.FirstFailure, c.Step) << c.Name;
    EXPECT_NE(text.find(c.Line), std::string::npos) << c.Name << "\n" << text;
    EXPECT_EQ(text.find("ab12cd3"), std::string::npos) << "a secret's value is never shown";
    if (std::string(c.Step) == "gateway address") {
      EXPECT_EQ(text.find("connection:"), std::string::npos) << "the sample's gateway is tried";
    }
    Env = kept;
  }
}

#ifndef _WIN32
// A ca_file this user cannot read is named by its permissions, before the handshake that would
// only say the file could not be used.
TEST_F(SetupCheckPolicyTest, UnreadableCaFileNamesItsPermissions) {
  Env["TRELVO_CA_FILE"] = "/etc/trelvo/ca.pem";
  Tools.Settings.FileExists = [](const std::string&) { return true; };
  Tools.Settings.IsRegularFile = [](const std::string&) { return true; };
  Tools.CanRead = [](const std::string&, std::string& error) {
    error = "Permission denied";
    return false;
  };
  const TSetupCheckReport report = RunSetupCheck(Tools);
  const std::string text = Output(report);
  EXPECT_EQ(report.FirstFailure, "ca_file") << text;
  EXPECT_EQ(report.Status, TExitStatus::NotReachable);
  EXPECT_NE(text.find("fail  ca_file: /etc/trelvo/ca.pem cannot be read by the user running "
                      "trelvo (Permission denied); fix: let that user read it: chmod 644 "
                      "/etc/trelvo/ca.pem"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("skip  tls: needs ca_file\n"), std::string::npos) << text;
}
#endif

// Settings that cannot be read are a matter of the file's permissions or the user's group; any
// other fault of the settings, of the value the line names.
TEST_F(SetupCheckPolicyTest, TheSettingsFixFollowsWhyTheyCouldNotBeLoaded) {
  Env["TRELVO_CONFIG"] = "/etc/trelvo/trelvo.ini";
  Tools.Settings.ReadFile = [](const std::string&,
                               std::string& error) -> std::optional<std::string> {
    error = "Permission denied";
    return std::nullopt;
  };
  std::string text = Output(RunSetupCheck(Tools));
#ifdef _WIN32
  EXPECT_NE(text.find("; fix: let the account that runs Trelvo.exe read /etc/trelvo/trelvo.ini"),
            std::string::npos)
      << text;
#else
  EXPECT_NE(text.find("; fix: let the user that runs trelvo read /etc/trelvo/trelvo.ini: on a "
                      "host, root owns it with the group trelvo (chown root:trelvo "
                      "/etc/trelvo/trelvo.ini; chmod 640 /etc/trelvo/trelvo.ini)"),
            std::string::npos)
      << text;
#endif
  Env.erase("TRELVO_CONFIG");
  Env.erase("TRELVO_BASE_ADDRESS");
  text = Output(RunSetupCheck(Tools));
  EXPECT_NE(text.find("fail  settings: setting base_address is missing"), std::string::npos)
      << text;
  EXPECT_NE(text.find("; fix: correct the setting the line names"), std::string::npos) << text;

  // A settings file named that does not exist is made, or another named: no setting is wrong.
  Env["TRELVO_CONFIG"] = "/srv/jobs/trelvo.ini";
  Tools.Settings.ReadFile = [](const std::string&, std::string&) { return std::nullopt; };
  text = Output(RunSetupCheck(Tools));
  EXPECT_NE(text.find("fail  settings: settings file /srv/jobs/trelvo.ini (named by TRELVO_CONFIG) "
                      "does not exist; create it or name another one; fix: make "
                      "/srv/jobs/trelvo.ini with a [gateway] section"),
            std::string::npos)
      << text;
}

// What a send finds out only too late fails here, with the address that fixes it: plain http to
// a server that speaks TLS (found by a handshake, with no request), a path the server has
// nothing under (found by GETs of root pages). Then comes the probe of a send address that can
// send nothing, alone for an address without a path.
TEST_F(SetupCheckPolicyTest, TheGatewaysAddressIsTriedAsASendTakesIt) {
  using TKind = browser::THttpResult::TKind;
  const std::string kProbe = "https://gw.example/send/trelvo-check-0123456789abcdef/?cmd=chat";
  const std::string kProbeUnderApi =
      "https://gw.example/api/send/trelvo-check-0123456789abcdef/?cmd=chat";
  struct TCase {
    const char* Name;
    const char* BaseAddress;
    std::map<std::string, long> Answers;  ///< status by url; a url not here gets no answer
    bool SpeaksTls = false;               ///< a TLS handshake at the https:// address succeeds
    TExitStatus Status = TExitStatus::Done;
    const char* Line;
    std::vector<std::string> Fetched;
  };
  const std::vector<TCase> cases = {
      {.Name = "no path: the probe alone",
       .BaseAddress = "https://gw.example",
       .Answers = {{"https://gw.example/", 200}, {kProbe, 401}},
       .Line = "ok    tls: handshake with gw.example verified",
       .Fetched = {kProbe}},
      {.Name = "path the server has something under",
       .BaseAddress = "https://gw.example/api",
       .Answers = {{"https://gw.example/api/", 401}, {kProbeUnderApi, 401}},
       .Line = "ok    gateway path: https://gw.example/api/ answers HTTP (401)\n",
       .Fetched = {"https://gw.example/api/", kProbeUnderApi}},
      {.Name = "path the server has nothing under",
       .BaseAddress = "https://gw.example:8443/wrong",
       .Answers = {{"https://gw.example:8443/wrong/", 404}, {"https://gw.example:8443/", 200}},
       .Status = TExitStatus::Configuration,
       .Line = "fail  gateway path: https://gw.example:8443/wrong/ is not found (HTTP 404) where "
               "https://gw.example:8443/ answers (HTTP 200): the path /wrong is not the "
               "gateway's; fix: set base_address to the gateway's address: "
               "https://gw.example:8443, with a path only where the gateway is served under one",
       .Fetched = {"https://gw.example:8443/wrong/", "https://gw.example:8443/"}},
      {.Name = "path under a server that has nothing anywhere",
       .BaseAddress = "https://gw.example/api",
       .Answers = {{"https://gw.example/api/", 404},
                   {"https://gw.example/", 404},
                   {kProbeUnderApi, 404}},
       .Line = "ok    gateway path: https://gw.example/api/ answers HTTP (404)",
       .Fetched = {"https://gw.example/api/", "https://gw.example/", kProbeUnderApi}},
      {.Name = "path where nothing answers HTTP",
       .BaseAddress = "https://gw.example/api",
       .Answers = {},
       .Status = TExitStatus::NotReachable,
       .Line = "fail  gateway path: no HTTP answer from https://gw.example/api/ (Empty reply "
               "from server); fix: check that base_address is the address of the gateway",
       .Fetched = {"https://gw.example/api/"}},
      {.Name = "plain http to a TLS server",
       .BaseAddress = "http://127.0.0.1:8443",
       .Answers = {},
       .SpeaksTls = true,
       .Status = TExitStatus::Configuration,
       .Line = "fail  tls: http://127.0.0.1:8443 is plain http, but 127.0.0.1 port 8443 speaks "
               "TLS: a send would go out there and never be answered; fix: write base_address "
               "with https://: https://127.0.0.1:8443",
       .Fetched = {}},
      {.Name = "plain http to a plain http server",
       .BaseAddress = "http://127.0.0.1:8080",
       .Answers = {{"http://127.0.0.1:8080/send/trelvo-check-0123456789abcdef/?cmd=chat", 404}},
       .Line = "ok    tls: not used: plain http to a loopback host",
       .Fetched = {"http://127.0.0.1:8080/send/trelvo-check-0123456789abcdef/?cmd=chat"}},
  };
  for (const TCase& c : cases) {
    Env["TRELVO_BASE_ADDRESS"] = c.BaseAddress;
    Fetched.clear();
    Tools.Get = [&](const std::string& url, const browser::THttpOptions& options) {
      Fetched.push_back(url);
      // A root page is asked for as it is; the probe goes as a send goes.
      EXPECT_EQ(options.MaxRedirects, url.find("/send/") == std::string::npos ? 0 : 5) << c.Name;
      browser::THttpResult result;
      result.Kind = TKind::ConnectionLost;
      result.Error = "Empty reply from server";
      if (const auto it = c.Answers.find(url); it != c.Answers.end()) {
        result.Kind = TKind::Answered;
        result.Status = it->second;
      }
      return result;
    };
    Tools.ProbeTls = [&](const std::string& base_address, const browser::THttpOptions&) {
      browser::TTlsProbe probe;
      // An https gateway's handshake passes; an http one's address speaks TLS or not.
      probe.Verified = std::string(c.BaseAddress).rfind("https://", 0) == 0 || c.SpeaksTls;
      EXPECT_EQ(base_address.rfind("https://", 0), 0U) << c.Name;
      probe.Kind = TKind::NotConnected;
      return probe;
    };
    const TSetupCheckReport report = RunSetupCheck(Tools);
    const std::string text = Output(report);
    EXPECT_EQ(report.Status, c.Status) << c.Name << "\n" << text;
    EXPECT_NE(text.find(std::string("\n") + c.Line), std::string::npos) << c.Name << "\n" << text;
    EXPECT_EQ(Fetched, c.Fetched) << c.Name;
  }
}

// A server that answers 2xx to a send address no account can have would take every send as
// delivered: that fails. Any other answer passes and is named; no answer fails. The probe goes
// as a send goes and carries neither secret.
TEST_F(SetupCheckPolicyTest, TheSendAddressProbeTellsAGatewayFromAServerThatTakesAnything) {
  using TKind = browser::THttpResult::TKind;
  const std::string probe = "https://gw.example/send/trelvo-check-0123456789abcdef/?cmd=chat";
  const std::string can_send_nothing =
      probe +
      ", which can send nothing (a token no account has, no instance, recipient or "
      "message),";
  struct TCase {
    const char* Name;
    TKind Kind = TKind::Answered;
    long Status = 0;
    TExitStatus Expected = TExitStatus::Done;
    std::string Line;
  };
  const std::vector<TCase> cases = {
      {.Name = "a gateway: wrong account",
       .Status = 401,
       .Line = "ok    send address: " + can_send_nothing +
               " is refused (HTTP 401), as a gateway refuses it\n"},
      {.Name = "a gateway: forbidden", .Status = 403, .Line = "is refused (HTTP 403)"},
      {.Name = "a gateway: no such account", .Status = 404, .Line = "is refused (HTTP 404)"},
      {.Name = "a gateway: malformed send", .Status = 400, .Line = "is refused (HTTP 400)"},
      {.Name = "a failing server",
       .Status = 500,
       .Line = " is answered HTTP 500, which no send counts as delivered\n"},
      {.Name = "a redirect that ends in a redirect",
       .Status = 302,
       .Line = " is answered HTTP 302, which no send counts as delivered\n"},
      {.Name = "a catch-all server",
       .Status = 200,
       .Expected = TExitStatus::Configuration,
       .Line = "fail  send address: " + can_send_nothing +
               " is answered HTTP 200: https://gw.example is not a messaging gateway of this "
               "kind, and every send there would be reported delivered while nothing goes "
               "out; fix: set base_address to the gateway's address, as its provider gave it "
               "with the account token\n"},
      {.Name = "a server that answers with no content",
       .Status = 204,
       .Expected = TExitStatus::Configuration,
       .Line = " is answered HTTP 204: https://gw.example is not a messaging gateway"},
      {.Name = "no answer",
       .Kind = TKind::TimedOut,
       .Expected = TExitStatus::NotReachable,
       .Line = "fail  send address: " + can_send_nothing +
               " has no HTTP answer (Operation timed out); fix: check that base_address is the "
               "address of the gateway, and that it runs\n"},
  };
  Env["TRELVO_PROXY"] = "proxy.example:3128";
  Env["TRELVO_TIMEOUT"] = "9";
  for (const TCase& c : cases) {
    Fetched.clear();
    Tools.Get = [&](const std::string& url, const browser::THttpOptions& options) {
      Fetched.push_back(url);
      EXPECT_EQ(options.Proxy, "proxy.example:3128") << c.Name;
      EXPECT_EQ(options.Timeout, std::chrono::seconds(9)) << c.Name;
      EXPECT_EQ(options.MaxRedirects, 5) << "redirects are followed as a send follows them";
      browser::THttpResult result;
      result.Kind = c.Kind;
      result.Status = c.Status;
      result.Error = "Operation timed out";
      return result;
    };
    const TSetupCheckReport report = RunSetupCheck(Tools);
    const std::string text = Output(report);
    EXPECT_EQ(report.Status, c.Expected) << c.Name << "\n" << text;
    if (c.Expected != TExitStatus::Done) {
      EXPECT_EQ(report.FirstFailure, "send address") << c.Name;
    }
    EXPECT_NE(text.find(c.Line), std::string::npos) << c.Name << "\n" << text;
    EXPECT_EQ(Fetched, std::vector<std::string>{probe}) << c.Name;
  }
}

// The probe's token is new in every check, and only of letters the settings refuse in a token.
TEST(SetupCheckToolsTest, TheProbesTokenIsRandomHex) {
  const TSetupCheckTools tools = ProcessSetupCheckTools({});
  const std::string first = tools.RandomHex();
  EXPECT_EQ(first.size(), 16U);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(tools.RandomHex(), first);
}

TEST_F(SetupCheckPolicyTest, FirstFailureDecidesTheStatusAndLaterStepsThatNeedItAreSkipped) {
  Tools.Resolve = [](const std::string&, std::vector<std::string>&, std::string& error) {
    error = "Name or service not known";
    return false;
  };
  Tools.InspectOutbox = [](const std::string&) {
    TOutboxFacts facts;
    facts.Error = "Read-only file system";
    return facts;
  };
  Env["TRELVO_OUTBOX"] = "/var/spool/trelvo";
  const TSetupCheckReport report = RunSetupCheck(Tools);
  EXPECT_EQ(report.Status, TExitStatus::NotReachable) << Output(report);
  EXPECT_EQ(report.FirstFailure, "name");
  EXPECT_TRUE(Connected.empty());
  EXPECT_EQ(Handshakes, 0);
  EXPECT_NE(Output(report).find("skip  tls: needs the connection"), std::string::npos);
  // The outbox does not need the network: it is still checked.
  EXPECT_NE(Output(report).find("fail  outbox: /var/spool/trelvo cannot be written"),
            std::string::npos);
}

// The proxy setting, on both platforms; on Linux the environment's proxy too (Windows leaves its
// system proxy to WinHTTP).
TEST_F(SetupCheckPolicyTest, ThroughAProxyOnlyTheProxyIsResolvedAndConnected) {
  std::vector<TEnvMap> proxies = {{{"TRELVO_PROXY", "proxy.example:3128"}}};
#ifndef _WIN32
  proxies.push_back({{"https_proxy", "http://user:pw-hidden-42@proxy.example:3128"}});
#endif
  for (const TEnvMap& proxy : proxies) {
    Connected.clear();
    for (const auto& [name, value] : proxy) Env[name] = value;
    std::vector<std::string> resolved;
    Tools.Resolve = [&](const std::string& host, std::vector<std::string>& addresses,
                        std::string&) {
      resolved.push_back(host);
      addresses = {"192.0.2.9"};
      return true;
    };
    const TSetupCheckReport report = RunSetupCheck(Tools);
    const std::string by = proxy.begin()->first;
    EXPECT_EQ(report.Status, TExitStatus::Done) << by << "\n" << Output(report);
    EXPECT_EQ(resolved, std::vector<std::string>{"proxy.example"}) << by;
    EXPECT_EQ(Connected, std::vector<std::string>{"192.0.2.9:3128"}) << by;
    EXPECT_EQ(Output(report).find("pw-hidden-42"), std::string::npos) << Output(report);
    for (const auto& [name, value] : proxy) Env.erase(name);
  }
}

TEST_F(SetupCheckPolicyTest, SettingsWarningsAreShownWithoutFailing) {
  Tools.Settings.ConfigOption = "/etc/trelvo/trelvo.ini";
  Tools.Settings.ReadFile = [](const std::string&, std::string&) -> std::optional<std::string> {
    return "[gateway]\nbogus = 1\n";
  };
  const TSetupCheckReport report = RunSetupCheck(Tools);
  EXPECT_EQ(report.Status, TExitStatus::Done) << Output(report);
  EXPECT_NE(Output(report).find("warn  settings: settings file /etc/trelvo/trelvo.ini: unknown key "
                                "\"bogus\" ignored\n"),
            std::string::npos)
      << Output(report);
}

// A settings file saved as ANSI (older Notepad): an accented path reads as the code page says,
// and --check says that it was read so, without failing.
TEST_F(SetupCheckPolicyTest, AnsiSettingsFileIsReadInTheCodePageAndSaysSo) {
  Tools.Settings.ConfigOption = "/etc/trelvo/trelvo.ini";
  Tools.Settings.ReadFile = [](const std::string&, std::string&) -> std::optional<std::string> {
    return "[gateway]\nlog = /srv/Sa\xED"
           "da.log\n";
  };
  const TSetupCheckReport report = RunSetupCheck(Tools);
  const std::string text = Output(report);
  EXPECT_EQ(report.Status, TExitStatus::Done) << text;
  EXPECT_NE(text.find("ok    setting log: /srv/Saída.log (from /etc/trelvo/trelvo.ini)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("warn  settings file: /etc/trelvo/trelvo.ini is not UTF-8 and has no byte "
                      "order mark: read as Windows-1252, the system's ANSI code page; save it as "
                      "UTF-8 so that no editor or system reads it otherwise\n"),
            std::string::npos)
      << text;
}

// The file is read once, by the loader: its values show with their origins, and a file others can
// read fails its permissions step instead of also warning.
TEST_F(SetupCheckPolicyTest, TheSettingsFileIsReadOnceAndItsPermissionsAreOneStep) {
  Env.erase("TRELVO_BASE_ADDRESS");
  Tools.Settings.ConfigOption = "/etc/trelvo/trelvo.ini";
  int reads = 0;
  Tools.Settings.ReadFile = [&reads](const std::string&,
                                     std::string&) -> std::optional<std::string> {
    ++reads;
    return "[gateway]\nbase_address = https://gw.example/\ntimeout = 9\n";
  };
  Tools.Settings.ReadableByOthers = [](const std::string&) { return true; };
  Tools.InspectPath = [](const std::string&) {
    TPathFacts facts;
    facts.Exists = true;
    facts.ModeKnown = true;
    facts.Mode = 0644;
    return facts;
  };
  const TSetupCheckReport report = RunSetupCheck(Tools);
  const std::string text = Output(report);
  EXPECT_EQ(reads, 1) << text;
  EXPECT_NE(text.find("ok    setting base_address: https://gw.example/ (from "
                      "/etc/trelvo/trelvo.ini)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ok    setting timeout: 9 (from /etc/trelvo/trelvo.ini)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ok    setting account_token: *** (secret, from TRELVO_ACCOUNT_TOKEN)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ok    setting retries: 3 (default)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("warn  "), std::string::npos) << text;
  EXPECT_NE(text.find("fail  permissions of the settings file: /etc/trelvo/trelvo.ini is open to "
                      "other users (mode 0644)"),
            std::string::npos)
      << text;
  EXPECT_EQ(report.Status, TExitStatus::Configuration) << text;
}

// A log a run would refuse fails the check with the settings' status, after the steps that the
// sending needs, which still run.
TEST_F(SetupCheckPolicyTest, LogThatARunWouldRefuseFailsTheLogStep) {
  Env["TRELVO_LOG"] = "/var/log/trelvo/trelvo.log";
  std::string inspected;
  Tools.InspectLog = [&inspected](const std::string& path, std::string& problem) {
    inspected = path;
    problem = "it is a symbolic link; name the file itself";
    return false;
  };
  const TSetupCheckReport report = RunSetupCheck(Tools);
  EXPECT_EQ(report.Status, TExitStatus::Configuration) << Output(report);
  EXPECT_EQ(report.FirstFailure, "log");
  EXPECT_EQ(inspected, "/var/log/trelvo/trelvo.log");
  EXPECT_NE(Output(report).find("fail  log: /var/log/trelvo/trelvo.log cannot take a run's line: "
                                "it is a symbolic link; name the file itself; fix: "),
            std::string::npos)
      << Output(report);
  EXPECT_EQ(Handshakes, 1);
}

TEST_F(SetupCheckPolicyTest, HttpsClientThatCannotStartIsStatus7) {
  Tools.StartHttps = [](std::string& error) {
    error = "libcurl could not be loaded";
    return false;
  };
  const TSetupCheckReport report = RunSetupCheck(Tools);
  EXPECT_EQ(report.Status, TExitStatus::RuntimeFailed);
  EXPECT_TRUE(Connected.empty());
}

}  // namespace
}  // namespace trelvo
