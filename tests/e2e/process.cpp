/*
 * Runs programs as child processes for tests, feeding them input, collecting output through pipes
 * and bounding how long they may take. Both the one-shot runner and the long-lived child start
 * through one spawn helper, which builds the environment and puts the child at the head of its own
 * process group, so a later kill of the negative pid reaches its descendants. The long-lived child
 * gathers output in one buffer with a scan position, and a closed pipe is marked by descriptor -1.
 * The remaining helpers rewrite a command before it is started, backed by temporary directories
 * that must still exist when it runs.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace trelvo::e2e {

namespace {

// Inherited variables go in first and the command's own entries second, so an explicit TRELVO_
// entry survives ClearTrelvoEnv. The map keeps one value per name.
std::vector<std::string> BuildEnvironment(const TCommand& command) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = text.substr(0, eq);
    if (command.ClearTrelvoEnv && name.rfind("TRELVO_", 0) == 0) continue;
    // Only the first '=' separates: "A=b=c" gives the name "A" and the value "b=c".
    env[name] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : command.Env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// The parent's ends of the pipes. Whoever receives this must close the descriptors and reap Pid;
// StderrFd is -1 after a merged start.
struct TSpawned {
  pid_t Pid;
  int StdinFd;
  int StdoutFd;
  int StderrFd;
};

// Starts the child with its own pipes; with `merge`, standard error goes to the stdout pipe.
TSpawned Spawn(const TCommand& command, bool merge) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the child from inheriting the parent's ends; holding the write end of its
  // own stdin, it would never see end of input. The dup2 copies below don't carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, merge ? out[1] : err[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a stop reaches anything it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own pid becomes the group number, which is what makes kill(-pid)
  // work.
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> argv;
  // These pointers borrow from command.Args, and those in envp from env, so both must stay
  // unchanged until posix_spawn returns.
  for (const std::string& arg : command.Args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env = BuildEnvironment(command);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn does no PATH search, and it returns the error number, hence strerror(rc) below.
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop the child's ends: while it held a write end itself, reading the output
  // would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + command.Args[0] + ": " + std::strerror(rc));
  }
  if (merge) {
    close(err[0]);
    err[0] = -1;
  }
  return TSpawned{.Pid = pid, .StdinFd = in[1], .StdoutFd = out[0], .StderrFd = err[0]};
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A child may exit without reading its input. With SIGPIPE ignored, that shows up here as a
    // failed write, and the rest of the text is dropped.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

TFinished RunProcess(const TCommand& command, std::chrono::milliseconds bound) {
  const auto start = std::chrono::steady_clock::now();
  signal(SIGPIPE, SIG_IGN);
  TSpawned child = Spawn(command, false);
  WriteAll(child.StdinFd, command.Stdin);
  close(child.StdinFd);

  TFinished finished;
  // Counted from before the spawn, so starting the child and writing its input use up part of the
  // bound.
  const auto deadline = start + bound;
  pollfd fds[2] = {{child.StdoutFd, POLLIN, 0}, {child.StderrFd, POLLIN, 0}};
  int open_streams = 2;
  // The loop ends when both streams are closed, not when the child exits; a descendant that keeps
  // a pipe open prolongs it up to the deadline.
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      finished.TimedOut = true;
      kill(-child.Pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (pollfd& p : fds) {
      // A closed pipe with no data left may report POLLHUP without POLLIN; the read then returns 0
      // and retires the stream. poll skips entries whose fd is -1.
      if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(p.fd);
        p.fd = -1;
        --open_streams;
      } else {
        (p.fd == child.StdoutFd ? finished.Stdout : finished.Stderr)
            .append(buffer, static_cast<size_t>(n));
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  waitpid(child.Pid, &status, 0);
  // After a timeout or a death by signal, ExitStatus keeps its initial -1.
  if (!finished.TimedOut && WIFEXITED(status)) finished.ExitStatus = WEXITSTATUS(status);
  finished.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return finished;
}

TChild::TChild(const TCommand& command) {
  signal(SIGPIPE, SIG_IGN);
  TSpawned child = Spawn(command, true);
  // The child sees end of input at once; command.Stdin is not used here.
  close(child.StdinFd);
  ChildPid = child.Pid;
  OutFd = child.StdoutFd;
}

TChild::~TChild() {
  if (!Ended) Stop(SIGTERM, std::chrono::milliseconds(5000));
  if (OutFd >= 0) close(OutFd);
}

// Does at most one read of up to 4096 bytes, so callers loop. End of file or a read error sets
// OutFd to -1, which the callers take as the end of output.
void TChild::ReadAvailable(int timeout_ms) {
  if (OutFd < 0) return;
  pollfd p{OutFd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  const ssize_t n = read(OutFd, buffer, sizeof buffer);
  if (n <= 0) {
    close(OutFd);
    OutFd = -1;
    return;
  }
  Seen.append(buffer, static_cast<size_t>(n));
}

void TChild::ReadWaiting() {
  // One more than the size, so the first check passes. With 5000 bytes waiting, the reads add 4096
  // and 904, and a third adds nothing and ends the loop.
  size_t before = Seen.size() + 1;
  while (OutFd >= 0 && Seen.size() != before) {
    before = Seen.size();
    ReadAvailable(0);
  }
}

std::optional<std::string> TChild::WaitForLine(const std::string& fragment,
                                               std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    // Look at complete lines only.
    for (size_t end = Seen.find('\n', Scanned); end != std::string::npos;
         end = Seen.find('\n', Scanned)) {
      std::string line = Seen.substr(Scanned, end - Scanned);
      // Moves past each examined line, matching or not, so later calls never return to it; wait
      // for lines in the order they are printed. With "a\nready 80\nre" and the fragment "ready",
      // Scanned goes 0, 2, 11, and "re" waits for its newline.
      Scanned = end + 1;
      if (line.find(fragment) != std::string::npos) return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked after the scan, so a line already buffered is found even with a zero bound.
    if (left.count() <= 0 || OutFd < 0) return std::nullopt;
    ReadAvailable(static_cast<int>(left.count()));
  }
}

int TChild::Stop(int signal_number, std::chrono::milliseconds bound) {
  if (Ended) return Status;
  // Only the child itself gets this signal, which lets it shut down its own descendants in order.
  kill(ChildPid, signal_number);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (waitpid(ChildPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-ChildPid, SIGKILL);
      waitpid(ChildPid, &status, 0);
      Ended = true;
      return Status = -1;
    }
    // Keeps emptying the pipe, since a child blocked on a full one could not finish its shutdown.
    ReadAvailable(10);
  }
  // What it started and left running ends with it (flock's command, a shell's background
  // job): a test leaves no process behind. The group's number stays taken while any of it lives.
  kill(-ChildPid, SIGKILL);
  // Drain what it wrote before it ended; a grandchild holding the pipe must not hold us.
  const auto drain_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (OutFd >= 0 && std::chrono::steady_clock::now() < drain_end) ReadAvailable(50);
  // From here the pid is reaped and may be reused, so later calls and the destructor must not
  // signal it.
  Ended = true;
  Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return Status;
}

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "trelvo-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp replaced the X's in place, so pattern now holds the real path.
  Dir = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(Dir, ignored);
}

std::string TTempDir::Write(const std::string& name, const std::string& text, mode_t mode) const {
  std::string path = Dir + "/" + name;
  {
    // The inner scope closes the stream, flushing the text before the mode changes and the path is
    // handed out.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  chmod(path.c_str(), mode);
  return path;
}

TCommand WithHosts(const TTempDir& dir, const std::string& hosts, TCommand command) {
  // Numbers the files across the whole program, so several commands can share one directory
  // without overwriting each other's hosts file.
  static int files = 0;
  const std::string file = dir.Write("hosts-" + std::to_string(++files), hosts, 0644);
  const std::vector<std::string> prefix = {"/usr/bin/unshare",
                                           "--mount",
                                           "--propagation",
                                           "private",
                                           "--",
                                           "/bin/sh",
                                           "-c",
                                           "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
                                           file};
  // The shell takes the first argument after its script as $0, here the hosts file, and the rest
  // as "$@", so the original arguments need no quoting. Args[0] is now unshare, so ForAnotherUser
  // has to be applied before this.
  command.Args.insert(command.Args.begin(), prefix.begin(), prefix.end());
  return command;
}

namespace {

// The copies of RunnableByAnyUser, by the original's path; the folder goes with the program.
struct TRunnableCopies {
  TTempDir Dir;
  std::map<std::string, std::string> ByPath;
};

}  // namespace

// A copy of `path` with `mode` in the folder of copies (0755), once per path.
std::string CopyForAnyUser(const std::string& path, mode_t mode) {
  // Created on the first call and destroyed at program exit, which removes the folder with its
  // copies.
  static TRunnableCopies copies;
  const auto known = copies.ByPath.find(path);
  if (known != copies.ByPath.end()) return known->second;
  // mkdtemp makes the folder 0700, which other users could not enter.
  if (chmod(copies.Dir.Path().c_str(), 0755) != 0) {
    throw std::runtime_error("cannot open " + copies.Dir.Path() + " to every user");
  }
  // The count keeps equal file names apart: /a/run and /b/run become 0-run and 1-run.
  const std::string copy = copies.Dir.Path() + "/" + std::to_string(copies.ByPath.size()) + "-" +
                           std::filesystem::path(path).filename().string();
  std::filesystem::copy_file(path, copy);
  if (chmod(copy.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + copy);
  return copies.ByPath[path] = copy;
}

std::string RunnableByAnyUser(const std::string& path) { return CopyForAnyUser(path, 0755); }

TCommand ForAnotherUser(TCommand command) {
  command.Args[0] = RunnableByAnyUser(command.Args[0]);
  for (const char* name : {"TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    std::optional<std::string> value;
    // The command's own entry wins over the inherited one, even when it is nullopt: the variable
    // then stays removed.
    if (const auto set = command.Env.find(name); set != command.Env.end()) {
      value = set->second;
    } else if (const char* inherited = std::getenv(name)) {
      value = inherited;
    }
    if (!value) continue;
    // Options are "name=value" pairs parted by ':'.
    std::string rewritten;
    size_t start = 0;
    // For "a=1:suppressions=/s/t" (21 characters) the pieces are [0,3) and [4,21), then start is
    // 22 and the loop ends. The "<=" also keeps an empty last piece, so a trailing ':' survives.
    while (start <= value->size()) {
      size_t end = value->find(':', start);
      if (end == std::string::npos) end = value->size();
      std::string option = value->substr(start, end - start);
      const std::string key = "suppressions=";
      if (option.rfind(key, 0) == 0 && option.size() > key.size()) {
        option = key + CopyForAnyUser(option.substr(key.size()), 0644);
      }
      rewritten += (rewritten.empty() ? "" : ":") + option;
      start = end + 1;
    }
    // Stored in Env, where BuildEnvironment lets it replace the inherited value.
    command.Env[name] = rewritten;
  }
  return command;
}

}  // namespace trelvo::e2e
