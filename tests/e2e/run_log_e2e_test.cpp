// The record of a run on Linux: the `log` file gets one line per run, and when standard error
// leads nowhere (closed, or /dev/null, as a cron job or a daemon often has it) the line goes to
// syslog as well. A datagram socket stands in for syslog's /dev/log (root only).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "sender_env.h"
#include "tls_server.h"

namespace trelvo::e2e {
namespace {

using std::chrono::seconds;

const std::regex kLogLine(
    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d not-reachable 5 not sent: the gateway is not reachable \(.*)");

std::vector<std::string> LogLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// A datagram socket where syslog(3) writes: one of our own, mounted over /dev/log in a mount
// namespace of the sender's own, so that no other process's syslog lines reach it. A machine
// without /dev/log (a container, CI) gets an empty file there to mount over: no daemon listens
// on a plain file, so other processes' syslog lines go nowhere, as they did before.
class TSyslogStandIn {
 public:
  explicit TSyslogStandIn(const TTempDir& dir) {
    struct stat existing {};
    if (stat("/dev/log", &existing) != 0) {
      const int placeholder = open("/dev/log", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (placeholder >= 0) close(placeholder);
    }
    OverRealOne = stat("/dev/log", &existing) == 0;
    Path = dir.Path() + "/log";
    Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    Path.copy(address.sun_path, sizeof address.sun_path - 1);
    Bound = bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TSyslogStandIn() {
    if (Fd >= 0) close(Fd);
    if (Bound) unlink(Path.c_str());
  }
  TSyslogStandIn(const TSyslogStandIn&) = delete;
  TSyslogStandIn& operator=(const TSyslogStandIn&) = delete;

  bool Ready() const { return Bound && OverRealOne; }

  /// `command` run with standard error as `redirect` ("2>&-", "2>/dev/null"), writing to this
  /// socket as its syslog.
  TCommand Wrap(TCommand command, const std::string& redirect) const {
    std::vector<std::string> args = {
        "/usr/bin/unshare",
        "--mount",
        "--propagation",
        "private",
        "/bin/sh",
        "-c",
        "mount --bind \"$TRELVO_TEST_SYSLOG\" /dev/log && exec \"$0\" \"$@\" " + redirect};
    command.Env["TRELVO_TEST_SYSLOG"] = Path;
    args.insert(args.end(), command.Args.begin(), command.Args.end());
    command.Args = args;
    return command;
  }

  /// Every message that has arrived (the sender has ended by then: syslog(3) writes before it
  /// returns).
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    char buffer[4096];
    while (true) {
      pollfd ready{Fd, POLLIN, 0};
      if (poll(&ready, 1, 0) != 1) return messages;
      const ssize_t got = recv(Fd, buffer, sizeof buffer, 0);
      if (got <= 0) return messages;
      messages.emplace_back(buffer, static_cast<size_t>(got));
    }
  }

 private:
  bool OverRealOne = false;
  std::string Path;
  int Fd = -1;
  bool Bound = false;
};

class RunLogTest : public testing::Test {
 protected:
  TCommand Down(const std::string& log) const {
    TCommand command =
        SenderCommand(dir, "https://127.0.0.1:" + std::to_string(ClosedLoopbackPort()), pki.CaFile,
                      {"Backup", "Server", "M", "T", "FAILED", "11987654321"});
    command.Env["TRELVO_RETRIES"] = "0";
    command.Env["TRELVO_LOG"] = log;
    return command;
  }
  TTempDir dir;
  TTestPki pki;
};

TEST_F(RunLogTest, StandardErrorLeadingNowhereGoesToSyslogAndTheLogFile) {
  if (geteuid() != 0) GTEST_SKIP() << "standing in for syslog's /dev/log needs root";
  int run = 0;
  for (const char* redirect : {"2>&-", "2>/dev/null"}) {
    SCOPED_TRACE(redirect);
    TSyslogStandIn syslog(dir);
    ASSERT_TRUE(syslog.Ready());
    const std::string log = dir.Path() + "/runs" + std::to_string(++run) + ".log";
    const TFinished finished = RunProcess(syslog.Wrap(Down(log), redirect), seconds(30));
    EXPECT_EQ(finished.ExitStatus, 5) << finished.Stdout;
    const std::vector<std::string> messages = syslog.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // <11>: facility user, priority error; the ident and the process id.
    EXPECT_TRUE(std::regex_search(
        messages[0],
        std::regex(R"(^<11>.*trelvo\[\d+\]: not sent: the gateway is not reachable \()")))
        << messages[0];
    const std::vector<std::string> lines = LogLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], kLogLine)) << lines[0];
    for (const std::string& text : {messages[0], lines[0]}) {
      EXPECT_EQ(text.find(kToken), std::string::npos);
      EXPECT_EQ(text.find(kInstance), std::string::npos);
    }
  }
}

TEST_F(RunLogTest, ConnectedStandardErrorKeepsItsLineOutOfSyslog) {
  if (geteuid() != 0) GTEST_SKIP() << "standing in for syslog's /dev/log needs root";
  TSyslogStandIn syslog(dir);
  ASSERT_TRUE(syslog.Ready());
  const std::string log = dir.Path() + "/runs.log";
  const TFinished finished = RunProcess(syslog.Wrap(Down(log), ""), seconds(30));
  EXPECT_EQ(finished.ExitStatus, 5);
  EXPECT_NE(finished.Stderr.find("trelvo: not sent: the gateway is not reachable"),
            std::string::npos)
      << finished.Stderr;
  EXPECT_TRUE(syslog.Messages().empty());
  ASSERT_EQ(LogLines(log).size(), 1u);
}

TEST_F(RunLogTest, DeliveredRunsAreRecordedAndLinesAddUp) {
  TRecordingServer server(pki);
  const std::string log = dir.Path() + "/runs.log";
  for (int run = 0; run < 2; ++run) {
    TCommand command = SenderCommand(dir, server.BaseAddress(), pki.CaFile,
                                     {"Backup", "Server", "M", "T", "OK", "11987654321"});
    command.Env["TRELVO_LOG"] = log;
    const TFinished finished = RunProcess(command, seconds(30));
    ASSERT_EQ(finished.ExitStatus, 0) << finished.Stderr;
  }
  const std::vector<std::string> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_TRUE(
        std::regex_match(line, std::regex(R"(\S+ delivered 0 the gateway took the notification)")))
        << line;
  }
  struct stat info {};
  ASSERT_EQ(stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the log is the owner's";
}

// A flush whose summary cannot be written ends with status 1, and its record says so: the
// summary is written first, then the status is settled, then the line is logged.
TEST_F(RunLogTest, AFlushWhoseSummaryIsLostIsRecordedWithItsFinalStatus) {
  TRecordingServer server(pki);
  const std::string log = dir.Path() + "/runs.log";
  const std::string outbox = dir.Path() + "/outbox";
  // One notification waits: its run found the gateway down.
  TCommand queue = Down(log);
  queue.Env["TRELVO_OUTBOX"] = outbox;
  ASSERT_EQ(RunProcess(queue, seconds(30)).ExitStatus, 8);
  TCommand flush = SenderCommand(dir, server.BaseAddress(), pki.CaFile, {"--flush"});
  flush.Env["TRELVO_OUTBOX"] = outbox;
  flush.Env["TRELVO_LOG"] = log;
  flush.Args.insert(flush.Args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
  const TFinished finished = RunProcess(flush, seconds(30));
  EXPECT_EQ(finished.ExitStatus, 1) << finished.Stderr;
  EXPECT_EQ(finished.Stderr,
            "trelvo: standard output could not be written (a full device, or a closed pipe or "
            "file)\n");
  EXPECT_EQ(server.Targets().size(), 1u) << "the waiting notification was delivered";
  const std::vector<std::string> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(\S+ output-failed 1 standard output could not be written \(.*\); )"
                           R"(outbox: 1 delivered, 0 waiting, 0 failed)")))
      << lines[1];
}

