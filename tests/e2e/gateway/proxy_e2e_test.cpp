// The real sender through a real HTTPS proxy (Debian's tinyproxy, started by the test) to the
// real trelvo-gateway: a proxy that tunnels delivers the notification exactly once, and one that
// refuses the tunnel is reported as the proxy's refusal, never as the gateway's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "gateway_process.h"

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
  TProxy(const TTempDir& dir, const std::string& name, bool allow_tunnels)
      : Log(dir.Path() + "/" + name + ".log") {
    for (int attempt = 0; attempt < 5 && Port == 0; ++attempt) {
      const int port = FreeLoopbackPort();
      std::string config = "Port " + std::to_string(port) +
                           "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                           "LogLevel Connect\nLogFile \"" +
                           Log + "\"\n";
      if (!allow_tunnels) config += "ConnectPort 443\n";
      trelvo::e2e::TCommand command;
      command.Args = {TRELVO_TINYPROXY, "-d", "-c", dir.Write(name + ".conf", config)};
      auto child = std::make_unique<trelvo::e2e::TChild>(command);
      if (trelvo::e2e::WaitUntil([&] { return Accepts(port); }, milliseconds(5000))) {
        Child = std::move(child);
        Port = port;
      }
    }
    if (Port == 0) ADD_FAILURE() << "tinyproxy did not start (is it installed? scripts/bootstrap)";
  }

  std::string Address() const { return "http://127.0.0.1:" + std::to_string(Port); }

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

class ProxyTest : public testing::Test {
 protected:
  TTempDir Dir;
  TGatewayProcess Gateway{Dir.Path() + "/gateway"};

  /// The sender with the gateway's settings file, the proxy in https_proxy and nothing
  /// exempted from it.
  trelvo::e2e::TFinished Send(const std::string& proxy, const std::vector<std::string>& args,
                              const std::map<std::string, std::optional<std::string>>& env = {}) {
    trelvo::e2e::TCommand command;
    command.Args = {TRELVO_BIN, "--config", Gateway.SettingsFile()};
    command.Args.insert(command.Args.end(), args.begin(), args.end());
    command.Env = {
        {"XDG_CONFIG_HOME", Dir.Path()}, {"DISPLAY", std::nullopt},     {"LC_ALL", "pt_BR.UTF-8"},
        {"https_proxy", proxy},          {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt},
        {"ALL_PROXY", std::nullopt},     {"no_proxy", std::nullopt},    {"NO_PROXY", std::nullopt}};
    for (const auto& [name, value] : env) command.Env[name] = value;
    return trelvo::e2e::RunProcess(command, milliseconds(60000));
  }
};

const std::vector<std::string> kSend = {"Backup",  "Servidor 1", "ERP",
                                        "Noturno", "OK",         "11987654321"};

TEST_F(ProxyTest, TunnellingProxyDeliversExactlyOnce) {
  ASSERT_TRUE(Gateway.Started());
  TProxy proxy(Dir, "tunnel", true);
  const trelvo::e2e::TFinished finished = Send(proxy.Address(), kSend);
  EXPECT_EQ(finished.ExitStatus, 0) << finished.Stderr;
  EXPECT_EQ(finished.Stderr, "");
  EXPECT_EQ(Gateway.StoredCount(), 1u) << "delivered exactly once";
  EXPECT_EQ(proxy.ConnectRequests(), 1) << "through the proxy";
  const THttpsResponse latest = Gateway.Get("/api/messages/latest?format=text");
  EXPECT_NE(latest.Body.find("Status: _OK_"), std::string::npos) << latest.Body;
  std::cout << "| through a tunnelling proxy | " << finished.ExitStatus << " | "
            << finished.Elapsed.count() << " ms | " << Gateway.StoredCount() << " | "
            << proxy.ConnectRequests() << " |" << std::endl;
}

