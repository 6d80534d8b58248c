// The real sender where unattended jobs really run it: with no locale at all (cron, env -i),
// with its standard handles closed, full or unread, with callers' odd arguments (a first
// headline that looks like an option, a phone number as people write it), and with nothing to
// send (nothing loaded that the run does not need).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "run/exit_status.h"
#include "sender_env.h"
#include "tls_server.h"

namespace trelvo::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

extern "C" char** environ;

class EnvironmentTest : public testing::Test {
 protected:
  TTestPki pki;
  TTempDir dir;
  TRecordingServer server{pki};

  TFinished Send(const std::vector<std::string>& args) {
    return RunProcess(SenderCommand(dir, server.BaseAddress(), pki.CaFile, args), seconds(30));
  }
  /// The sender's settings as environment variables, for RunWithHandles.
  std::map<std::string, std::string> SenderEnv(const std::string& base) const {
    return {{"TRELVO_BASE_ADDRESS", base},
            {"TRELVO_ACCOUNT_TOKEN", kToken},
            {"TRELVO_INSTANCE_ID", kInstance},
            {"TRELVO_CA_FILE", pki.CaFile},
            {"TRELVO_CONFIG", dir.Write("empty.ini", "")},
            {"LC_ALL", "pt_BR.UTF-8"}};
  }
  /// A settings file for runs that get no environment at all.
  std::string SettingsFile() const {
    return dir.Write("trelvo.ini", "[gateway]\nbase_address = " + server.BaseAddress() +
                                       "\naccount_token = " + kToken + "\ninstance_id = " +
                                       kInstance + "\nca_file = " + pki.CaFile + "\n");
  }
};

/// Runs `args` with its standard output and error on the given descriptors (-1: closed) and
/// the sender's test environment; the exit status, or 128 + the signal that ended it.
int RunWithHandles(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, int out_fd, int err_fd) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    unsetenv("DISPLAY");
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    if (out_fd >= 0) dup2(out_fd, STDOUT_FILENO);
    if (err_fd >= 0) dup2(err_fd, STDERR_FILENO);
    if (out_fd < 0) close(STDOUT_FILENO);
    if (err_fd < 0) close(STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(5000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(EnvironmentTest, TextUnderCronArrivesAsUtf8) {
  // As cron starts a job: no locale at all; and the two other ways to end up in the C locale.
  const std::string settings = SettingsFile();
  const std::vector<std::vector<std::string>> prefixes = {
      {"/usr/bin/env", "-i", "TRELVO_CONFIG=" + settings},
      {"/usr/bin/env", "-i", "TRELVO_CONFIG=" + settings, "LC_ALL=C"},
      {"/usr/bin/env", "-i", "TRELVO_CONFIG=" + settings, "LANG=xx_YY.UTF-8"},
  };
  for (const auto& prefix : prefixes) {
    TCommand command;
    command.Args = prefix;
    command.Args.insert(command.Args.end(), {TrelvoBinary(), "Backup concluído", "Servidor 1",
                                             "ERP", "Importação noturna", "OK ✅", "11987654321"});
    const TFinished finished = RunProcess(command, seconds(30));
    EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done))
        << prefix.back() << ": " << finished.Stderr;
  }
  // Bytes that are not UTF-8 are still read as Windows-1252, as older callers send them.
  TCommand latin1;
  latin1.Args = {"/usr/bin/env",
                 "-i",
                 "TRELVO_CONFIG=" + settings,
                 TrelvoBinary(),
                 "a",
                 "b",
                 "c",
                 "Importa\xE7\xE3o",
                 "e",
                 "11987654321"};
  EXPECT_EQ(RunProcess(latin1, seconds(30)).ExitStatus, ToInt(TExitStatus::Done));

  const std::vector<std::string> targets = server.Targets();
  ASSERT_EQ(targets.size(), prefixes.size() + 1);
  for (size_t i = 0; i < targets.size(); ++i) {
    EXPECT_NE(targets[i].find("Tarefa:%20_Importa%C3%A7%C3%A3o"), std::string::npos) << targets[i];
    if (i < prefixes.size()) {
      EXPECT_NE(targets[i].find("Status:%20_OK%20%E2%9C%85_"), std::string::npos) << targets[i];
      EXPECT_NE(targets[i].find("*Backup%20conclu%C3%ADdo*"), std::string::npos) << targets[i];
    }
  }
}

