// trelvo --check, the real sender against the real gateway and test servers on 127.0.0.1: every
// step passes against a sound set-up, each step fails with its own line, fix and status when its
// part of the set-up is broken, and no check ever sends a notification.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "check_probe.h"
#include "gateway_process.h"
#include "run/exit_status.h"
#include "scratch_disk.h"
#include "tls_server.h"
#include "whole_file.h"

namespace trelvo::gateway::e2e {
namespace {

using std::chrono::milliseconds;
using trelvo::e2e::TFinished;
using trelvo::e2e::TTempDir;

using TEnv = std::map<std::string, std::optional<std::string>>;

// The sender with `args`, no settings of the user's, no proxy, no display.
TFinished RunSender(const TTempDir& dir, const std::vector<std::string>& args, const TEnv& env = {},
                    const std::vector<std::string>& prefix = {}) {
  trelvo::e2e::TCommand command;
  command.Args = {TRELVO_BIN};
  command.Args.insert(command.Args.end(), args.begin(), args.end());
  command.Env = {{"XDG_CONFIG_HOME", dir.Path()}, {"DISPLAY", std::nullopt},
                 {"LC_ALL", "C.UTF-8"},           {"https_proxy", std::nullopt},
                 {"HTTPS_PROXY", std::nullopt},   {"http_proxy", std::nullopt},
                 {"all_proxy", std::nullopt},     {"ALL_PROXY", std::nullopt},
                 {"no_proxy", std::nullopt},      {"NO_PROXY", std::nullopt}};
  for (const auto& [name, value] : env) command.Env[name] = value;
  // A prefix may run it as another user, who may not enter the build's folder.
  if (!prefix.empty()) command = trelvo::e2e::ForAnotherUser(command);
  command.Args.insert(command.Args.begin(), prefix.begin(), prefix.end());
  return trelvo::e2e::RunProcess(command, milliseconds(30000));
}

// The line of `step`, or empty.
std::string StepLine(const std::string& output, const std::string& step) {
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 6 && line.compare(6, step.size() + 1, step + ":") == 0) return line;
  }
  return {};
}

class SetupCheckTest : public testing::Test {
 protected:
  TTempDir Dir;
  TGatewayProcess Gateway{Dir.Path() + "/gateway"};

  // The gateway's own settings file plus `extra` lines, owner-only.
  std::string Settings(const std::string& extra = "", const std::string& base_address = "") {
    std::string text = "[gateway]\nbase_address = " +
                       (base_address.empty() ? Gateway.Client().BaseAddress : base_address) +
                       "\naccount_token = " + Gateway.Client().AccountToken +
                       "\ninstance_id = " + Gateway.Client().InstanceId +
                       "\nca_file = " + Gateway.Client().CaFile + "\n" + extra;
    return Dir.Write("check.ini", text);
  }

  TFinished Check(const std::string& settings_file, const TEnv& env = {},
                  const std::vector<std::string>& prefix = {}) {
    return RunSender(Dir, {"--config", settings_file, "--check"}, env, prefix);
  }

  // Nothing reached the gateway that could send: no notification is stored, and its only send
  // request is the probe that `checked` names, which it refused as a wrong account. `refused`
  // more answers are the check's GETs of pages the gateway does not serve.
  void ExpectNothingSent(const TFinished& checked, int refused = 0) {
    EXPECT_EQ(Gateway.StoredCount(), 0u) << "--check sent a notification";
    const std::string probe = trelvo::e2e::CheckProbeTargetIn(checked.Stdout);
    if (!probe.empty()) {
      EXPECT_TRUE(trelvo::e2e::OnlyCheckProbes({probe})) << checked.Stdout;
      EXPECT_TRUE(Gateway.Process().WaitForLine(" GET /send/***/?cmd=chat 401", milliseconds(5000)))
          << Gateway.Process().Output();
      ++refused;
    }
    const THttpsResponse stats = Gateway.Get("/api/stats");
    EXPECT_NE(stats.Body.find("\"refused\":" + std::to_string(refused)), std::string::npos)
        << stats.Body;
    Gateway.Process().ReadWaiting();
    std::istringstream log(Gateway.Process().Output());
    for (std::string line; std::getline(log, line);) {
      if (line.find("/send/") == std::string::npos) continue;
      EXPECT_NE(line.find(" GET /send/***/?cmd=chat 401"), std::string::npos)
          << "the gateway saw a send request that is not the probe: " << line;
    }
  }
};

