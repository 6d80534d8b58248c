// trelvo --run against the real trelvo-gateway: the job's exit status passed through, its outcome
// as the STATUS the gateway receives, its standard streams untouched, signals passed on, and the
// values and settings checked before it starts.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>

#include "gateway_process.h"
#include "outbox_files.h"
#include "whole_file.h"

extern char** environ;

namespace trelvo::gateway::e2e {
namespace {

using std::chrono::milliseconds;
using trelvo::e2e::TTempDir;

constexpr const char* kPhone = "11987654321";
constexpr milliseconds kBound{60000};

// The environment a run gets: no settings of the user's, no display, the message's locale.
std::map<std::string, std::optional<std::string>> RunEnv(const TTempDir& home) {
  return {{"XDG_CONFIG_HOME", home.Path()},
          {"DISPLAY", std::nullopt},
          {"LANG", std::nullopt},
          {"LANGUAGE", std::nullopt},
          {"LC_ALL", "pt_BR.UTF-8"}};
}

// trelvo --config SETTINGS [options] --run H1 H2 M T PHONE -- JOB...
std::vector<std::string> RunArgs(const std::string& settings, const std::vector<std::string>& job,
                                 const std::vector<std::string>& options = {},
                                 const std::string& phone = kPhone) {
  std::vector<std::string> args = {TRELVO_BIN, "--config", settings};
  args.insert(args.end(), options.begin(), options.end());
  for (const char* value : {"--run", "Backup", "Servidor 1", "ERP", "Noturno"}) {
    args.emplace_back(value);
  }
  args.push_back(phone);
  args.emplace_back("--");
  args.insert(args.end(), job.begin(), job.end());
  return args;
}

trelvo::e2e::TFinished RunTrelvo(
    const TTempDir& home, const std::vector<std::string>& args,
    const std::map<std::string, std::optional<std::string>>& env = {}) {
  trelvo::e2e::TCommand command;
  command.Args = args;
  command.Env = RunEnv(home);
  for (const auto& [name, value] : env) command.Env[name] = value;
  return trelvo::e2e::RunProcess(command, kBound);
}

// The STATUS line of the newest message the gateway received (it lists the newest first),
// between its underscores.
std::string LastStatus(const TGatewayProcess& gateway) {
  const THttpsResponse answer = gateway.Get("/api/messages?limit=1000");
  EXPECT_EQ(answer.Status, 200) << answer.Error;
  const nlohmann::json messages = nlohmann::json::parse(answer.Body)["messages"];
  if (messages.empty()) return "(no message)";
  const std::string text = messages.front()["text"];
  const size_t line = text.rfind("\nStatus: _");
  if (line == std::string::npos || text.back() != '_') return "(no status line) " + text;
  const size_t start = line + std::string("\nStatus: _").size();
  return text.substr(start, text.size() - 1 - start);
}

class JobEndToEnd : public ::testing::Test {
 protected:
  TTempDir Dir;
};

// Each way a job ends: trelvo ends as a shell would, and the gateway gets the job's outcome.
TEST_F(JobEndToEnd, EachEndIsPassedThroughWithItsStatusText) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const std::string not_runnable = Dir.Write("not-runnable.sh", "#!/bin/sh\nexit 0\n", 0644);
  struct Case {
    const char* Name;
    std::vector<std::string> Job;
    int Status;
    const char* Text;  // a pattern
  } cases[] = {
      {.Name = "exit_0", .Job = {"/bin/sh", "-c", "exit 0"}, .Status = 0, .Text = "OK em \\d+ s"},
      {.Name = "exit_1",
       .Job = {"/bin/sh", "-c", "exit 1"},
       .Status = 1,
       .Text = "FALHOU \\(código 1\\) em \\d+ s"},
      {.Name = "exit_3_through_path",
       .Job = {"sh", "-c", "exit 3"},
       .Status = 3,
       .Text = "FALHOU \\(código 3\\) em \\d+ s"},
      {.Name = "cannot_run_126",
       .Job = {not_runnable},
       .Status = 126,
       .Text = "FALHOU \\(não iniciou: sem permissão para executar\\) em 0 s"},
      {.Name = "not_found_127",
       .Job = {"trelvo-no-such-job", "x"},
       .Status = 127,
       .Text = "FALHOU \\(não iniciou: comando não encontrado\\) em 0 s"},
      {.Name = "path_not_found_127",
       .Job = {Dir.Path() + "/missing/job"},
       .Status = 127,
       .Text = "FALHOU \\(não iniciou: comando não encontrado\\) em 0 s"},
  };
  for (const Case& c : cases) {
    const trelvo::e2e::TFinished run = RunTrelvo(Dir, RunArgs(gateway.SettingsFile(), c.Job));
    EXPECT_EQ(run.ExitStatus, c.Status) << c.Name << ": " << run.Stderr;
    EXPECT_EQ(run.Stderr, "") << c.Name;
    const std::string status = LastStatus(gateway);
    EXPECT_TRUE(std::regex_match(status, std::regex(c.Text))) << c.Name << ": " << status;
  }
}

// A job ended by a signal: 128+N, and the signal named. TERM is sent to trelvo, which passes it
// on; KILL and INT are sent to the job itself.
TEST_F(JobEndToEnd, SignalsArePassedOnAndThrough) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  struct Case {
    const char* Name;
    int Signal;
    bool ToTrelvo;
    int Status;
    const char* Text;
  } cases[] = {
      {.Name = "term_to_trelvo",
       .Signal = SIGTERM,
       .ToTrelvo = true,
       .Status = 143,
       .Text = "FALHOU \\(sinal 15, SIGTERM\\) em \\d+ s"},
      {.Name = "kill_to_the_job",
       .Signal = SIGKILL,
       .ToTrelvo = false,
       .Status = 137,
       .Text = "FALHOU \\(sinal 9, SIGKILL\\) em \\d+ s"},
      {.Name = "int_to_the_job",
       .Signal = SIGINT,
       .ToTrelvo = false,
       .Status = 130,
       .Text = "FALHOU \\(sinal 2, SIGINT\\) em \\d+ s"},
  };
  for (const Case& c : cases) {
    const std::string pid_file = Dir.Path() + "/" + c.Name + ".pid";
    trelvo::e2e::TCommand command;
    // The job tells its process id, then waits far longer than the test.
    command.Args =
        RunArgs(gateway.SettingsFile(),
                {"/bin/sh", "-c", "echo $$ > \"$0.new\" && mv \"$0.new\" \"$0\" && exec sleep 300",
                 pid_file});
    command.Env = RunEnv(Dir);
    trelvo::e2e::TChild trelvo(command);
    ASSERT_TRUE(trelvo::e2e::WaitUntil([&] { return std::filesystem::exists(pid_file); }, kBound))
        << c.Name << ": the job did not start";
    const pid_t job = std::stoi(ReadWholeFile(pid_file));
    int status = -1;
    if (c.ToTrelvo) {
      status = trelvo.Stop(c.Signal, kBound);
    } else {
      ASSERT_EQ(kill(job, c.Signal), 0) << c.Name;
      status = trelvo.Stop(0, kBound);
    }
    EXPECT_EQ(status, c.Status) << c.Name << ": " << trelvo.Output();
    const std::string text = LastStatus(gateway);
    EXPECT_TRUE(std::regex_match(text, std::regex(c.Text))) << c.Name << ": " << text;
    // trelvo ended after its job, never before.
    EXPECT_NE(kill(job, 0), 0) << c.Name << ": the job outlived trelvo";
  }
}