TEST_F(EnvironmentTest, OneOlderByteDoesNotGarbleTheUtf8BesideIt) {
  // A UTF-8 value with one Windows-1252 byte in it ("é" as an older tool wrote it): each valid
  // sequence stays UTF-8 and only that byte is read as Windows-1252, under cron's empty
  // environment and in a UTF-8 locale alike.
  const std::string settings = SettingsFile();
  TCommand cron;
  cron.Args = {"/usr/bin/env",
               "-i",
               "TRELVO_CONFIG=" + settings,
               TrelvoBinary(),
               "Relat\xF3rio ✅",
               "b",
               "c",
               "Importação \xE9",
               "e",
               "11987654321"};
  const TFinished under_cron = RunProcess(cron, seconds(30));
  EXPECT_EQ(under_cron.ExitStatus, ToInt(TExitStatus::Done)) << under_cron.Stderr;
  const TFinished in_utf8 =
      Send({"Relat\xF3rio ✅", "b", "c", "Importação \xE9", "e", "11987654321"});
  EXPECT_EQ(in_utf8.ExitStatus, ToInt(TExitStatus::Done)) << in_utf8.Stderr;

  const std::vector<std::string> targets = server.Targets();
  ASSERT_EQ(targets.size(), 2u);
  for (const std::string& target : targets) {
    EXPECT_NE(target.find("Tarefa:%20_Importa%C3%A7%C3%A3o%20%C3%A9_"), std::string::npos)
        << target;
    EXPECT_NE(target.find("*Relat%C3%B3rio%20%E2%9C%85*"), std::string::npos) << target;
  }
}

TEST_F(EnvironmentTest, SixValuesAreNeverLostToOptionParsing) {
  for (const char* first : {"--", "--config", "--dry-run", "--help"}) {
    const TFinished finished = Send({first, "H2", "M", "T", "S", "11987654321"});
    EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << first << ": " << finished.Stderr;
    EXPECT_EQ(finished.Stdout, "") << first;
  }
  const std::vector<std::string> targets = server.Targets();
  ASSERT_EQ(targets.size(), 4u) << "each call sent its notification";
  EXPECT_NE(targets[0].find("msg=*--*%0a*H2*"), std::string::npos) << targets[0];
  EXPECT_NE(targets[1].find("msg=*--config*%0a*H2*"), std::string::npos) << targets[1];
}

TEST_F(EnvironmentTest, MistypedOptionIsAUsageError) {
  const struct {
    std::vector<std::string> args;
    const char* line;
  } typos[] = {
      {.args = {"--flsuh"}, .line = "trelvo: unknown option --flsuh; see trelvo --help\n"},
      {.args = {"--chek"}, .line = "trelvo: unknown option --chek; see trelvo --help\n"},
      {.args = {"-c"}, .line = "trelvo: unknown option -c; see trelvo --help\n"},
      {.args = {"--config", dir.Write("typo.ini", ""), "--flsh"},
       .line = "trelvo: unknown option --flsh; see trelvo --help\n"},
      {.args = {"--account-token=tk42xy7", "a"},
       .line = "trelvo: unknown option --account-token=...; see "
               "trelvo --help\n"},
  };
  for (const auto& typo : typos) {
    const TFinished finished = Send(typo.args);
    EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Usage)) << typo.args.front();
    EXPECT_EQ(finished.Stderr, typo.line) << "one line naming it";
    EXPECT_EQ(finished.Stdout, "");
  }
  // A five-value call (the phone variable unset) whose headline only starts with dashes, and one
  // whose option-shaped headline has five values after it, still send nothing and end with 0.
  for (const std::vector<std::string>& call :
       std::vector<std::vector<std::string>>{{"--- Relatório ---", "H2", "M", "T", "S"},
                                             {"--Backup--", "H2", "M", "T", "S"},
                                             {"--verbose", "H2", "M", "T", "S", ""}}) {
    const TFinished finished = Send(call);
    EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done))
        << call.front() << ": " << finished.Stderr;
    EXPECT_EQ(finished.Stderr, "") << call.front();
  }
  EXPECT_TRUE(server.Targets().empty());
}

