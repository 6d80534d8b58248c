// The real sender through a real HTTPS proxy (Debian's tinyproxy, started by the test) to the
// real trelvo-gateway: a proxy that tunnels delivers the notification exactly once, and one that
// refuses the tunnel is reported as the proxy's refusal, never as the gateway's. A proxy that
// asks for credentials gets them from the proxy setting, and a SOCKS 5 proxy (Debian's
// microsocks) carries the request too; the password is never shown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "gateway_process.h"
#include "run/exit_status.h"
#include "scratch_disk.h"
#include "whole_file.h"

namespace trelvo::gateway::e2e {
namespace {

using std::chrono::milliseconds;
using trelvo::e2e::TTempDir;

// A loopback port that was free a moment ago (tinyproxy takes a port number, not port 0).
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

/// tinyproxy on 127.0.0.1, in the foreground, logging every request to a file.
class TProxy {
 public:
  /// `allow_tunnels`: CONNECT to any port; otherwise only to port 443, so the gateway's port is
  /// refused with 403.
  /// `credentials` ("user password"): the proxy asks for them (407) before anything else.
  /// `hosts`: the hosts file the proxy resolves names with (WithHosts); empty: the machine's.
  TProxy(const TTempDir& dir, const std::string& name, bool allow_tunnels,
         const std::string& credentials = "", const std::string& hosts = "")
      : Log(dir.Path() + "/" + name + ".log") {
    for (int attempt = 0; attempt < 5 && Port == 0; ++attempt) {
      const int port = FreeLoopbackPort();
      std::string config = "Port " + std::to_string(port) +
                           "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                           "LogLevel Connect\nLogFile \"" +
                           Log + "\"\n";
      if (!allow_tunnels) config += "ConnectPort 443\n";
      if (!credentials.empty()) config += "BasicAuth " + credentials + "\n";
      trelvo::e2e::TCommand command;
      command.Args = {TRELVO_TINYPROXY, "-d", "-c", dir.Write(name + ".conf", config)};
      if (!hosts.empty()) command = trelvo::e2e::WithHosts(dir, hosts, command);
      auto child = std::make_unique<trelvo::e2e::TChild>(command);
      if (trelvo::e2e::WaitUntil([&] { return Accepts(port); }, milliseconds(5000))) {
        Child = std::move(child);
        Port = port;
      }
    }
    if (Port == 0) ADD_FAILURE() << "tinyproxy did not start (is it installed? scripts/bootstrap)";
  }

  std::string Address() const { return "http://127.0.0.1:" + std::to_string(Port); }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(Port); }

  /// Stops the proxy (SIGSTOP) or lets it go on: stopped, it still takes connections (the kernel
  /// completes them for its listening socket) and answers nothing, as a proxy that hangs.
  void Hang(bool hang) const {
    if (Child) kill(Child->Pid(), hang ? SIGSTOP : SIGCONT);
  }

  /// CONNECT requests the proxy has read so far, whether it tunnelled or refused them.
  int ConnectRequests() const {
    std::ifstream in(Log);
    int count = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find("): CONNECT ") != std::string::npos) ++count;
    }
    return count;
  }

 private:
  std::string Log;
  std::unique_ptr<trelvo::e2e::TChild> Child;
  int Port = 0;
};

/// Debian's microsocks, a SOCKS 5 proxy, on 127.0.0.1 with a user name and password; it logs
/// each target it connects to as the client named it (a host name, or an address).
class TSocksProxy {
 public:
  /// `hosts`: the hosts file the proxy resolves names with (WithHosts); empty: the machine's.
  TSocksProxy(const TTempDir& dir, const std::string& user, const std::string& password,
              const std::string& hosts = "")
      : Log(dir.Path() + "/socks.log") {
    for (int attempt = 0; attempt < 5 && Port == 0; ++attempt) {
      const int port = FreeLoopbackPort();
      trelvo::e2e::TCommand command;
      command.Args = {"/bin/sh",
                      "-c",
                      "exec \"$0\" \"$@\" >>\"$LOG\" 2>&1",
                      TRELVO_MICROSOCKS,
                      "-i",
                      "127.0.0.1",
                      "-p",
                      std::to_string(port),
                      "-u",
                      user,
                      "-P",
                      password};
      command.Env = {{"LOG", Log}};
      if (!hosts.empty()) command = trelvo::e2e::WithHosts(dir, hosts, command);
      auto child = std::make_unique<trelvo::e2e::TChild>(command);
      if (trelvo::e2e::WaitUntil([&] { return Accepts(port); }, milliseconds(5000))) {
        Child = std::move(child);
        Port = port;
      }
    }
    if (Port == 0) ADD_FAILURE() << "microsocks did not start (is it installed? scripts/bootstrap)";
  }