TEST_F(SetupCheckTest, EveryStepPassesAgainstTheLocalGatewayAndNothingIsSent) {
  ASSERT_TRUE(Gateway.Started());
  const std::string outbox = Dir.Path() + "/outbox";
  const TFinished finished = Check(Settings("outbox = " + outbox + "\n"));
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << finished.Stdout << finished.Stderr;
  EXPECT_EQ(finished.Stderr, "");
  EXPECT_NE(finished.Stdout.find("all checks passed"), std::string::npos);
  EXPECT_EQ(finished.Stdout.find("\nfail "), std::string::npos) << finished.Stdout;

  const std::string settings_file = Dir.Path() + "/check.ini";
  EXPECT_EQ(StepLine(finished.Stdout, "settings file"), "ok    settings file: " + settings_file);
  EXPECT_EQ(StepLine(finished.Stdout, "setting base_address"),
            "ok    setting base_address: " + Gateway.Client().BaseAddress + " (from " +
                settings_file + ")");
  EXPECT_EQ(StepLine(finished.Stdout, "setting account_token"),
            "ok    setting account_token: *** (secret, from " + settings_file + ")");
  EXPECT_EQ(StepLine(finished.Stdout, "setting timeout"), "ok    setting timeout: 15 (default)");
  EXPECT_NE(StepLine(finished.Stdout, "permissions of the settings file").find("mode 0600"),
            std::string::npos);
  EXPECT_NE(StepLine(finished.Stdout, "name").find("127.0.0.1 resolves to 127.0.0.1"),
            std::string::npos);
  EXPECT_NE(StepLine(finished.Stdout, "connection")
                .find("TCP to 127.0.0.1 port " + std::to_string(Gateway.Port())),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(
      StepLine(finished.Stdout, "tls"),
      std::regex("^ok    tls: handshake with 127.0.0.1 verified; certificate CN ?= ?localhost, "
                 "issued by CN ?= ?trelvo-gateway local authority, [0-9]+ days left$")))
      << finished.Stdout;
  EXPECT_EQ(
      StepLine(finished.Stdout, "outbox"),
      "ok    outbox: " + outbox + " does not exist yet; it is made when a notification waits");

  // The gateway cannot try the credentials without a message: the last step says so.
  EXPECT_NE(finished.Stdout.find("\nskip  credentials: account_token and instance_id are tried "
                                 "only by a real send\nall checks passed\n"),
            std::string::npos)
      << finished.Stdout;

  // Secrets never appear; nothing reached the send endpoint.
  EXPECT_EQ(finished.Stdout.find(Gateway.Client().AccountToken), std::string::npos);
  EXPECT_EQ(finished.Stdout.find(Gateway.Client().InstanceId), std::string::npos);
  ExpectNothingSent(finished);
  EXPECT_NE(StepLine(finished.Stdout, "send address")
                .find(" is refused (HTTP 401), as a gateway "
                      "refuses it"),
            std::string::npos)
      << finished.Stdout;

  // What passed the check delivers.
  const TFinished sent = RunSender(Dir, {"--config", settings_file, "Backup", "Servidor", "ERP",
                                         "Noturno", "OK", "11987654321"});
  EXPECT_EQ(sent.ExitStatus, ToInt(TExitStatus::Done)) << sent.Stderr;
  EXPECT_EQ(Gateway.StoredCount(), 1u);
}