// A log that is a symbolic link or a FIFO takes no line and holds nothing up: the notification
// is delivered, the run warns and its record goes to syslog instead. As root, a symbolic link
// planted where root's log goes would otherwise let its maker append to any file.
TEST_F(RunLogTest, RefusedLogDoesNotStopTheSendAndItsRecordGoesToSyslog) {
  const bool root = geteuid() == 0;
  if (!root && std::getenv("CI") != nullptr) FAIL() << "standing in for /dev/log needs root";
  TRecordingServer server(pki);
  const std::string target = dir.Write("shadow", "root:*:19000:0:99999:7:::\n");
  ASSERT_EQ(symlink(target.c_str(), (dir.Path() + "/link.log").c_str()), 0);
  ASSERT_EQ(mkfifo((dir.Path() + "/fifo.log").c_str(), 0600), 0);
  for (const char* name : {"link.log", "fifo.log"}) {
    SCOPED_TRACE(name);
    TCommand command = SenderCommand(dir, server.BaseAddress(), pki.CaFile,
                                     {"Backup", "Server", "M", "T", "OK", "11987654321"});
    command.Env["TRELVO_LOG"] = dir.Path() + "/" + name;
    TSyslogStandIn syslog(dir);
    if (root) {
      ASSERT_TRUE(syslog.Ready());
      command = syslog.Wrap(command, "");
    }
    const TFinished finished = RunProcess(command, seconds(30));
    EXPECT_FALSE(finished.TimedOut);
    EXPECT_EQ(finished.ExitStatus, 0) << finished.Stderr;
    EXPECT_NE(finished.Stderr.find("trelvo: warning: the run could not be recorded in the log "
                                   "file " +
                                   dir.Path() + "/" + name),
              std::string::npos)
        << finished.Stderr;
    if (root) {
      const std::vector<std::string> messages = syslog.Messages();
      ASSERT_EQ(messages.size(), 1u);
      // <13>: facility user, priority notice: the record of a delivered run.
      EXPECT_TRUE(std::regex_search(
          messages[0], std::regex(R"(^<13>.*trelvo\[\d+\]: \S+ delivered 0 the gateway took)")))
          << messages[0];
    }
  }
  std::ifstream kept(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "root:*:19000:0:99999:7:::\n");
  EXPECT_EQ(server.Targets().size(), 2u);
}

}  // namespace
}  // namespace trelvo::e2e