TEST_F(EnvironmentTest, PhoneNumbersAsPeopleWriteThem) {
  for (const char* phone :
       {"11987654321", "5511987654321", "+55 (11) 98765-4321", "011987654321", "(11) 98765.4321"}) {
    const TFinished finished = Send({"a", "b", "c", "d", "e", phone});
    EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << phone << ": " << finished.Stderr;
  }
  for (const std::string& target : server.Targets()) {
    EXPECT_NE(target.find("&to=5511987654321@c.us&"), std::string::npos) << target;
  }
  EXPECT_EQ(server.Targets().size(), 5u);

  // A number the gateway cannot reach is never sent to.
  for (const char* phone : {"1", "551", "119876543210", "+1 212 555 0100"}) {
    const TFinished finished = Send({"a", "b", "c", "d", "e", phone});
    EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Usage)) << phone;
    EXPECT_EQ(finished.Stderr, std::string("trelvo: the phone number \"") + phone +
                                   "\" (position 6) is not a Brazilian number: give the area code "
                                   "and the number, 10 or 11 digits, as in 11987654321; nothing "
                                   "was sent\n");
  }
  EXPECT_EQ(server.Targets().size(), 5u);

  // The right length, but no such number: an unused area code (toll-free 0800, all zeros), or
  // a landline with an extension digit where a mobile's ninth digit would be.
  const struct {
    const char* phone;
    const char* reason;
  } impossible[] = {
      {.phone = "0800 123 4567", .reason = "80 is not an area code in use"},
      {.phone = "00000000000", .reason = "00 is not an area code in use"},
      {.phone = "11 3333-4444 1",
       .reason = "a number of 9 digits after the area code is a mobile and starts with 9"},
  };
  for (const auto& c : impossible) {
    const TFinished finished = Send({"a", "b", "c", "d", "e", c.phone});
    EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Usage)) << c.phone;
    EXPECT_EQ(finished.Stderr, std::string("trelvo: the phone number \"") + c.phone +
                                   "\" (position 6) is not a Brazilian number: " + c.reason +
                                   "; give the area code and the number, 10 or 11 digits, as in "
                                   "11987654321; nothing was sent\n");
    // Also where options come first, or where the first headline looks like one.
    EXPECT_EQ(Send({"--dry-run", "--", "a", "b", "c", "d", "e", c.phone}).ExitStatus,
              ToInt(TExitStatus::Usage))
        << c.phone;
    EXPECT_EQ(Send({"--dry-run", "b", "c", "d", "e", c.phone}).ExitStatus,
              ToInt(TExitStatus::Usage))
        << c.phone;
  }
  EXPECT_EQ(server.Targets().size(), 5u) << "an impossible number was sent to";
}

TEST_F(EnvironmentTest, ClosedStandardErrorPipeLeavesTheExitStatus) {
  // Standard error is a pipe whose reader has gone: the failure line cannot be written.
  const std::string closed = "https://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);
  const int null_fd = open("/dev/null", O_WRONLY);
  const std::vector<std::string> send = {TrelvoBinary(), "a", "b", "c", "d", "e", "11987654321"};
  auto env = SenderEnv(closed);
  env["TRELVO_RETRIES"] = "0";
  EXPECT_EQ(RunWithHandles(send, env, null_fd, pipe_fds[1]), 5) << "not SIGPIPE's 141";
  // Both handles closed: the same status, and nothing the run opens takes their place.
  EXPECT_EQ(RunWithHandles(send, env, -1, -1), 5);
  // Delivered with standard error closed: still 0.
  EXPECT_EQ(RunWithHandles(send, SenderEnv(server.BaseAddress()), null_fd, -1), 0);
  EXPECT_EQ(server.Targets().size(), 1u);
  close(pipe_fds[1]);
  close(null_fd);
}