  std::string HostPort() const { return "127.0.0.1:" + std::to_string(Port); }

  /// The targets the proxy connected to so far ("localhost:8443"), waiting a moment for the
  /// line of a connection that has just been made.
  std::vector<std::string> Targets(size_t at_least) const {
    std::vector<std::string> targets;
    trelvo::e2e::WaitUntil(
        [&] {
          targets.clear();
          std::ifstream in(Log);
          for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(": connected to ");
            if (at != std::string::npos) targets.push_back(line.substr(at + 15));
          }
          return targets.size() >= at_least;
        },
        milliseconds(5000));
    return targets;
  }

 private:
  std::string Log;
  std::unique_ptr<trelvo::e2e::TChild> Child;
  int Port = 0;
};

/// Every file under `folder` that holds `text`.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text) {
  std::vector<std::string> holding;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    if (ReadWholeFile(entry.path()).find(text) != std::string::npos)
      holding.push_back(entry.path().string());
  }
  return holding;
}

class ProxyTest : public testing::Test {
 protected:
  TTempDir Dir;
  TGatewayProcess Gateway{Dir.Path() + "/gateway"};

  /// The sender with the gateway's settings file, the proxy in https_proxy and nothing
  /// exempted from it; `hosts`, the hosts file it resolves names with (empty: the machine's).
  trelvo::e2e::TFinished Send(const std::string& proxy, const std::vector<std::string>& args,
                              const std::map<std::string, std::optional<std::string>>& env = {},
                              const std::string& hosts = "") {
    trelvo::e2e::TCommand command;
    command.Args = {TRELVO_BIN, "--config", Gateway.SettingsFile()};
    command.Args.insert(command.Args.end(), args.begin(), args.end());
    command.Env = {
        {"XDG_CONFIG_HOME", Dir.Path()}, {"DISPLAY", std::nullopt},     {"LC_ALL", "pt_BR.UTF-8"},
        {"https_proxy", proxy},          {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},
        {"ALL_PROXY", std::nullopt},     {"no_proxy", std::nullopt},    {"NO_PROXY", std::nullopt}};
    for (const auto& [name, value] : env) command.Env[name] = value;
    if (!hosts.empty()) command = trelvo::e2e::WithHosts(Dir, hosts, command);
    return trelvo::e2e::RunProcess(command, milliseconds(60000));
  }
};

const std::vector<std::string> kSend = {"Backup",  "Servidor 1", "ERP",
                                        "Noturno", "OK",         "11987654321"};

TEST_F(ProxyTest, TunnellingProxyDeliversExactlyOnce) {
  ASSERT_TRUE(Gateway.Started());
  TProxy proxy(Dir, "tunnel", true);
  const trelvo::e2e::TFinished finished = Send(proxy.Address(), kSend);
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << finished.Stderr;
  EXPECT_EQ(finished.Stderr, "");
  EXPECT_EQ(Gateway.StoredCount(), 1u) << "delivered exactly once";
  EXPECT_EQ(proxy.ConnectRequests(), 1) << "through the proxy";
  const THttpsResponse latest = Gateway.Get("/api/messages/latest?format=text");
  EXPECT_NE(latest.Body.find("Status: _OK_"), std::string::npos) << latest.Body;
  std::cout << "| through a tunnelling proxy | " << finished.ExitStatus << " | "
            << finished.Elapsed.count() << " ms | " << Gateway.StoredCount() << " | "
            << proxy.ConnectRequests() << " |\n";
}

TEST_F(ProxyTest, ProxySettingWinsOverTheEnvironment) {
  ASSERT_TRUE(Gateway.Started());
  TProxy proxy(Dir, "setting", true);
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const trelvo::e2e::TFinished finished =
      Send(unreachable, kSend,
           {{"TRELVO_PROXY", proxy.Address().substr(std::string("http://").size())}});
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << finished.Stderr;
  EXPECT_EQ(Gateway.StoredCount(), 1u) << "delivered exactly once";
  EXPECT_EQ(proxy.ConnectRequests(), 1) << "through the setting's proxy";
}

