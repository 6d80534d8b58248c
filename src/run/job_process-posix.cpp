#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "run/job_process.h"

extern char** environ;

namespace trelvo {

namespace {

constexpr std::array kPassedOn = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t RunningJob = 0;  // the job's process id while it runs

void PassOn(int signal_number) {
  const int saved = errno;
  if (RunningJob > 0) kill(static_cast<pid_t>(RunningJob), signal_number);
  errno = saved;
}

// The signals passed on to the job while it runs: each caught, unless the caller ignored it.
class TPassedOnSignals {
 public:
  TPassedOnSignals() {
    struct sigaction pass = {};
    pass.sa_handler = PassOn;
    sigemptyset(&pass.sa_mask);
    pass.sa_flags = SA_RESTART;
    for (size_t i = 0; i < kPassedOn.size(); ++i) {
      sigaction(kPassedOn[i], nullptr, &Before[i]);
      if (Before[i].sa_handler != SIG_IGN) sigaction(kPassedOn[i], &pass, nullptr);
    }
  }
  ~TPassedOnSignals() {
    RunningJob = 0;
    for (size_t i = 0; i < kPassedOn.size(); ++i) sigaction(kPassedOn[i], &Before[i], nullptr);
  }
  TPassedOnSignals(const TPassedOnSignals&) = delete;
  TPassedOnSignals& operator=(const TPassedOnSignals&) = delete;

 private:
  std::array<struct sigaction, kPassedOn.size()> Before{};
};

TJobStartProblem StartProblemOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return TJobStartProblem::NotFound;
    case EACCES:
    case EPERM:
      return TJobStartProblem::NotPermitted;
    case ENOEXEC:
      return TJobStartProblem::NotExecutable;
    default:
      return TJobStartProblem::Other;
  }
}

// Starts the job with the caller's signal mask, SIGPIPE as the caller had it, the passed-on
// signals at their default, and the standard handles the caller had closed closed again.
int Spawn(const std::vector<std::string>& command, const TJobInheritance& inheritance,
          const sigset_t& caller_mask, pid_t& pid) {
  std::vector<char*> argv;
  for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  if (!inheritance.PipeSignalIgnored) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &caller_mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) {
    if (inheritance.Closed[fd]) posix_spawn_file_actions_addclose(&actions, fd);
  }
  const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error;
}

}  // namespace

TJobOutcome RunJob(const std::vector<std::string>& command, const TJobInheritance& inheritance) {
  TJobOutcome outcome;
  sigset_t passed;
  sigemptyset(&passed);
  for (const int signal_number : kPassedOn) sigaddset(&passed, signal_number);
  // Held back until the job's id is known, so that none arrives between its start and then.
  sigset_t caller_mask;
  sigprocmask(SIG_BLOCK, &passed, &caller_mask);
  const TPassedOnSignals passing;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = command.empty() ? ENOENT : Spawn(command, inheritance, caller_mask, pid);
  if (error == 0) RunningJob = pid;
  sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
  if (error != 0) {
    outcome.End = TJobOutcome::TEnd::NotStarted;
    outcome.StartProblem = StartProblemOf(error);
    outcome.SystemText = std::strerror(error);
    return outcome;
  }
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  outcome.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (WIFSIGNALED(wait_status)) {
    outcome.End = TJobOutcome::TEnd::Signalled;
    outcome.Code = WTERMSIG(wait_status);
    const char* name = sigabbrev_np(outcome.Code);
    if (name != nullptr) outcome.SignalName = std::string("SIG") + name;
  } else {
    outcome.Code = WEXITSTATUS(wait_status);
  }
  return outcome;
}

}  // namespace trelvo