TEST_F(EnvironmentTest, OutputThatCannotBeWrittenIsAFailure) {
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  const int null_fd = open("/dev/null", O_WRONLY);
  const auto env = SenderEnv(server.BaseAddress());
  const std::string bin = TrelvoBinary();
  EXPECT_EQ(RunWithHandles({bin, "--help"}, env, full, null_fd), 1);
  EXPECT_EQ(RunWithHandles({bin, "--version"}, env, full, null_fd), 1);
  EXPECT_EQ(RunWithHandles({bin, "--dry-run", "a", "b", "c", "d", "e", "11987654321"}, env, full,
                           null_fd),
            1);
  EXPECT_EQ(RunWithHandles({bin, "--help"}, env, -1, null_fd), 1) << "standard output closed";
  EXPECT_EQ(RunWithHandles({bin, "--help"}, env, null_fd, null_fd), 0);
  // A send writes nothing to standard output: a full one changes nothing.
  EXPECT_EQ(RunWithHandles({bin, "a", "b", "c", "d", "e", "11987654321"}, env, full, full), 0);
  EXPECT_EQ(server.Targets().size(), 1u);
  close(full);
  close(null_fd);
}

TEST_F(EnvironmentTest, NoPhoneStartsNoHttpsClient) {
  TCommand command =
      SenderCommand(dir, server.BaseAddress(), pki.CaFile, {"a", "b", "c", "d", "e", ""});
  command.Env["LD_DEBUG"] = "files";
  const TFinished finished = RunProcess(command, seconds(30));
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done));
  EXPECT_EQ(finished.Stderr.find("libcurl"), std::string::npos)
      << "a run with nothing to send loaded libcurl";
  EXPECT_NE(finished.Stderr.find("calling init"), std::string::npos)
      << "LD_DEBUG did not report: the check above saw nothing";
  // A send does load it, which is what the check above would see.
  command.Args = {TrelvoBinary(), "a", "b", "c", "d", "e", "11987654321"};
  EXPECT_NE(RunProcess(command, seconds(30)).Stderr.find("libcurl"), std::string::npos);
}

// The flush timer runs every minute: a flush that finds the outbox empty loads no libcurl and
// leaves no line; one that finds an entry waiting delivers it.
TEST_F(EnvironmentTest, AFlushWithNothingWaitingStartsNoHttpsClient) {
  const std::string outbox = dir.Path() + "/outbox";
  TCommand flush = SenderCommand(dir, server.BaseAddress(), pki.CaFile, {"--flush"});
  flush.Env["TRELVO_OUTBOX"] = outbox;
  flush.Env["LD_DEBUG"] = "files";
  // The first flush makes the outbox; the next finds it empty.
  ASSERT_EQ(RunProcess(flush, seconds(30)).ExitStatus, ToInt(TExitStatus::Done));
  const TFinished idle = RunProcess(flush, seconds(30));
  EXPECT_EQ(idle.ExitStatus, ToInt(TExitStatus::Done));
  EXPECT_EQ(idle.Stdout, "");
  EXPECT_EQ(idle.Stderr.find("libcurl"), std::string::npos) << "an idle flush loaded libcurl";
  EXPECT_NE(idle.Stderr.find("calling init"), std::string::npos) << "LD_DEBUG did not report";

  TCommand queue = SenderCommand(dir, "https://127.0.0.1:" + std::to_string(ClosedLoopbackPort()),
                                 pki.CaFile, {"a", "b", "c", "d", "kept", "11987654321"});
  queue.Env["TRELVO_OUTBOX"] = outbox;
  queue.Env["TRELVO_RETRIES"] = "0";
  ASSERT_EQ(RunProcess(queue, seconds(30)).ExitStatus, ToInt(TExitStatus::Queued));
  flush.Env.erase("LD_DEBUG");
  const TFinished delivering = RunProcess(flush, seconds(30));
  EXPECT_EQ(delivering.ExitStatus, ToInt(TExitStatus::Done)) << delivering.Stderr;
  EXPECT_EQ(delivering.Stdout, "outbox: 1 delivered, 0 waiting, 0 failed\n");
  EXPECT_EQ(server.Targets().size(), 1u);
}

}  // namespace
}  // namespace trelvo::e2e