TEST_F(ProxyTest, RefusingProxyIsReportedAsTheProxysRefusal) {
  ASSERT_TRUE(Gateway.Started());
  TProxy proxy(Dir, "refuse", false);
  const trelvo::e2e::TFinished finished = Send(proxy.Address(), kSend);
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::NotReachable)) << finished.Stderr;
  EXPECT_EQ(std::count(finished.Stderr.begin(), finished.Stderr.end(), '\n'), 1) << finished.Stderr;
  EXPECT_NE(finished.Stderr.find("the HTTPS proxy refused to connect to the gateway"),
            std::string::npos)
      << finished.Stderr;
  EXPECT_NE(finished.Stderr.find("HTTP 403"), std::string::npos) << finished.Stderr;
  EXPECT_EQ(finished.Stderr.find("account_token"), std::string::npos)
      << "a proxy's refusal is not the gateway's: " << finished.Stderr;
  EXPECT_EQ(Gateway.StoredCount(), 0u);
  EXPECT_EQ(proxy.ConnectRequests(), 1) << "asked once: a refusal is not retried";
  std::cout << "| through a proxy that refuses CONNECT | " << finished.ExitStatus << " | "
            << finished.Elapsed.count() << " ms | " << Gateway.StoredCount() << " | "
            << proxy.ConnectRequests() << " |\n";
}

TEST_F(ProxyTest, FlushThroughTheProxyDeliversWhatItRemoves) {
  ASSERT_TRUE(Gateway.Started());
  TProxy proxy(Dir, "flush", true);
  const std::map<std::string, std::optional<std::string>> outbox = {
      {"TRELVO_OUTBOX", Dir.Path() + "/outbox"}, {"TRELVO_RETRIES", "0"}};
  // Queued while the proxy cannot be reached at all.
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  for (int i = 0; i < 2; ++i) {
    const trelvo::e2e::TFinished queued = Send(unreachable, kSend, outbox);
    ASSERT_EQ(queued.ExitStatus, ToInt(TExitStatus::Queued)) << queued.Stderr;
  }
  ASSERT_EQ(Gateway.StoredCount(), 0u);
  const trelvo::e2e::TFinished flushed = Send(proxy.Address(), {"--flush"}, outbox);
  EXPECT_EQ(flushed.ExitStatus, ToInt(TExitStatus::Done)) << flushed.Stderr;
  EXPECT_EQ(flushed.Stdout, "outbox: 2 delivered, 0 waiting, 0 failed\n");
  EXPECT_EQ(Gateway.StoredCount(), 2u) << "every entry removed was delivered";
  EXPECT_EQ(proxy.ConnectRequests(), 1) << "one tunnel, kept open, carries the whole flush";
}

// A proxy that runs but cannot reach the gateway (tinyproxy answers the CONNECT with 500) has
// refused nothing: the line says the gateway is not reachable through it, with the gateway's fix
// rather than the proxy's, and the outbox keeps the notification for the next run, which
// delivers it once the gateway is back.
TEST_F(ProxyTest, AProxyThatCannotReachTheGatewayKeepsTheNotificationForTheNextRun) {
  ASSERT_TRUE(Gateway.Started());
  TProxy proxy(Dir, "gateway-down", true);
  const std::map<std::string, std::optional<std::string>> down = {
      {"TRELVO_BASE_ADDRESS", "https://127.0.0.1:" + std::to_string(FreeLoopbackPort())},
      {"TRELVO_RETRIES", "0"}};
  auto with_outbox = down;
  with_outbox["TRELVO_OUTBOX"] = Dir.Path() + "/outbox";
  const auto expect_the_gateways_fault = [](const trelvo::e2e::TFinished& run) {
    EXPECT_EQ(std::count(run.Stderr.begin(), run.Stderr.end(), '\n'), 1) << run.Stderr;
    EXPECT_NE(run.Stderr.find("not sent: the HTTPS proxy could not reach the gateway (proxy "
                              "answered HTTP 500); check that the gateway runs and that "
                              "base_address names it"),
              std::string::npos)
        << run.Stderr;
    EXPECT_EQ(run.Stderr.find("refused"), std::string::npos) << run.Stderr;
    EXPECT_EQ(run.Stderr.find("administrator"), std::string::npos) << run.Stderr;
  };
  const trelvo::e2e::TFinished bare = Send(proxy.Address(), kSend, down);
  EXPECT_EQ(bare.ExitStatus, ToInt(TExitStatus::NotReachable)) << bare.Stderr;
  expect_the_gateways_fault(bare);
  const trelvo::e2e::TFinished kept = Send(proxy.Address(), kSend, with_outbox);
  EXPECT_EQ(kept.ExitStatus, ToInt(TExitStatus::Queued)) << kept.Stderr;
  expect_the_gateways_fault(kept);
  EXPECT_NE(kept.Stderr.find("for the next run (1 waiting)"), std::string::npos) << kept.Stderr;
  const trelvo::e2e::TFinished flush = Send(proxy.Address(), {"--flush"}, with_outbox);
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::NotReachable)) << flush.Stderr;
  expect_the_gateways_fault(flush);
  // --check names the same fix.
  const trelvo::e2e::TFinished checked = Send(proxy.Address(), {"--check"}, down);
  EXPECT_EQ(checked.ExitStatus, ToInt(TExitStatus::NotReachable)) << checked.Stdout;
  EXPECT_NE(checked.Stdout.find("; fix: the proxy could not reach 127.0.0.1: check that the "
                                "gateway runs and that base_address names it\n"),
            std::string::npos)
      << checked.Stdout;
  EXPECT_EQ(Gateway.StoredCount(), 0u);

  with_outbox.erase("TRELVO_BASE_ADDRESS");
  const trelvo::e2e::TFinished back = Send(proxy.Address(), {"--flush"}, with_outbox);
  EXPECT_EQ(back.ExitStatus, ToInt(TExitStatus::Done)) << back.Stderr;
  EXPECT_EQ(back.Stdout, "outbox: 1 delivered, 0 waiting, 0 failed\n");
  EXPECT_EQ(Gateway.StoredCount(), 1u);
}

