// Running the real executables from end-to-end tests: bounded waits, captured output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trelvo::e2e {

/// How to start a process.
struct TCommand {
  std::vector<std::string> Args;                          ///< Args[0] is the executable's path
  std::map<std::string, std::optional<std::string>> Env;  ///< set (value) or remove (nullopt)
  bool ClearTrelvoEnv = true;  ///< drop inherited TRELVO_* variables first
  std::string Stdin;           ///< written to the child's standard input, then closed
};

/// What a finished process left behind.
struct TFinished {
  int ExitStatus = -1;  ///< -1 when it was killed or did not end within the bound
  bool TimedOut = false;
  std::string Stdout;
  std::string Stderr;
  std::chrono::milliseconds Elapsed{0};
};

/// Runs `command` to its end, killing it after `bound`.
TFinished RunProcess(const TCommand& command, std::chrono::milliseconds bound);

/// A process that keeps running (a server); killed with SIGTERM, then SIGKILL, when destroyed.
class TChild {
 public:
  explicit TChild(const TCommand& command);
  ~TChild();
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  /// Reads standard error (and standard output) until a line containing `fragment` arrives or
  /// `bound` passes; returns that line, or nothing.
  std::optional<std::string> WaitForLine(const std::string& fragment,
                                         std::chrono::milliseconds bound);
  /// Reads what the child has written so far without waiting, so that a child that writes much
  /// never blocks on a full pipe while the test does something else.
  void ReadWaiting();
  /// Sends `signal` and waits for the end, at most `bound`; the exit status, or -1.
  int Stop(int signal, std::chrono::milliseconds bound);
  /// Everything read so far from both streams.
  const std::string& Output() const { return Seen; }
  pid_t Pid() const { return ChildPid; }

 private:
  void ReadAvailable(int timeout_ms);
  pid_t ChildPid = -1;
  int OutFd = -1;
  std::string Seen;
  size_t Scanned = 0;
  int Status = -1;
  bool Ended = false;
};

/// A fresh directory under the system's temporary folder, removed with everything in it.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return Dir; }
  /// Writes `text` to Path()/name and returns the full path.
  std::string Write(const std::string& name, const std::string& text, mode_t mode = 0600) const;

 private:
  std::string Dir;
};

/// A copy of the executable at `path` that every user may run: in a folder of the system's
/// temporary folder (mode 0755, the copy 0755), made once per test program and removed at its
/// end. The build may sit where only its owner can enter (a clone in root's 0700 home), so tests
/// that run a program as another user run this copy.
std::string RunnableByAnyUser(const std::string& path);

/// `command` (Args[0] the program, no wrapper yet) fit to run as another user: the program is
/// its RunnableByAnyUser copy, and the sanitizers' suppression files its environment names
/// (suppressions=PATH in TSAN_OPTIONS or LSAN_OPTIONS) are copies beside it, which that user may
/// read; a sanitizer stops a program whose suppression file it cannot read.
TCommand ForAnotherUser(TCommand command);

/// `command` with `hosts` (a hosts file's text) as its /etc/hosts, in a mount namespace of its
/// own: how names resolve for it, whatever the machine's file says, which stays untouched. The
/// command keeps its process (unshare and the shell exec it). Needs root.
TCommand WithHosts(const TTempDir& dir, const std::string& hosts, TCommand command);

/// Polls `ready` every few milliseconds until it holds or `bound` passes.
template <class Predicate>
bool WaitUntil(Predicate ready, std::chrono::milliseconds bound);

}  // namespace trelvo::e2e

#include <thread>

template <class Predicate>
bool trelvo::e2e::WaitUntil(Predicate ready, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
