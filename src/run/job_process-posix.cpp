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

// The signals this process waits for while the job runs, held back from their usual action:
// the job's end, and each passed-on signal the caller did not ignore (one it ignored stays
// ignored, by both). The caller's mask and SIGCHLD's action come back at the end.
class TJobSignals {
 public:
  TJobSignals() {
    sigemptyset(&Waited);
    sigaddset(&Waited, SIGCHLD);
    for (const int signal_number : kPassedOn) {
      struct sigaction action = {};
      sigaction(signal_number, nullptr, &action);
      if (action.sa_handler != SIG_IGN) sigaddset(&Waited, signal_number);
    }
    // A SIGCHLD the caller ignored would take the job's status away before it is read.
    sigaction(SIGCHLD, nullptr, &ChildAction);
    if (ChildAction.sa_handler == SIG_IGN) {
      struct sigaction fallback = {};
      fallback.sa_handler = SIG_DFL;
      sigemptyset(&fallback.sa_mask);
      sigaction(SIGCHLD, &fallback, nullptr);
    }
    sigprocmask(SIG_BLOCK, &Waited, &CallerMask);
  }
  ~TJobSignals() {
    sigprocmask(SIG_SETMASK, &CallerMask, nullptr);
    sigaction(SIGCHLD, &ChildAction, nullptr);
  }
  TJobSignals(const TJobSignals&) = delete;
  TJobSignals& operator=(const TJobSignals&) = delete;

  const sigset_t& Caller() const { return CallerMask; }

  /// Waits for `pid` to end, passing each signal that arrives meanwhile on to it, unless the
  /// job got that one itself.
  int WaitPassingOn(pid_t pid) const {
    int status = 0;
    while (true) {
      const pid_t ended = waitpid(pid, &status, WNOHANG);
      if (ended == pid || (ended < 0 && errno != EINTR)) return status;
      siginfo_t info = {};
      const int signal_number = sigwaitinfo(&Waited, &info);
      if (signal_number <= 0 || signal_number == SIGCHLD) continue;
      if (!ReachedTheJobToo(info, pid)) kill(pid, signal_number);
    }
  }

 private:
  // A terminal's Ctrl-C or Ctrl-\ is sent by the kernel to the whole foreground process group,
  // so a job still in this process's group has its own copy already; a second would make it
  // handle one keypress twice. kill(1)'s and systemd's signals name this process alone.
  static bool ReachedTheJobToo(const siginfo_t& info, pid_t pid) {
    const bool from_terminal =
        info.si_code == SI_KERNEL && (info.si_signo == SIGINT || info.si_signo == SIGQUIT);
    return from_terminal && getpgid(pid) == getpgrp();
  }

  sigset_t Waited{};
  sigset_t CallerMask{};
  struct sigaction ChildAction = {};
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

// Starts the job with the caller's signal mask, SIGPIPE as the caller had it, and the standard
// handles the caller had closed closed again.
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
  // Held back from before the job starts, so that none is lost between its start and the wait.
  const TJobSignals signals;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = command.empty() ? ENOENT : Spawn(command, inheritance, signals.Caller(), pid);
  if (error != 0) {
    outcome.End = TJobOutcome::TEnd::NotStarted;
    outcome.StartProblem = StartProblemOf(error);
    outcome.SystemText = std::strerror(error);
    return outcome;
  }
  const int wait_status = signals.WaitPassingOn(pid);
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