// A proxy that takes the connection and never answers the CONNECT (a hung proxy, or one that
// waits longer than the deadline for its own connection to the gateway): the request never went
// out, so it is "not sent" (5), never "may or may not have gone out", and a kept notification is
// no send that was never confirmed: it waits, uncounted, however many runs meet the proxy so,
// and goes out once when the proxy answers again.
TEST_F(ProxyTest, AProxyThatNeverAnswersTheConnectSentNothing) {
  ASSERT_TRUE(Gateway.Started());
  TProxy proxy(Dir, "hung", true);
  proxy.Hang(true);
  std::map<std::string, std::optional<std::string>> env = {{"TRELVO_TIMEOUT", "3"},
                                                           {"TRELVO_RETRIES", "0"}};
  const auto expect_not_sent = [](const trelvo::e2e::TFinished& run) {
    EXPECT_EQ(std::count(run.Stderr.begin(), run.Stderr.end(), '\n'), 1) << run.Stderr;
    EXPECT_NE(run.Stderr.find("not sent: connecting to the gateway through the proxy timed out"),
              std::string::npos)
        << run.Stderr;
    EXPECT_NE(run.Stderr.find("check that the proxy runs and lets this machine in"),
              std::string::npos)
        << run.Stderr;
    EXPECT_EQ(run.Stderr.find("may or may not"), std::string::npos) << run.Stderr;
  };
  const trelvo::e2e::TFinished bare = Send(proxy.Address(), kSend, env);
  EXPECT_EQ(bare.ExitStatus, ToInt(TExitStatus::NotReachable)) << bare.Stderr;
  expect_not_sent(bare);
  env["TRELVO_OUTBOX"] = Dir.Path() + "/outbox";
  const trelvo::e2e::TFinished kept = Send(proxy.Address(), kSend, env);
  EXPECT_EQ(kept.ExitStatus, ToInt(TExitStatus::Queued)) << kept.Stderr;
  expect_not_sent(kept);
  for (int flush = 0; flush < 2; ++flush) {
    const trelvo::e2e::TFinished flushed = Send(proxy.Address(), {"--flush"}, env);
    EXPECT_EQ(flushed.ExitStatus, ToInt(TExitStatus::NotReachable)) << flushed.Stderr;
    EXPECT_EQ(flushed.Stdout, "outbox: 0 delivered, 1 waiting, 0 failed\n");
    expect_not_sent(flushed);
  }
  EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() + "/outbox/failed")) << "nothing set aside";
  proxy.Hang(false);
  const trelvo::e2e::TFinished back = Send(proxy.Address(), {"--flush"}, env);
  EXPECT_EQ(back.ExitStatus, ToInt(TExitStatus::Done)) << back.Stderr;
  EXPECT_EQ(back.Stdout, "outbox: 1 delivered, 0 waiting, 0 failed\n");
  EXPECT_EQ(Gateway.StoredCount(), 1u);
}