// The job trelvo runs from a terminal stays in the terminal's foreground group, so the key that
// interrupts it reaches it from the terminal alone, once, and not a second time from trelvo.
// trelvo is stopped while the key is pressed, so that its copy waits until the job has counted
// the terminal's; a TERM sent to trelvo after it is continued reaches the job after anything
// trelvo sends for that copy, and ends the count. The job then ends by the key's signal.
TEST_F(JobEndToEnd, ATerminalsKeyReachesTheJobOnce) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  // Writes each count of `signal` it takes to COUNT, until a TERM; then dies of `signal`.
  const std::string job = R"(
import os, signal, sys
sig, count = int(sys.argv[1]), sys.argv[2]
signal.pthread_sigmask(signal.SIG_BLOCK, {sig, signal.SIGTERM})
def tell(text):
    with open(count + ".new", "w") as f: f.write(text)
    os.rename(count + ".new", count)
seen = 0
tell("ready")
while signal.sigwaitinfo({sig, signal.SIGTERM}).si_signo == sig:
    seen += 1
    tell(str(seen))
signal.signal(sig, signal.SIG_DFL)
os.kill(os.getpid(), sig)
signal.pthread_sigmask(signal.SIG_UNBLOCK, {sig})
)";
  struct Case {
    const char* Name;
    char Key;
    int Signal;
    int Status;
    const char* Text;
  } cases[] = {
      {.Name = "ctrl_c",
       .Key = '\x03',
       .Signal = SIGINT,
       .Status = 130,
       .Text = "FALHOU \\(sinal 2, SIGINT\\) em \\d+ s"},
      {.Name = "ctrl_backslash",
       .Key = '\x1c',
       .Signal = SIGQUIT,
       .Status = 131,
       .Text = "FALHOU \\(sinal 3, SIGQUIT\\) em \\d+ s"},
  };
  for (const Case& c : cases) {
    const std::string count = Dir.Path() + "/" + c.Name + ".count";
    const std::vector<std::string> args = RunArgs(
        gateway.SettingsFile(), {"/usr/bin/python3", "-c", job, std::to_string(c.Signal), count});
    const std::string log = Dir.Path() + "/" + c.Name + ".log";
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << c.Name;
    const pid_t pid = fork();
    if (pid == 0) {
      // trelvo leads a session whose terminal is the pty, as a login shell's job would be.
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, STDIN_FILENO);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      for (const auto& [name, value] : RunEnv(Dir)) {
        if (value) {
          setenv(name.c_str(), value->c_str(), 1);
        } else {
          unsetenv(name.c_str());
        }
      }
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execve(argv[0], argv.data(), environ);
      _exit(127);
    }
    close(slave);
    const auto told = [&](const char* text) {
      return std::filesystem::exists(count) && ReadWholeFile(count) == text;
    };
    int status = 0;
    const bool ready = trelvo::e2e::WaitUntil([&] { return told("ready"); }, kBound);
    EXPECT_TRUE(ready) << c.Name << ": the job did not start";
    if (ready) {
      kill(pid, SIGSTOP);
      EXPECT_EQ(waitpid(pid, &status, WUNTRACED), pid) << c.Name;
      EXPECT_EQ(write(master, &c.Key, 1), 1) << c.Name;
      EXPECT_TRUE(trelvo::e2e::WaitUntil([&] { return told("1"); }, kBound))
          << c.Name << ": the terminal's signal did not reach the job";
      kill(pid, SIGCONT);
      kill(pid, SIGTERM);
    } else {
      kill(pid, SIGKILL);
    }
    const bool ended = trelvo::e2e::WaitUntil(
        [&] { return waitpid(pid, &status, WNOHANG) == pid && !WIFCONTINUED(status); }, kBound);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    close(master);
    EXPECT_TRUE(ended) << c.Name << ": trelvo did not end";
    EXPECT_EQ(ReadWholeFile(count), "1") << c.Name << ": " << ReadWholeFile(log);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.Status)
        << c.Name << ": " << ReadWholeFile(log);
    const std::string text = LastStatus(gateway);
    EXPECT_TRUE(std::regex_match(text, std::regex(c.Text))) << c.Name << ": " << text;
  }
}