// A wrong account token passes every step the check can take, and the check says the
// credentials were not tried: the send is what finds it out.
TEST_F(SetupCheckTest, AWrongTokenIsNotClaimedToBeRight) {
  ASSERT_TRUE(Gateway.Started());
  std::string text = ReadWholeFile(Settings());
  text = std::regex_replace(text, std::regex("account_token = .*"), "account_token = zz99zz9");
  const std::string settings_file = Dir.Write("check.ini", text);
  const TFinished finished = Check(settings_file);
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << finished.Stdout;
  EXPECT_EQ(StepLine(finished.Stdout, "credentials"),
            "skip  credentials: account_token and instance_id are tried only by a real send");
  const TFinished sent = RunSender(Dir, {"--config", settings_file, "Backup", "Servidor", "ERP",
                                         "Noturno", "OK", "11987654321"});
  EXPECT_EQ(sent.ExitStatus, ToInt(TExitStatus::Refused)) << sent.Stderr;
  EXPECT_NE(sent.Stderr.find("check account_token and instance_id"), std::string::npos)
      << sent.Stderr;
}

TEST_F(SetupCheckTest, ValuesFromTheEnvironmentNameTheirVariable) {
  ASSERT_TRUE(Gateway.Started());
  const TFinished finished = Check(
      Settings(), {{"TRELVO_TIMEOUT", "9"}, {"TRELVO_INSTANCE_ID", Gateway.Client().InstanceId}});
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << finished.Stdout;
  EXPECT_EQ(StepLine(finished.Stdout, "setting timeout"),
            "ok    setting timeout: 9 (from TRELVO_TIMEOUT)");
  EXPECT_EQ(StepLine(finished.Stdout, "setting instance_id"),
            "ok    setting instance_id: *** (secret, from TRELVO_INSTANCE_ID)");
}

TEST_F(SetupCheckTest, OutboxShowsWhatWaitsAndWhatFailed) {
  ASSERT_TRUE(Gateway.Started());
  const std::string outbox = Dir.Path() + "/outbox";
  const std::vector<std::string> send = {"Backup",  "Servidor", "ERP",
                                         "Noturno", "OK",       "11987654321"};
  // Two notifications the gateway cannot take now are kept in the outbox...
  const std::string down =
      Settings("outbox = " + outbox + "\n",
               "https://127.0.0.1:" + std::to_string(trelvo::e2e::ClosedLoopbackPort()));
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> args = {"--config", down};
    args.insert(args.end(), send.begin(), send.end());
    const TFinished queued = RunSender(Dir, args);
    ASSERT_EQ(queued.ExitStatus, ToInt(TExitStatus::Queued)) << queued.Stderr;
  }
  // ...then refused for good by a gateway that answers 400: they move to failed/...
  trelvo::e2e::TTestPki pki;
  trelvo::e2e::TRecordingServer refusing(pki);
  refusing.AnswerWith(400);
  const std::string refusing_settings = Dir.Write(
      "refusing.ini", "[gateway]\nbase_address = " + refusing.BaseAddress() +
                          "\naccount_token = tk42xy7\ninstance_id = INST0042XYZ\nca_file = " +
                          pki.CaFile + "\noutbox = " + outbox + "\n");
  const TFinished flushed = RunSender(Dir, {"--config", refusing_settings, "--flush"});
  ASSERT_EQ(refusing.Targets().size(), 2u) << flushed.Stdout << flushed.Stderr;
  // ...and one more waits.
  std::vector<std::string> args = {"--config", down};
  args.insert(args.end(), send.begin(), send.end());
  ASSERT_EQ(RunSender(Dir, args).ExitStatus, ToInt(TExitStatus::Queued));

  const TFinished finished = Check(Settings("outbox = " + outbox + "\n"));
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << finished.Stdout;
  EXPECT_EQ(StepLine(finished.Stdout, "outbox"),
            "warn  outbox: " + outbox +
                " is writable; 1 waiting, 2 failed: trelvo --outbox lists the failed ones with "
                "the reason, trelvo --requeue moves them back to waiting");
  ExpectNothingSent(finished);
}