// --check through the proxy: only the proxy's name is resolved and connected to, the handshake
// and the probe of a send address that can send nothing go through its tunnel, and nothing is
// sent; a proxy that refuses the tunnel fails the check.
TEST_F(ProxyTest, CheckGoesThroughTheProxyAndSendsNothing) {
  ASSERT_TRUE(Gateway.Started());
  TProxy proxy(Dir, "check", true);
  const trelvo::e2e::TFinished passed = Send(proxy.Address(), {"--check"});
  EXPECT_EQ(passed.ExitStatus, ToInt(TExitStatus::Done)) << passed.Stdout << passed.Stderr;
  EXPECT_NE(passed.Stdout.find("ok    name: the proxy 127.0.0.1 resolves to 127.0.0.1; the proxy "
                               "resolves 127.0.0.1\n"),
            std::string::npos)
      << passed.Stdout;
  EXPECT_NE(passed.Stdout.find(", the proxy for 127.0.0.1\n"), std::string::npos) << passed.Stdout;
  EXPECT_NE(passed.Stdout.find("ok    tls: handshake with 127.0.0.1 verified"), std::string::npos);
  EXPECT_NE(passed.Stdout.find(" is refused (HTTP 401), as a gateway refuses it\n"),
            std::string::npos)
      << passed.Stdout;
  EXPECT_EQ(proxy.ConnectRequests(), 2) << "the handshake and the probe went through the tunnel";

  // The proxy setting wins over the environment's.
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const std::string setting = proxy.Address().substr(std::string("http://").size());
  const trelvo::e2e::TFinished by_setting =
      Send(unreachable, {"--check"}, {{"TRELVO_PROXY", setting}});
  EXPECT_EQ(by_setting.ExitStatus, ToInt(TExitStatus::Done))
      << by_setting.Stdout << by_setting.Stderr;
  EXPECT_EQ(proxy.ConnectRequests(), 4)
      << "the proxy setting's proxy tunnelled the handshake and the probe";

  TProxy refusing(Dir, "check-refusing", false);
  const trelvo::e2e::TFinished refused = Send(refusing.Address(), {"--check"});
  EXPECT_EQ(refused.ExitStatus, ToInt(TExitStatus::NotReachable))
      << refused.Stdout << refused.Stderr;
  EXPECT_NE(refused.Stdout.find("fail  tls: "), std::string::npos) << refused.Stdout;
  EXPECT_NE(refused.Stdout.find("; fix: check that the proxy lets this machine reach 127.0.0.1"),
            std::string::npos)
      << refused.Stdout;
  EXPECT_EQ(Gateway.StoredCount(), 0u) << "--check sent a notification";
}

constexpr const char* kProxyPassword = "s3cret-9";

// Every output a run has: standard output and error, and the run log.
void ExpectPasswordNowhere(const trelvo::e2e::TFinished& finished, const std::string& log_file,
                           const std::string& what) {
  EXPECT_EQ(finished.Stdout.find(kProxyPassword), std::string::npos) << what << finished.Stdout;
  EXPECT_EQ(finished.Stderr.find(kProxyPassword), std::string::npos) << what << finished.Stderr;
  const std::string log = ReadWholeFile(log_file);
  EXPECT_EQ(log.find(kProxyPassword), std::string::npos) << what << log;
}