// The job's signal dispositions are what they would be without trelvo: one the caller ignored
// stays ignored (nohup's SIGHUP), and SIGPIPE is as the caller had it, though trelvo ignores it
// for itself.
TEST_F(JobEndToEnd, SignalsTheCallerIgnoredStayIgnored) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const std::vector<std::string> job = {"/bin/grep", "^SigIgn:", "/proc/self/status"};
  struct Case {
    const char* Name;
    const char* Caller;  // the shell line that starts what follows it ("$@")
    unsigned long long MustIgnore;
  } cases[] = {
      {.Name = "as_given", .Caller = "exec \"$@\"", .MustIgnore = 0},
      {.Name = "hangup_ignored", .Caller = "trap '' HUP; exec \"$@\"", .MustIgnore = 1U << 0U},
  };
  for (const Case& c : cases) {
    std::vector<std::string> alone = {"/bin/sh", "-c", c.Caller, "sh"};
    std::vector<std::string> wrapped = alone;
    alone.insert(alone.end(), job.begin(), job.end());
    const std::vector<std::string> run = RunArgs(gateway.SettingsFile(), job);
    wrapped.insert(wrapped.end(), run.begin(), run.end());
    const trelvo::e2e::TFinished without = RunTrelvo(Dir, alone);
    const trelvo::e2e::TFinished with = RunTrelvo(Dir, wrapped);
    EXPECT_EQ(with.ExitStatus, 0) << c.Name << ": " << with.Stderr;
    ASSERT_EQ(without.Stdout.rfind("SigIgn:\t", 0), 0u) << c.Name << ": " << without.Stdout;
    EXPECT_EQ(with.Stdout, without.Stdout) << c.Name;
    const unsigned long long ignored = std::stoull(without.Stdout.substr(8), nullptr, 16);
    EXPECT_EQ(ignored & c.MustIgnore, c.MustIgnore) << c.Name << ": " << without.Stdout;
  }
}