TEST_F(ProxyTest, ProxySettingWinsOverTheEnvironment) {
  ASSERT_TRUE(Gateway.Started());
  TProxy proxy(Dir, "setting", true);
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const trelvo::e2e::TFinished finished =
      Send(unreachable, kSend,
           {{"TRELVO_PROXY", proxy.Address().substr(std::string("http://").size())}});
  EXPECT_EQ(finished.ExitStatus, 0) << finished.Stderr;
  EXPECT_EQ(Gateway.StoredCount(), 1u) << "delivered exactly once";
  EXPECT_EQ(proxy.ConnectRequests(), 1) << "through the setting's proxy";
}

TEST_F(ProxyTest, RefusingProxyIsReportedAsTheProxysRefusal) {
  ASSERT_TRUE(Gateway.Started());
  TProxy proxy(Dir, "refuse", false);
  const trelvo::e2e::TFinished finished = Send(proxy.Address(), kSend);
  EXPECT_EQ(finished.ExitStatus, 5) << finished.Stderr;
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
            << proxy.ConnectRequests() << " |" << std::endl;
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
    ASSERT_EQ(queued.ExitStatus, 8) << queued.Stderr;
  }
  ASSERT_EQ(Gateway.StoredCount(), 0u);
  const trelvo::e2e::TFinished flushed = Send(proxy.Address(), {"--flush"}, outbox);
  EXPECT_EQ(flushed.ExitStatus, 0) << flushed.Stderr;
  EXPECT_EQ(flushed.Stdout, "outbox: 2 delivered, 0 waiting, 0 failed\n");
  EXPECT_EQ(Gateway.StoredCount(), 2u) << "every entry removed was delivered";
  EXPECT_EQ(proxy.ConnectRequests(), 1) << "one tunnel, kept open, carries the whole flush";
}

// --check through the proxy: only the proxy's name is resolved and connected to, the handshake
// goes through its tunnel, and nothing is sent; a proxy that refuses the tunnel fails the check.
TEST_F(ProxyTest, CheckGoesThroughTheProxyAndSendsNothing) {
  ASSERT_TRUE(Gateway.Started());
  TProxy proxy(Dir, "check", true);
  const trelvo::e2e::TFinished passed = Send(proxy.Address(), {"--check"});
  EXPECT_EQ(passed.ExitStatus, 0) << passed.Stdout << passed.Stderr;
  EXPECT_NE(passed.Stdout.find("ok    name: the proxy 127.0.0.1 resolves to 127.0.0.1; the proxy "
                               "resolves 127.0.0.1\n"),
            std::string::npos)
      << passed.Stdout;
  EXPECT_NE(passed.Stdout.find(", the proxy for 127.0.0.1\n"), std::string::npos) << passed.Stdout;
  EXPECT_NE(passed.Stdout.find("ok    tls: handshake with 127.0.0.1 verified"), std::string::npos);
  EXPECT_EQ(proxy.ConnectRequests(), 1) << "the handshake went through the proxy's tunnel";

  // The proxy setting wins over the environment's.
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
  const std::string setting = proxy.Address().substr(std::string("http://").size());
  const trelvo::e2e::TFinished by_setting =
      Send(unreachable, {"--check"}, {{"TRELVO_PROXY", setting}});
  EXPECT_EQ(by_setting.ExitStatus, 0) << by_setting.Stdout << by_setting.Stderr;
  EXPECT_EQ(proxy.ConnectRequests(), 2) << "the proxy setting's proxy tunnelled the handshake";

  TProxy refusing(Dir, "check-refusing", false);
  const trelvo::e2e::TFinished refused = Send(refusing.Address(), {"--check"});
  EXPECT_EQ(refused.ExitStatus, 5) << refused.Stdout << refused.Stderr;
  EXPECT_NE(refused.Stdout.find("fail  tls: "), std::string::npos) << refused.Stdout;
  EXPECT_NE(refused.Stdout.find("; fix: check that the proxy lets this machine reach 127.0.0.1"),
            std::string::npos)
      << refused.Stdout;
  EXPECT_EQ(Gateway.StoredCount(), 0u) << "--check sent a notification";
}

}  // namespace
}  // namespace trelvo::gateway::e2e