// A proxy that asks for credentials: the proxy setting's user:password@ answers it, and the
// password shows nowhere: not in --check, --dry-run, an error line, the run log, nor at the
// gateway.
TEST_F(ProxyTest, ProxyCredentialsFromTheSettingAnswerItsChallenge) {
  ASSERT_TRUE(Gateway.Started());
  TProxy proxy(Dir, "auth", true, std::string("ops ") + kProxyPassword);
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const std::string log = Dir.Path() + "/runs.log";
  const std::string with_credentials =
      "http://ops:" + std::string(kProxyPassword) + "@" + proxy.HostPort();
  const std::map<std::string, std::optional<std::string>> env = {
      {"TRELVO_PROXY", with_credentials}, {"TRELVO_LOG", log}, {"TRELVO_RETRIES", "0"}};

  const trelvo::e2e::TFinished sent = Send(unreachable, kSend, env);
  EXPECT_EQ(sent.ExitStatus, ToInt(TExitStatus::Done)) << sent.Stderr;
  EXPECT_EQ(sent.Stderr, "");
  EXPECT_EQ(Gateway.StoredCount(), 1u) << "delivered exactly once";
  EXPECT_EQ(proxy.ConnectRequests(), 1) << "through the proxy";
  ExpectPasswordNowhere(sent, log, "send: ");

  const trelvo::e2e::TFinished checked = Send(unreachable, {"--check"}, env);
  EXPECT_EQ(checked.ExitStatus, ToInt(TExitStatus::Done)) << checked.Stdout << checked.Stderr;
  EXPECT_NE(checked.Stdout.find("ok    setting proxy: http://ops:***@" + proxy.HostPort() +
                                " (from TRELVO_PROXY)\n"),
            std::string::npos)
      << checked.Stdout;
  EXPECT_NE(checked.Stdout.find("ok    tls: handshake with 127.0.0.1 verified"), std::string::npos)
      << "the handshake went through the proxy that asks for credentials: " << checked.Stdout;
  ExpectPasswordNowhere(checked, log, "--check: ");

  const trelvo::e2e::TFinished dry =
      Send(unreachable, {"--dry-run", "a", "b", "c", "d", "e", "11987654321"}, env);
  EXPECT_EQ(dry.ExitStatus, ToInt(TExitStatus::Done)) << dry.Stderr;
  ExpectPasswordNowhere(dry, log, "--dry-run: ");

  // A wrong password, and none at all: the proxy's refusal (tinyproxy answers a CONNECT without
  // the right credentials with 401 rather than 407), nothing at the gateway.
  for (const std::string& proxy_setting :
       {"http://ops:wrong-" + std::string(kProxyPassword) + "@" + proxy.HostPort(),
        proxy.HostPort()}) {
    auto refused_env = env;
    refused_env["TRELVO_PROXY"] = proxy_setting;
    const trelvo::e2e::TFinished refused = Send(unreachable, kSend, refused_env);
    EXPECT_EQ(refused.ExitStatus, ToInt(TExitStatus::NotReachable))
        << proxy_setting << ": " << refused.Stderr;
    EXPECT_TRUE(refused.Stderr.find("proxy answered HTTP 407") != std::string::npos ||
                refused.Stderr.find("proxy answered HTTP 401") != std::string::npos)
        << refused.Stderr;
    EXPECT_NE(refused.Stderr.find("it asks for credentials; give its user and password in the "
                                  "proxy setting"),
              std::string::npos)
        << refused.Stderr;
    ExpectPasswordNowhere(refused, log, proxy_setting + ": ");
    // --check says the same: the credentials, not the way to the gateway.
    const trelvo::e2e::TFinished checked_refused = Send(unreachable, {"--check"}, refused_env);
    EXPECT_EQ(checked_refused.ExitStatus, ToInt(TExitStatus::NotReachable))
        << checked_refused.Stdout;
    EXPECT_NE(checked_refused.Stdout.find("; fix: the proxy asks for credentials: give its user "
                                          "and password in the proxy setting"),
              std::string::npos)
        << checked_refused.Stdout;
    ExpectPasswordNowhere(checked_refused, log, "--check " + proxy_setting + ": ");
  }
  EXPECT_EQ(Gateway.StoredCount(), 1u) << "a refused tunnel reached the gateway";
  // The credentials are the proxy's alone: nothing the gateway keeps holds them.
  EXPECT_EQ(FilesHolding(Dir.Path() + "/gateway", kProxyPassword), std::vector<std::string>{});
}