// What a run of trelvo with its standard input fed (or closed) and its output and error read
// through pipes gave, each byte.
struct TStreams {
  int Status = -1;
  std::string Out;
  std::string Err;
};

TStreams RunWithPipes(const std::vector<std::string>& args, const TTempDir& home,
                      const std::optional<std::string>& input) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : RunEnv(home)) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (!input) close(STDIN_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  for (const int fd : {in[1], out[0], err[0]}) fcntl(fd, F_SETFL, O_NONBLOCK);
  TStreams streams;
  const std::string feed = input.value_or("");
  size_t fed = 0;
  int to_child = in[1];
  if (feed.empty()) {
    close(to_child);
    to_child = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
  while ((fds[0].fd >= 0 || fds[1].fd >= 0) && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 3, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? streams.Out : streams.Err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = write(fds[2].fd, feed.data() + fed, feed.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      if (fed == feed.size() || (n < 0 && errno != EAGAIN)) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() >= deadline) {
    kill(pid, SIGKILL);
  }
  waitpid(pid, &status, 0);
  streams.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return streams;
}

std::string RandomBytes(size_t size) {
  std::mt19937 random(31);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

// The job reads and writes trelvo's own standard handles: nothing is buffered, copied or
// changed on the way, whatever the bytes and however many.
TEST_F(JobEndToEnd, StandardStreamsReachTheJobByteForByte) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const std::string binary = RandomBytes(4096) + std::string("\0\r\n\x1b[2J\xff", 8);
  const std::string several_mb = RandomBytes(6 * 1024 * 1024);
  const std::string error_file = Dir.Write("error.bin", RandomBytes(70000));
  struct Case {
    const char* Name;
    std::optional<std::string> Input;  // nothing: standard input closed
    std::vector<std::string> Job;
    std::string Out;
    std::string Err;
  } cases[] = {
      {.Name = "binary_in_to_out", .Input = binary, .Job = {"/bin/cat"}, .Out = binary, .Err = ""},
      {.Name = "several_mb_each_way",
       .Input = several_mb,
       .Job = {"/bin/sh", "-c", "cat; cat \"$0\" >&2", error_file},
       .Out = several_mb,
       .Err = ReadWholeFile(error_file)},
      {.Name = "closed_input_stays_closed",
       .Input = std::nullopt,
       .Job = {"/bin/sh", "-c", "if [ -e /proc/self/fd/0 ]; then echo open; else echo closed; fi"},
       .Out = "closed\n",
       .Err = ""},
      {.Name = "empty_input",
       .Input = "",
       .Job = {"/bin/sh", "-c", "wc -c"},
       .Out = "0\n",
       .Err = ""},
  };
  for (const Case& c : cases) {
    const TStreams run = RunWithPipes(RunArgs(gateway.SettingsFile(), c.Job), Dir, c.Input);
    EXPECT_EQ(run.Status, 0) << c.Name << ": " << run.Err.substr(0, 300);
    EXPECT_EQ(run.Out.size(), c.Out.size()) << c.Name;
    EXPECT_TRUE(run.Out == c.Out) << c.Name << ": standard output differs";
    EXPECT_EQ(run.Err.size(), c.Err.size()) << c.Name;
    EXPECT_TRUE(run.Err == c.Err) << c.Name << ": standard error differs";
  }
}

// With the gateway down, the job's own status is still trelvo's; the notification waits in the
// outbox, the log says queued with the job's status, and one warning says so.
TEST_F(JobEndToEnd, GatewayDownReturnsTheJobsStatusAndKeepsTheNotification) {
  std::string settings;
  {
    TGatewayProcess gateway(Dir.Path() + "/data");
    ASSERT_TRUE(gateway.Started());
    settings = ReadWholeFile(gateway.SettingsFile());
    ASSERT_EQ(gateway.Stop(), 0);
  }
  const std::string outbox = Dir.Path() + "/outbox";
  const std::string log = Dir.Path() + "/trelvo.log";
  const std::string config = Dir.Write(
      "down.ini", settings + "\noutbox = " + outbox + "\nlog = " + log + "\nretries = 0\n");
  const trelvo::e2e::TFinished run =
      RunTrelvo(Dir, RunArgs(config, {"/bin/sh", "-c", "echo job ran; exit 4"}));
  EXPECT_EQ(run.ExitStatus, 4) << run.Stderr;
  EXPECT_EQ(run.Stdout, "job ran\n");
  EXPECT_TRUE(std::regex_match(run.Stderr, std::regex("trelvo: warning: [^\n]+\n"))) << run.Stderr;
  const std::vector<std::filesystem::path> waiting = trelvo::e2e::Entries(outbox);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_NE(ReadWholeFile(waiting[0].string()).find("FALHOU (código 4)"), std::string::npos);
  const std::string line = ReadWholeFile(log);
  EXPECT_TRUE(std::regex_search(line, std::regex(" queued 8 module=\"ERP\" task=\"Noturno\" "
                                                 "phone=\\*+4321 job=4 duration=\\d+s ")))
      << line;
}

TEST_F(JobEndToEnd, FailuresOnlySendsForAFailureAlone) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const trelvo::e2e::TFinished ok =
      RunTrelvo(Dir, RunArgs(gateway.SettingsFile(), {"/bin/true"}, {"--failures-only"}));
  EXPECT_EQ(ok.ExitStatus, 0) << ok.Stderr;
  EXPECT_EQ(gateway.StoredCount(), 0u) << "a job that exited with 0 was notified";
  const trelvo::e2e::TFinished failed =
      RunTrelvo(Dir, RunArgs(gateway.SettingsFile(), {"/bin/false"}, {"--failures-only"}));
  EXPECT_EQ(failed.ExitStatus, 1) << failed.Stderr;
  EXPECT_EQ(gateway.StoredCount(), 1u);
  EXPECT_TRUE(std::regex_match(LastStatus(gateway), std::regex("FALHOU \\(código 1\\) em \\d+ s")));
}

// Refused before the job starts: the job never runs.
TEST_F(JobEndToEnd, WhatIsRefusedNeverStartsTheJob) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const std::string broken = Dir.Write("broken.ini", "[gateway]\nbase_address = https://x.test\n");
  struct Case {
    const char* Name;
    std::string Settings;
    std::string Phone;
    int Status;
    const char* Says;
  } cases[] = {
      {.Name = "bad_phone",
       .Settings = gateway.SettingsFile(),
       .Phone = "0800 123 4567",
       .Status = 2,
       .Says = "trelvo: "},
      {.Name = "broken_settings",
       .Settings = broken,
       .Phone = kPhone,
       .Status = 3,
       .Says = "setting account_token is missing"},
  };
  for (const Case& c : cases) {
    const std::string ran = Dir.Path() + "/" + c.Name + ".ran";
    const trelvo::e2e::TFinished run =
        RunTrelvo(Dir, RunArgs(c.Settings, {"/bin/sh", "-c", "touch \"$0\"", ran}, {}, c.Phone));
    EXPECT_EQ(run.ExitStatus, c.Status) << c.Name << ": " << run.Stderr;
    EXPECT_NE(run.Stderr.find(c.Says), std::string::npos) << c.Name << ": " << run.Stderr;
    EXPECT_FALSE(std::filesystem::exists(ran)) << c.Name << ": the job ran";
  }
  EXPECT_EQ(gateway.StoredCount(), 0u);
}