// A server that answers 2xx to anything would take every send as delivered while nothing goes
// out: the check's probe, a send address that can send nothing, tells it from a gateway, which
// refuses the probe. Each server is reached over TLS with an authority made for the test.
TEST_F(SetupCheckTest, TheSendAddressTellsAGatewayFromAServerThatTakesAnything) {
  ASSERT_TRUE(Gateway.Started());
  struct TServer {
    const char* Name;
    int AnswerWith = 0;  ///< every request's status; 0: the real gateway, -1: 200 to anything
    int Status = 0;
    const char* Line;
  };
  const std::vector<TServer> servers = {
      {.Name = "a catch-all server",
       .AnswerWith = -1,
       .Status = ToInt(TExitStatus::Configuration),
       .Line = " is answered HTTP 200: https://127.0.0.1:{port} is not a messaging gateway of "
               "this kind, and every send there would be reported delivered while nothing goes "
               "out; fix: set base_address to the gateway's address"},
      {.Name = "a server that finds nothing", .AnswerWith = 404, .Line = " is refused (HTTP 404)"},
      {.Name = "a server that wants credentials",
       .AnswerWith = 401,
       .Line = " is refused (HTTP 401)"},
      {.Name = "trelvo-gateway", .Line = " is refused (HTTP 401), as a gateway refuses it"},
  };
  for (const TServer& c : servers) {
    SCOPED_TRACE(c.Name);
    trelvo::e2e::TTestPki pki;
    trelvo::e2e::TRecordingServer server(pki);
    if (c.AnswerWith > 0) server.AnswerWith(c.AnswerWith);
    const bool gateway = c.AnswerWith == 0;
    const std::string settings =
        gateway ? Settings()
                : Dir.Write("check.ini", "[gateway]\nbase_address = " + server.BaseAddress() +
                                             "\naccount_token = " + Gateway.Client().AccountToken +
                                             "\ninstance_id = " + Gateway.Client().InstanceId +
                                             "\nca_file = " + pki.CaFile + "\n");
    const TFinished finished = Check(settings);
    EXPECT_EQ(finished.ExitStatus, c.Status) << finished.Stdout << finished.Stderr;
    const std::string port = std::to_string(gateway ? Gateway.Port() : server.Port());
    const std::string line = std::regex_replace(c.Line, std::regex("\\{port\\}"), port);
    const std::string probe_line = StepLine(finished.Stdout, "send address");
    EXPECT_NE(probe_line.find(line), std::string::npos) << finished.Stdout;
    EXPECT_EQ(probe_line.rfind(c.Status == 0 ? "ok    " : "fail  ", 0), 0u) << probe_line;
    // What the server received is the probe the line names, and nothing else.
    const std::string probe = trelvo::e2e::CheckProbeTargetIn(finished.Stdout);
    EXPECT_TRUE(trelvo::e2e::OnlyCheckProbes({probe})) << finished.Stdout;
    if (gateway) {
      ExpectNothingSent(finished);
    } else {
      EXPECT_TRUE(trelvo::e2e::OnlyCheckProbes(server.Targets()));
      EXPECT_EQ(server.Targets(), std::vector<std::string>{probe});
    }
  }
}

// One broken part of the set-up each: the step that fails, its status, and a word of its fix.
struct TBrokenSetup {
  const char* Name;
  const char* Step;
  int Status;
  const char* Fix;
  int Refused = 0;  ///< the check's probes of an address the gateway does not serve
};

class SetupCheckFailureTest : public SetupCheckTest,
                              public testing::WithParamInterface<TBrokenSetup> {};