// A proxy that does not run: the send and --check both name the proxy, not base_address, and
// a no_proxy that exempts the gateway (as a network, 127.0.0.0/8) is followed by both alike: a
// --check that passes is followed by a delivered send, one that fails by a send that fails.
TEST_F(ProxyTest, CheckAndSendTakeTheSameWayPastAProxy) {
  ASSERT_TRUE(Gateway.Started());
  const std::string down = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  struct TCase {
    const char* Name;
    std::map<std::string, std::optional<std::string>> Env;
    bool Direct;
  };
  const TCase cases[] = {
      {.Name = "the proxy setting, down",
       .Env = {{"TRELVO_PROXY", down.substr(7)}},
       .Direct = false},
      {.Name = "https_proxy, down", .Env = {}, .Direct = false},
      {.Name = "no_proxy a network", .Env = {{"no_proxy", "127.0.0.0/8"}}, .Direct = true},
      {.Name = "no_proxy the address, among others",
       .Env = {{"no_proxy", "x.example 127.0.0.1"}},
       .Direct = true},
      {.Name = "no_proxy another network", .Env = {{"no_proxy", "10.0.0.0/8"}}, .Direct = false},
      {.Name = "no_proxy a name, not the address",
       .Env = {{"no_proxy", "localhost"}},
       .Direct = false},
      {.Name = "no_proxy exempts the setting's proxy too",
       .Env = {{"TRELVO_PROXY", down.substr(7)}, {"NO_PROXY", "127.0.0.0/8"}},
       .Direct = true},
  };
  size_t delivered = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto env = c.Env;
    env["TRELVO_RETRIES"] = "0";
    const trelvo::e2e::TFinished checked = Send(down, {"--check"}, env);
    const trelvo::e2e::TFinished sent = Send(down, kSend, env);
    if (c.Direct) {
      EXPECT_EQ(checked.ExitStatus, ToInt(TExitStatus::Done)) << checked.Stdout;
      EXPECT_EQ(sent.ExitStatus, ToInt(TExitStatus::Done)) << sent.Stderr;
      EXPECT_EQ(Gateway.StoredCount(), ++delivered);
      continue;
    }
    EXPECT_EQ(checked.ExitStatus, ToInt(TExitStatus::NotReachable)) << checked.Stdout;
    EXPECT_NE(checked.Stdout.find("fail  connection: no TCP connection to 127.0.0.1 port " +
                                  down.substr(down.rfind(':') + 1)),
              std::string::npos)
        << checked.Stdout;
    EXPECT_NE(checked.Stdout.find("fix: check that the proxy runs"), std::string::npos)
        << checked.Stdout;
    EXPECT_EQ(sent.ExitStatus, ToInt(TExitStatus::NotReachable)) << sent.Stderr;
    EXPECT_NE(sent.Stderr.find("not reachable through the proxy"), std::string::npos)
        << sent.Stderr;
    EXPECT_NE(sent.Stderr.find("check that the proxy runs"), std::string::npos) << sent.Stderr;
    EXPECT_EQ(sent.Stderr.find("base_address"), std::string::npos) << sent.Stderr;
    EXPECT_EQ(Gateway.StoredCount(), delivered);
  }
}

// localhost as a hosts file names it for IPv4 alone (Debian's also names ::1 first, which the
// gateway, on 127.0.0.1, does not serve).
constexpr const char* kIpv4Localhost = "127.0.0.1 localhost\n";
// localhost as Debian's stock hosts file names it: ::1 comes first from the resolver.
constexpr const char* kIpv6FirstLocalhost = "127.0.0.1 localhost\n::1 localhost\n";

// A SOCKS 5 proxy with a user name and password: socks5h:// hands the gateway's name to the
// proxy, socks5:// the address resolved here; both deliver, and --check goes through it. The
// proxy resolves localhost to 127.0.0.1 alone: it connects to a name's first address only, and
// where that is ::1 it cannot reach the gateway, as no client could make it (with root; without
// it the machine's hosts file decides).
TEST_F(ProxyTest, SocksProxyFromTheSettingDelivers) {
  ASSERT_TRUE(Gateway.Started());
  TSocksProxy socks(Dir, "ops", kProxyPassword, geteuid() == 0 ? kIpv4Localhost : "");
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const std::string log = Dir.Path() + "/runs.log";
  const std::string credentials = "ops:" + std::string(kProxyPassword) + "@";
  const std::string port = std::to_string(Gateway.Port());

  const trelvo::e2e::TFinished by_name =
      Send(unreachable, kSend,
           {{"TRELVO_PROXY", "socks5h://" + credentials + socks.HostPort()},
            {"TRELVO_BASE_ADDRESS", "https://localhost:" + port},
            {"TRELVO_LOG", log}});
  EXPECT_EQ(by_name.ExitStatus, ToInt(TExitStatus::Done)) << by_name.Stderr;
  EXPECT_EQ(socks.Targets(1), std::vector<std::string>{"localhost:" + port})
      << "socks5h: the proxy resolved the gateway's name";
  ExpectPasswordNowhere(by_name, log, "socks5h: ");

  const trelvo::e2e::TFinished by_address =
      Send(unreachable, kSend,
           {{"TRELVO_PROXY", "socks5://" + credentials + socks.HostPort()}, {"TRELVO_LOG", log}});
  EXPECT_EQ(by_address.ExitStatus, ToInt(TExitStatus::Done)) << by_address.Stderr;
  EXPECT_EQ(socks.Targets(2).back(), "127.0.0.1:" + port);
  EXPECT_EQ(Gateway.StoredCount(), 2u) << "each delivered exactly once";

  const trelvo::e2e::TFinished checked =
      Send(unreachable, {"--check"},
           {{"TRELVO_PROXY", "socks5h://" + credentials + socks.HostPort()}, {"TRELVO_LOG", log}});
  EXPECT_EQ(checked.ExitStatus, ToInt(TExitStatus::Done)) << checked.Stdout << checked.Stderr;
  EXPECT_NE(checked.Stdout.find("ok    setting proxy: socks5h://ops:***@" + socks.HostPort()),
            std::string::npos)
      << checked.Stdout;
  EXPECT_EQ(socks.Targets(4).size(), 4u)
      << "the handshake and the probe went through the SOCKS proxy";
  ExpectPasswordNowhere(checked, log, "--check: ");

  // A wrong password: not reachable (status 5), nothing at the gateway, no password shown.
  const trelvo::e2e::TFinished refused =
      Send(unreachable, kSend,
           {{"TRELVO_PROXY", "socks5h://ops:wrong@" + socks.HostPort()},
            {"TRELVO_RETRIES", "0"},
            {"TRELVO_LOG", log}});
  EXPECT_EQ(refused.ExitStatus, ToInt(TExitStatus::NotReachable)) << refused.Stderr;
  EXPECT_EQ(Gateway.StoredCount(), 2u);
  ExpectPasswordNowhere(refused, log, "wrong password: ");
}