// The two texts of the settings, as the gateway receives them.
TEST_F(JobEndToEnd, TheSettingsTextsReachTheGateway) {
  TGatewayProcess gateway(Dir.Path() + "/data");
  ASSERT_TRUE(gateway.Started());
  const std::map<std::string, std::optional<std::string>> texts = {
      {"TRELVO_STATUS_OK", "concluído em {duration}"},
      {"TRELVO_STATUS_FAILED", "erro {code}: {reason}"}};
  struct Case {
    const char* Name;
    std::vector<std::string> Job;
    int Status;
    const char* Text;
  } cases[] = {
      {.Name = "ok", .Job = {"/bin/true"}, .Status = 0, .Text = "concluído em \\d+ s"},
      {.Name = "failed",
       .Job = {"/bin/sh", "-c", "exit 7"},
       .Status = 7,
       .Text = "erro 7: código 7"},
      {.Name = "signalled",
       .Job = {"/bin/sh", "-c", "kill -KILL $$"},
       .Status = 137,
       .Text = "erro 137: sinal 9, SIGKILL"},
  };
  for (const Case& c : cases) {
    const trelvo::e2e::TFinished run =
        RunTrelvo(Dir, RunArgs(gateway.SettingsFile(), c.Job), texts);
    EXPECT_EQ(run.ExitStatus, c.Status) << c.Name << ": " << run.Stderr;
    const std::string status = LastStatus(gateway);
    EXPECT_TRUE(std::regex_match(status, std::regex(c.Text))) << c.Name << ": " << status;
  }
}

}  // namespace
}  // namespace trelvo::gateway::e2e
