/*
 * Starts a headless Chromium as a child process and drives it through two pipes, one request at a
 * time. The constructor wires the pipes and the log file into the child, and OpenPage and Evaluate
 * are built on Call, which writes a message and then reads until the matching answer appears.
 * Evaluate needs a session id from OpenPage. Calls share the id counter and the buffer of unread
 * bytes without a lock, so one object must not be used by two threads at once. The destructor asks
 * the browser to close, then ends its process group by signal.
 */
#include "chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "whole_file.h"

extern char** environ;

namespace trelvo::gateway::e2e {

using nlohmann::json;

TChromium::TChromium(const std::string& profile_dir, const std::vector<std::string>& switches)
    : LogFile(profile_dir + "/chromium.log") {
  int to_browser[2];
  int from_browser[2];
  // Close-on-exec keeps these descriptors out of the child; the copies that dup2 makes on 3 and 4
  // lack the flag and so survive the exec.
  if (pipe2(to_browser, O_CLOEXEC) != 0 || pipe2(from_browser, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  std::vector<std::string> args = {ChromiumBinary(),
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-dev-shm-usage",
                                   "--password-store=basic",
                                   "--user-data-dir=" + profile_dir + "/profile",
                                   "--remote-debugging-pipe"};
  // Chromium refuses to run as root with its sandbox on.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  args.insert(args.end(), switches.begin(), switches.end());
  args.push_back("about:blank");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_browser[0], 3);
  posix_spawn_file_actions_adddup2(&actions, from_browser[1], 4);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, LogFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the opening of standard output, so that both streams land in the log file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // With group 0 the child leads a new group whose id is its own pid, which is what lets the
  // destructor signal -Pid without hitting the test process.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must not change from here until the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&Pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While the parent held the write end of from_browser, a read in Call would never see end of
  // file after Chromium exits.
  close(to_browser[0]);
  close(from_browser[1]);
  ToBrowser = to_browser[1];
  FromBrowser = from_browser[0];
  // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    Pid = -1;
    throw std::runtime_error("cannot start " + ChromiumBinary() + ": " + std::strerror(rc) +
                             "; install it with scripts/bootstrap");
  }
}

TChromium::~TChromium() {
  if (Pid > 0) {
    try {
      Call("Browser.close", json::object(), "", std::chrono::milliseconds(3000));
    } catch (const std::exception&) {
      // The exception has to stop here, since one leaving a destructor ends the program.
      kill(-Pid, SIGTERM);  // it did not take the request: ask its group to end by signal
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // WNOHANG makes waitpid return 0 while the browser still runs; after five seconds of that it
    // is killed and reaped with a blocking wait.
    while (waitpid(Pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(-Pid, SIGKILL);
        waitpid(Pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Helpers of the browser left in its process group.
    kill(-Pid, SIGKILL);
  }
  if (ToBrowser >= 0) close(ToBrowser);
  if (FromBrowser >= 0) close(FromBrowser);
}

json TChromium::Call(const std::string& method, const json& params, const std::string& session,
                     std::chrono::milliseconds bound) {
  const int id = NextId++;
  json message = {{"id", id}, {"method", method}, {"params", params}};
  if (!session.empty()) message["sessionId"] = session;
  // JSON escapes control characters, so the NUL added here is the only one in the text.
  const std::string text = message.dump() + '\0';
  size_t written = 0;
  // A pipe may take only part of a long message, so the rest is sent from where the last write
  // stopped.
  while (written < text.size()) {
    const ssize_t n = write(ToBrowser, text.data() + written, text.size() - written);
    if (n <= 0) throw std::runtime_error("Chromium closed its pipe; its log:\n" + Log());
    written += static_cast<size_t>(n);
  }

  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    // Buffered messages are handled before polling, because one read can bring several. After a
    // read of one whole message and half of another, the first is parsed and the half waits in
    // Pending for its NUL, even across calls.
    for (size_t end = Pending.find('\0'); end != std::string::npos; end = Pending.find('\0')) {
      const json answer = json::parse(Pending.substr(0, end), nullptr, false);
      Pending.erase(0, end + 1);
      // Events carry no id and count as 0, which no request uses as ids start at 1. A late answer
      // to a call that timed out has an older id and is dropped too.
      if (!answer.is_object() || answer.value("id", 0) != id) continue;  // an event
      if (answer.contains("error")) {
        throw std::runtime_error(method + " failed: " + answer["error"].dump());
      }
      return answer.value("result", json::object());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      throw std::runtime_error(method + ": no answer from Chromium; its log:\n" + Log());
    }
    pollfd p{FromBrowser, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(FromBrowser, buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("Chromium ended; its log:\n" + Log());
    Pending.append(buffer, static_cast<size_t>(n));
  }
}

std::string TChromium::OpenPage() {
  const json target = Call("Target.createTarget", {{"url", "about:blank"}});
  // With flatten, the page's messages travel on this same pipe, marked by the sessionId that Call
  // puts at the top level.
  const json attached =
      Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
  return attached["sessionId"];
}

json TChromium::Evaluate(const std::string& session, const std::string& expression) {
  const json result =
      Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
  if (result.contains("exceptionDetails")) {
    throw std::runtime_error("script failed: " + result["exceptionDetails"].dump());
  }
  // Evaluating "1 + 2" gives an inner result with value 3, which is returned; undefined has no
  // value and comes back as null.
  return result["result"].value("value", json());
}

std::string TChromium::Log() const { return ReadWholeFile(LogFile); }

}  // namespace trelvo::gateway::e2e