TEST_P(SetupCheckFailureTest, NamesTheStepItsFixAndItsStatus) {
  ASSERT_TRUE(Gateway.Started());
  const TBrokenSetup& broken = GetParam();
  const std::string name = broken.Name;
  std::string settings;
  TEnv env;
  std::vector<std::string> prefix;
  std::unique_ptr<trelvo::e2e::TTestPki> pki;
  std::unique_ptr<trelvo::e2e::TRecordingServer> server;
  std::unique_ptr<trelvo::e2e::TChild> holder;  // a process that holds the outbox's lock
  // A test server whose certificate is made with `options`, trusted through ca_file.
  auto serve = [&](const gateway::TCertificateOptions& options) {
    pki = std::make_unique<trelvo::e2e::TTestPki>(options);
    server = std::make_unique<trelvo::e2e::TRecordingServer>(*pki);
    settings = Dir.Write("check.ini", "[gateway]\nbase_address = " + server->BaseAddress() +
                                          "\naccount_token = tk42xy7\ninstance_id = INST0042XYZ\n"
                                          "ca_file = " +
                                          pki->CaFile + "\n");
  };
  if (name == "no_settings") {
    settings = Dir.Write("check.ini", "[gateway]\n");
  } else if (name == "settings_file_missing") {
    settings = Dir.Path() + "/missing.ini";
  } else if (name == "http_to_the_tls_gateway") {
    // The gateway speaks only HTTPS: a send there would go out and never be answered.
    settings = Settings("", "http://127.0.0.1:" + std::to_string(Gateway.Port()));
  } else if (name == "path_not_the_gateways") {
    settings = Settings("", Gateway.Client().BaseAddress + "/wrong");
  } else if (name == "settings_readable_by_others") {
    settings = Settings();
    chmod(settings.c_str(), 0644);
  } else if (name == "outbox_open_to_others") {
    const std::string outbox = Dir.Path() + "/open-outbox";
    mkdir(outbox.c_str(), 0755);
    chmod(outbox.c_str(), 0755);
    settings = Settings("outbox = " + outbox + "\n");
  } else if (name == "outbox_of_another_user") {
    // What a root job meets with an outbox of the earlier layout, the flush account's alone: it
    // is refused, and the fix shares it with its group.
    const std::string outbox = Dir.Path() + "/someone-elses-outbox";
    mkdir(outbox.c_str(), 0700);
    ASSERT_EQ(chown(outbox.c_str(), 65534, 65534), 0) << "the test runs as root in CI";
    settings = Settings("outbox = " + outbox + "\n");
  } else if (name == "outbox_cannot_be_made") {
    const std::string file = Dir.Write("not-a-folder", "");
    settings = Settings("outbox = " + file + "/outbox\n");
  } else if (name == "name_does_not_resolve") {
    // In a network namespace of its own the resolver reaches no server: the name cannot
    // resolve, and no query leaves this machine.
    settings = Settings("", "https://gateway.trelvo-check.invalid");
    prefix = {"/usr/bin/unshare", "--net"};
  } else if (name == "connection_refused") {
    settings =
        Settings("", "https://127.0.0.1:" + std::to_string(trelvo::e2e::ClosedLoopbackPort()));
  } else if (name == "proxy_refuses") {
    settings = Settings();
    env["https_proxy"] =
        "http://user:proxy-secret@127.0.0.1:" + std::to_string(trelvo::e2e::ClosedLoopbackPort());
  } else if (name == "authority_not_trusted") {
    // The gateway's own authority is replaced by another gateway's.
    TGatewayProcess other(Dir.Path() + "/other-gateway");
    settings = Settings();
    std::string text = ReadWholeFile(settings);
    text =
        std::regex_replace(text, std::regex("ca_file = .*"), "ca_file = " + other.Client().CaFile);
    settings = Dir.Write("check.ini", text);
  } else if (name == "certificate_for_another_host") {
    gateway::TCertificateOptions options = trelvo::e2e::TTestPki::LoopbackOptions();
    options.DnsNames = {"other.example"};
    options.IpAddresses = {"127.0.0.2"};
    serve(options);
  } else if (name == "certificate_expired") {
    gateway::TCertificateOptions options = trelvo::e2e::TTestPki::LoopbackOptions();
    options.NotBeforeOffsetSeconds = -10 * 86400;
    options.NotAfterOffsetSeconds = -2 * 86400;
    serve(options);
  } else if (name == "certificate_not_yet_valid") {
    // A clock behind the gateway's, or a certificate dated ahead: ca_file is no remedy.
    gateway::TCertificateOptions options = trelvo::e2e::TTestPki::LoopbackOptions();
    options.NotBeforeOffsetSeconds = 2 * 86400;
    options.NotAfterOffsetSeconds = 30 * 86400;
    serve(options);
  } else if (name == "outbox_tmp_is_a_file" || name == "outbox_failed_is_a_file" ||
             name == "outbox_lock_is_a_folder" || name == "outbox_lock_held_by_a_stopped_run") {
    const std::string outbox = Dir.Path() + "/outbox";
    ASSERT_EQ(mkdir(outbox.c_str(), 0700), 0);
    settings = Settings("outbox = " + outbox + "\n");
    if (name == "outbox_tmp_is_a_file") Dir.Write("outbox/tmp", "");
    if (name == "outbox_failed_is_a_file") Dir.Write("outbox/failed", "");
    if (name == "outbox_lock_is_a_folder") {
      ASSERT_EQ(mkdir((outbox + "/lock").c_str(), 0700), 0);
    }
    if (name == "outbox_lock_held_by_a_stopped_run") {
      // A process that holds the lock, then is stopped (a job suspended with ^Z).
      const std::string lock = Dir.Write("outbox/lock", "");
      trelvo::e2e::TCommand command;
      command.Args = {"/usr/bin/flock", "-o", lock, "/bin/sleep", "120"};
      holder = std::make_unique<trelvo::e2e::TChild>(command);
      ASSERT_TRUE(trelvo::e2e::WaitUntil(
          [&] {
            return ReadWholeFile("/proc/locks").find(" " + std::to_string(holder->Pid()) + " ") !=
                   std::string::npos;
          },
          milliseconds(5000)));
      ASSERT_EQ(kill(holder->Pid(), SIGSTOP), 0);
      ASSERT_TRUE(trelvo::e2e::WaitUntil(
          [&] {
            const std::string stat =
                ReadWholeFile("/proc/" + std::to_string(holder->Pid()) + "/stat");
            return stat.find(") T ") != std::string::npos;
          },
          milliseconds(5000)));
    }
  } else if (name == "log_in_a_missing_folder") {
    settings = Settings("log = " + Dir.Path() + "/no-such-folder/trelvo.log\n");
  } else if (name == "log_is_a_fifo") {
    ASSERT_EQ(mkfifo((Dir.Path() + "/fifo.log").c_str(), 0600), 0);
    settings = Settings("log = " + Dir.Path() + "/fifo.log\n");
  } else if (name == "log_is_a_symlink") {
    ASSERT_EQ(symlink(Dir.Write("elsewhere.log", "").c_str(), (Dir.Path() + "/link.log").c_str()),
              0);
    settings = Settings("log = " + Dir.Path() + "/link.log\n");
  } else if (name == "sample_credentials") {
    std::string text = ReadWholeFile(Settings());
    text = std::regex_replace(text, std::regex("account_token = .*"), "account_token = ab12cd3");
    text = std::regex_replace(text, std::regex("instance_id = .*"), "instance_id = XYZ12345ABC");
    settings = Dir.Write("check.ini", text);
  } else if (name == "sample_gateway") {
    settings = Settings("", "https://api.gateway.example");
  } else if (name == "ca_file_in_a_closed_folder") {
    // A member of the group whose ca_file is in root's home: the file is there, out of reach.
    TRELVO_NEEDS_ROOT("running the check as another user needs root");
    ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((Dir.Path() + "/closed").c_str(), 0700), 0);
    const std::string ca = Dir.Write("closed/ca.pem", ReadWholeFile(Gateway.Client().CaFile), 0644);
    std::string text = ReadWholeFile(Settings());
    text = std::regex_replace(text, std::regex("ca_file = .*"), "ca_file = " + ca);
    settings = Dir.Write("check.ini", text);
    ASSERT_EQ(chown(settings.c_str(), 65534, 65534), 0);
    prefix = {"/usr/sbin/runuser", "-u", "nobody", "--"};
  } else if (name == "ca_file_unreadable" || name == "settings_unreadable") {
    // Another user than the files': what a job of a user outside the set-up meets.
    TRELVO_NEEDS_ROOT("running the check as another user needs root");
    ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
    const std::string ca =
        Dir.Write("private-ca.pem", ReadWholeFile(Gateway.Client().CaFile), 0600);
    std::string text = ReadWholeFile(Settings());
    text = std::regex_replace(text, std::regex("ca_file = .*"), "ca_file = " + ca);
    settings = Dir.Write("check.ini", text);
    if (name == "ca_file_unreadable") {
      ASSERT_EQ(chown(settings.c_str(), 65534, 65534), 0);
    }
    prefix = {"/usr/sbin/runuser", "-u", "nobody", "--"};
  } else if (name == "ca_file_not_pem") {
    const std::string not_pem = Dir.Write("not-a-certificate.pem", "not a certificate\n");
    settings = Settings();
    std::string text = ReadWholeFile(settings);
    text = std::regex_replace(text, std::regex("ca_file = .*"), "ca_file = " + not_pem);
    settings = Dir.Write("check.ini", text);
  }
  const TFinished finished = Check(settings, env, prefix);
  if (holder) kill(holder->Pid(), SIGCONT);
  EXPECT_EQ(finished.ExitStatus, broken.Status) << finished.Stdout << finished.Stderr;
  const std::string line = StepLine(finished.Stdout, broken.Step);
  EXPECT_EQ(line.rfind("fail  ", 0), 0u) << "no failed " << broken.Step << " line:\n"
                                         << finished.Stdout;
  EXPECT_NE(line.find(std::string("; fix: ")), std::string::npos) << line;
  EXPECT_NE(line.find(broken.Fix), std::string::npos) << line;
  // An outbox whose permissions failed gets no outbox line that could contradict that fix.
  if (std::string(broken.Step) == "permissions of the outbox") {
    EXPECT_EQ(StepLine(finished.Stdout, "outbox"),
              "skip  outbox: needs its permissions mended first (see above)");
  }
  // The first failure is named on standard error, in one line.
  EXPECT_EQ(finished.Stderr, "trelvo: check failed at \"" + std::string(broken.Step) +
                                 "\" (status " + std::to_string(broken.Status) +
                                 "); see the line marked fail above\n");
  EXPECT_EQ(finished.Stdout.find("proxy-secret"), std::string::npos) << finished.Stdout;
  EXPECT_EQ(finished.Stdout.find(Gateway.Client().AccountToken), std::string::npos);
  if (server) {
    EXPECT_TRUE(server->Targets().empty()) << "a request reached the test server";
  }
  ExpectNothingSent(finished, broken.Refused);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SetupCheckFailureTest,
    testing::Values(
        TBrokenSetup{.Name = "no_settings", .Step = "settings", .Status = 3, .Fix = "base_address"},
        TBrokenSetup{.Name = "settings_file_missing",
                     .Step = "settings",
                     .Status = 3,
                     .Fix = "with a [gateway] section"},
        TBrokenSetup{.Name = "http_to_the_tls_gateway",
                     .Step = "tls",
                     .Status = 3,
                     .Fix = "write base_address with https://: https://127.0.0.1:"},
        TBrokenSetup{.Name = "path_not_the_gateways",
                     .Step = "gateway path",
                     .Status = 3,
                     .Fix = "the path /wrong is not the gateway's; fix: set base_address to the "
                            "gateway's address: https://127.0.0.1:",
                     .Refused = 1},
        TBrokenSetup{.Name = "ca_file_in_a_closed_folder",
                     .Step = "settings",
                     .Status = 3,
                     .Fix = "which this user cannot reach (Permission denied)"},
        TBrokenSetup{.Name = "settings_readable_by_others",
                     .Step = "permissions of the settings file",
                     .Status = 3,
                     .Fix = "chmod 600"},
        TBrokenSetup{.Name = "outbox_open_to_others",
                     .Step = "permissions of the outbox",
                     .Status = 9,
                     .Fix = "chmod 700"},
        TBrokenSetup{.Name = "outbox_of_another_user",
                     .Step = "permissions of the outbox",
                     .Status = 9,
                     .Fix = "chmod 2770"},
        TBrokenSetup{
            .Name = "outbox_cannot_be_made", .Step = "outbox", .Status = 9, .Fix = "writable"},
        TBrokenSetup{.Name = "name_does_not_resolve", .Step = "name", .Status = 5, .Fix = "DNS"},
        TBrokenSetup{
            .Name = "connection_refused", .Step = "connection", .Status = 5, .Fix = "gateway runs"},
        TBrokenSetup{.Name = "proxy_refuses", .Step = "connection", .Status = 5, .Fix = "proxy"},
        TBrokenSetup{.Name = "authority_not_trusted", .Step = "tls", .Status = 5, .Fix = "ca_file"},
        TBrokenSetup{.Name = "certificate_for_another_host",
                     .Step = "tls",
                     .Status = 5,
                     .Fix = "base_address must name"},
        TBrokenSetup{.Name = "certificate_expired", .Step = "tls", .Status = 5, .Fix = "expired"},
        TBrokenSetup{.Name = "certificate_not_yet_valid",
                     .Step = "tls",
                     .Status = 5,
                     .Fix = "check the clocks"},
        TBrokenSetup{.Name = "ca_file_not_pem",
                     .Step = "tls",
                     .Status = 5,
                     .Fix = "ca_file cannot be read as PEM"},
        TBrokenSetup{.Name = "ca_file_unreadable",
                     .Step = "ca_file",
                     .Status = 5,
                     .Fix = "let that user read it: chmod 644"},
        TBrokenSetup{.Name = "settings_unreadable",
                     .Step = "settings",
                     .Status = 3,
                     .Fix = "chown root:trelvo"},
        TBrokenSetup{.Name = "outbox_tmp_is_a_file",
                     .Step = "outbox",
                     .Status = 9,
                     .Fix = "move it out of the outbox"},
        TBrokenSetup{.Name = "outbox_failed_is_a_file",
                     .Step = "outbox",
                     .Status = 9,
                     .Fix = "move it out of the outbox"},
        TBrokenSetup{.Name = "outbox_lock_is_a_folder",
                     .Step = "outbox",
                     .Status = 9,
                     .Fix = "remove it (rmdir"},
        TBrokenSetup{.Name = "outbox_lock_held_by_a_stopped_run",
                     .Step = "outbox",
                     .Status = 9,
                     .Fix = "kill -CONT"},
        TBrokenSetup{.Name = "log_in_a_missing_folder",
                     .Step = "log",
                     .Status = 3,
                     .Fix = "in a folder the user"},
        TBrokenSetup{.Name = "log_is_a_fifo",
                     .Step = "log",
                     .Status = 3,
                     .Fix = "set log to a regular file"},
        TBrokenSetup{.Name = "log_is_a_symlink",
                     .Step = "log",
                     .Status = 3,
                     .Fix = "set log to a regular file"},
        TBrokenSetup{.Name = "sample_credentials",
                     .Step = "credentials",
                     .Status = 3,
                     .Fix = "the account's own account_token"},
        TBrokenSetup{.Name = "sample_gateway",
                     .Step = "gateway address",
                     .Status = 3,
                     .Fix = "the gateway's https address"}),
    [](const testing::TestParamInfo<TBrokenSetup>& param) {
      return std::string(param.param.Name);
    });

}  // namespace
}  // namespace trelvo::gateway::e2e