// The gateway on 127.0.0.1 named localhost, where the sender's resolver gives ::1 first (as on
// a stock Debian machine): the sender tries the next address when one is refused, directly and
// through each kind of proxy. An HTTP proxy resolves the name itself and tries each address; so
// does the sender for a SOCKS proxy it hands addresses to (socks5://); socks5h:// hands the name
// on, so that proxy's own resolver decides (here it knows localhost as 127.0.0.1 alone).
TEST_F(ProxyTest, LocalhostResolvingToIpv6FirstStillReachesTheGateway) {
  TRELVO_NEEDS_ROOT("a hosts file of the test's own needs a mount namespace, which needs root");
  ASSERT_TRUE(Gateway.Started());
  TProxy http(Dir, "http", true, "", kIpv6FirstLocalhost);
  TSocksProxy socks(Dir, "ops", kProxyPassword, kIpv4Localhost);
  const std::string port = std::to_string(Gateway.Port());
  const std::string socks_credentials = "ops:" + std::string(kProxyPassword) + "@";
  struct Case {
    const char* Name;
    std::string Proxy;        // TRELVO_PROXY; empty: none
    std::string SocksTarget;  // what the SOCKS proxy is handed; empty: no SOCKS proxy
  };
  const Case cases[] = {
      {.Name = "direct", .Proxy = "", .SocksTarget = ""},
      {.Name = "http proxy", .Proxy = http.Address(), .SocksTarget = ""},
      {.Name = "socks5",
       .Proxy = "socks5://" + socks_credentials + socks.HostPort(),
       .SocksTarget = "127.0.0.1:" + port},
      {.Name = "socks5h",
       .Proxy = "socks5h://" + socks_credentials + socks.HostPort(),
       .SocksTarget = "localhost:" + port},
  };
  size_t delivered = 0;
  size_t socks_targets = 0;
  int tunnels = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::map<std::string, std::optional<std::string>> env = {
        {"TRELVO_BASE_ADDRESS", "https://localhost:" + port}, {"TRELVO_RETRIES", "0"}};
    if (!c.Proxy.empty()) env["TRELVO_PROXY"] = c.Proxy;
    for (const std::vector<std::string>& args : {kSend, std::vector<std::string>{"--check"}}) {
      const trelvo::e2e::TFinished finished = Send("", args, env, kIpv6FirstLocalhost);
      EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done))
          << args[0] << ": " << finished.Stdout << finished.Stderr;
      // A send is one connection; a check two, the handshake's and its probe's.
      const size_t connections = args[0] == "--check" ? 2 : 1;
      if (c.Proxy == http.Address()) {
        tunnels += static_cast<int>(connections);
        EXPECT_EQ(http.ConnectRequests(), tunnels) << args[0];
      }
      if (!c.SocksTarget.empty()) {
        socks_targets += connections;
        const std::vector<std::string> targets = socks.Targets(socks_targets);
        ASSERT_EQ(targets.size(), socks_targets);
        for (size_t i = targets.size() - connections; i < targets.size(); ++i) {
          EXPECT_EQ(targets[i], c.SocksTarget) << args[0];
        }
      }
    }
    EXPECT_EQ(Gateway.StoredCount(), ++delivered) << "delivered exactly once";
  }
}

}  // namespace
}  // namespace trelvo::gateway::e2e
