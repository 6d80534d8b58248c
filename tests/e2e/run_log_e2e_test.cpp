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

#include "run/exit_status.h"
#include "scratch_disk.h"
#include "sender_env.h"
#include "tls_server.h"
#include "whole_file.h"

namespace trelvo::e2e {
namespace {

using std::chrono::seconds;

const std::regex kLogLine(
    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d not-reachable 5 module="M" task="T" )"
    R"(phone=\*{7}4321 not sent: the gateway is not reachable \(.*)");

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
    struct stat existing = {};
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
  TRELVO_NEEDS_ROOT("standing in for syslog's /dev/log needs root");
  int run = 0;
  for (const char* redirect : {"2>&-", "2>/dev/null"}) {
    SCOPED_TRACE(redirect);
    TSyslogStandIn syslog(dir);
    ASSERT_TRUE(syslog.Ready());
    const std::string log = dir.Path() + "/runs" + std::to_string(++run) + ".log";
    const TFinished finished = RunProcess(syslog.Wrap(Down(log), redirect), seconds(30));
    EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::NotReachable)) << finished.Stdout;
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
  TRELVO_NEEDS_ROOT("standing in for syslog's /dev/log needs root");
  TSyslogStandIn syslog(dir);
  ASSERT_TRUE(syslog.Ready());
  const std::string log = dir.Path() + "/runs.log";
  const TFinished finished = RunProcess(syslog.Wrap(Down(log), ""), seconds(30));
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::NotReachable));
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
    ASSERT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << finished.Stderr;
  }
  const std::vector<std::string> lines = LogLines(log);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_TRUE(
        std::regex_match(line, std::regex(R"(\S+ delivered 0 module="M" task="T" )"
                                          R"(phone=\*{7}4321 the gateway took the notification)")))
        << line;
  }
  struct stat info = {};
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
  ASSERT_EQ(RunProcess(queue, seconds(30)).ExitStatus, ToInt(TExitStatus::Queued));
  TCommand flush = SenderCommand(dir, server.BaseAddress(), pki.CaFile, {"--flush"});
  flush.Env["TRELVO_OUTBOX"] = outbox;
  flush.Env["TRELVO_LOG"] = log;
  flush.Args.insert(flush.Args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"});
  const TFinished finished = RunProcess(flush, seconds(30));
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::OutputFailed)) << finished.Stderr;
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
  // Without root the case runs without its syslog part, except where CI runs it.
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
    EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << finished.Stderr;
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
          messages[0],
          std::regex(R"(^<13>.*trelvo\[\d+\]: \S+ delivered 0 module="M" task="T" phone=\*{7}4321 )"
                     R"(the gateway took)")))
          << messages[0];
    }
  }
  EXPECT_EQ(ReadWholeFile(target), "root:*:19000:0:99999:7:::\n");
  EXPECT_EQ(server.Targets().size(), 2u);
}

// Every run that ends leaves exactly one whole line, whose word matches its exit status and
// which names the notification it was about; a flush with nothing waiting leaves none.
struct TRecordCase {
  const char* Name;
  std::vector<std::string> Args;
  std::map<std::string, std::optional<std::string>> Env;
  int Status;
  const char* Line;  ///< the line after its time stamp, as a regular expression; "" for none
};

class RunRecordTest : public RunLogTest, public testing::WithParamInterface<TRecordCase> {};

TEST_P(RunRecordTest, OneWholeLineWhoseWordIsTheStatus) {
  const TRecordCase& c = GetParam();
  TRecordingServer server(pki);
  const std::string log = dir.Path() + "/runs.log";
  TCommand command = SenderCommand(dir, server.BaseAddress(), pki.CaFile, c.Args);
  command.Env["TRELVO_LOG"] = log;
  command.Env["TRELVO_OUTBOX"] = dir.Path() + "/outbox";
  // A settings file that names the log, for the rows that read settings from one.
  dir.Write("with-log.ini", "[gateway]\nlog = " + log + "\n");
  if (std::string(c.Name) == "flush_that_only_sets_a_damaged_entry_aside") {
    // An entry that cannot be read as one (a copy saved as UTF-16, cut short).
    ASSERT_EQ(mkdir((dir.Path() + "/outbox").c_str(), 0700), 0);
    dir.Write("outbox/00000000000000000001-1.txt", std::string("\xff\xfeh\0e\0", 6));
  }
  for (const auto& [name, value] : c.Env) {
    command.Env[name] = value && value->rfind("DIR/", 0) == 0
                            ? std::optional<std::string>(dir.Path() + value->substr(3))
                            : value;
  }
  const TFinished finished = RunProcess(command, seconds(30));
  EXPECT_EQ(finished.ExitStatus, c.Status) << finished.Stderr;
  const std::vector<std::string> lines = LogLines(log);
  if (*c.Line == '\0') {
    EXPECT_TRUE(lines.empty()) << lines.front();
    return;
  }
  ASSERT_EQ(lines.size(), 1u) << finished.Stderr;
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d )" + std::string(c.Line))))
      << lines[0];
  EXPECT_EQ(lines[0].find(kToken), std::string::npos);
  EXPECT_EQ(lines[0].find(kInstance), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunRecordTest,
    testing::Values(
        TRecordCase{.Name = "delivered",
                    .Args = {"Backup", "Server", "ERP", "Importação noturna", "OK", "11987654321"},
                    .Env = {},
                    .Status = 0,
                    .Line = R"(delivered 0 module="ERP" task="Importação noturna" phone=\*{7}4321 )"
                            R"(the gateway took the notification)"},
        // Usage errors: before any value, and a number that cannot exist.
        TRecordCase{.Name = "mistyped_option",
                    .Args = {"--flsuh"},
                    .Env = {},
                    .Status = 2,
                    .Line = R"(usage-error 2 unknown option .*)"},
        TRecordCase{.Name = "config_without_its_file",
                    .Args = {"--config"},
                    .Env = {},
                    .Status = 2,
                    .Line = R"(usage-error 2 .*--config.*)"},
        TRecordCase{
            .Name = "impossible_phone",
            .Args = {"Backup", "Server", "ERP", "Noturno", "OK", "0800 123 4567"},
            .Env = {},
            .Status = 2,
            .Line =
                R"(usage-error 2 module="ERP" task="Noturno" phone=\*{7}4567 the phone number .*)"},
        // The log named by the settings file a usage error's run would have read.
        TRecordCase{.Name = "usage_error_log_from_the_settings_file",
                    .Args = {"--check", "extra"},
                    .Env = {{"TRELVO_LOG", std::nullopt}, {"TRELVO_CONFIG", "DIR/with-log.ini"}},
                    .Status = 2,
                    .Line = R"(usage-error 2 .*)"},
        // Settings errors, with the log from the environment or from the file itself.
        TRecordCase{.Name = "setting_missing",
                    .Args = {"Backup", "Server", "ERP", "Noturno", "OK", "11987654321"},
                    .Env = {{"TRELVO_BASE_ADDRESS", std::nullopt}},
                    .Status = 3,
                    .Line = R"(configuration-error 3 module="ERP" task="Noturno" phone=\*{7}4321 )"
                            R"(setting base_address is missing.*)"},
        TRecordCase{.Name = "setting_malformed_log_in_the_file",
                    .Args = {"Backup", "Server", "ERP", "Noturno", "OK", "11987654321"},
                    .Env = {{"TRELVO_LOG", std::nullopt},
                            {"TRELVO_CONFIG", "DIR/with-log.ini"},
                            {"TRELVO_TIMEOUT", "soon"}},
                    .Status = 3,
                    .Line = R"(configuration-error 3 module="ERP" task="Noturno" phone=\*{7}4321 )"
                            R"(setting timeout .*)"},
        TRecordCase{.Name = "flush_without_outbox",
                    .Args = {"--flush"},
                    .Env = {{"TRELVO_OUTBOX", std::nullopt}},
                    .Status = 3,
                    .Line = R"(configuration-error 3 --flush needs the outbox setting .*)"},
        // No phone: status 0 as callers rely on, and a record that says nothing was sent.
        TRecordCase{
            .Name = "five_values",
            .Args = {"Backup", "Server", "ERP", "Noturno", "OK"},
            .Env = {},
            .Status = 0,
            .Line = R"(nothing-to-send 0 module="ERP" task="Noturno" phone=- nothing to send: )"
                    R"(no phone number .*)"},
        TRecordCase{
            .Name = "empty_phone",
            .Args = {"--- Relatório ---", "Server", "ERP", "Noturno", "OK", ""},
            .Env = {},
            .Status = 0,
            .Line = R"(nothing-to-send 0 module="ERP" task="Noturno" phone=- nothing to send: .*)"},
        TRecordCase{
            .Name = "no_phone_and_broken_settings",
            .Args = {"Backup", "Server", "ERP", "Noturno", "OK", " "},
            .Env = {{"TRELVO_BASE_ADDRESS", std::nullopt}},
            .Status = 0,
            .Line = R"(nothing-to-send 0 module="ERP" task="Noturno" phone=- nothing to send: .*)"},
        // A flush whose one entry was damaged delivered nothing: not "delivered".
        TRecordCase{
            .Name = "flush_that_only_sets_a_damaged_entry_aside",
            .Args = {"--flush"},
            .Env = {},
            .Status = 4,
            .Line = R"(refused 4 outbox: 1 notification\(s\) moved to .*/failed; the last: .*)"},
        // A flush that finds nothing waiting leaves no trace.
        TRecordCase{.Name = "flush_with_nothing_waiting",
                    .Args = {"--flush"},
                    .Env = {},
                    .Status = 0,
                    .Line = ""}),
    [](const testing::TestParamInfo<TRecordCase>& param) { return std::string(param.param.Name); });

// With no console, the run given no phone number leaves a warning in syslog too.
TEST_F(RunLogTest, NoPhoneWithStandardErrorLeadingNowhereWarnsInSyslog) {
  TRELVO_NEEDS_ROOT("standing in for syslog's /dev/log needs root");
  const TCommand command =
      SenderCommand(dir, "https://127.0.0.1:" + std::to_string(ClosedLoopbackPort()), pki.CaFile,
                    {"Backup", "Server", "M", "T", "OK", ""});
  {
    TSyslogStandIn syslog(dir);
    ASSERT_TRUE(syslog.Ready());
    const TFinished finished = RunProcess(syslog.Wrap(command, "2>&-"), seconds(30));
    EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done));
    const std::vector<std::string> messages = syslog.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // <12>: facility user, priority warning.
    EXPECT_TRUE(std::regex_search(
        messages[0], std::regex(R"(^<12>.*trelvo\[\d+\]: nothing to send: no phone number)")))
        << messages[0];
  }
  // With standard error connected the run stays silent, as callers of a five-value call expect.
  TSyslogStandIn connected(dir);
  ASSERT_TRUE(connected.Ready());
  const TFinished quiet = RunProcess(connected.Wrap(command, ""), seconds(30));
  EXPECT_EQ(quiet.ExitStatus, ToInt(TExitStatus::Done));
  EXPECT_EQ(quiet.Stderr, "");
  EXPECT_TRUE(connected.Messages().empty());
}

// A full disk: the line that does not fit is taken back out (its record goes to syslog), so the
// next run's line, once there is room again, starts a line of its own instead of being glued to
// a cut one. A real tmpfs of its own, mounted in a mount namespace of the test's.
TEST_F(RunLogTest, AFullDiskLeavesNoCutLine) {
  TRELVO_NEEDS_ROOT("mounting a small tmpfs needs root");
  TRecordingServer server(pki);
  const std::string disk = dir.Path() + "/disk";
  ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
  TCommand send = SenderCommand(
      dir, server.BaseAddress(), pki.CaFile,
      {"Backup", "Server", "Módulo de backup", "Cópia noturna", "OK", "11987654321"}, "C.UTF-8");
  send.Env["TRELVO_LOG"] = disk + "/trelvo.log";
  send.Env["DISK"] = disk;
  send.Env["OUT"] = dir.Path();
  // The log holds 4000 bytes of whole lines: its page has 96 bytes left when the disk fills,
  // fewer than a run's line.
  const std::string script =
      "set -e; mount -t tmpfs -o size=64k tmpfs \"$DISK\"; "
      "i=0; while [ $i -lt 40 ]; do printf '%099d\\n' $i >> \"$DISK/trelvo.log\"; "
      "i=$((i+1)); done; "
      "dd if=/dev/zero of=\"$DISK/filler\" bs=4096 2>/dev/null || true; "
      "set +e; \"$0\" \"$@\" 2>\"$OUT/full.err\"; echo $? >\"$OUT/full.status\"; "
      "rm \"$DISK/filler\"; "
      "\"$0\" \"$@\" 2>\"$OUT/room.err\"; echo $? >\"$OUT/room.status\"; "
      "cp \"$DISK/trelvo.log\" \"$OUT/log.copy\"";
  std::vector<std::string> args = {"/usr/bin/unshare", "--mount", "--propagation", "private",
                                   "/bin/sh",          "-c",      script};
  args.insert(args.end(), send.Args.begin(), send.Args.end());
  send.Args = args;
  const TFinished finished = RunProcess(send, seconds(60));
  ASSERT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << finished.Stderr;
  auto read = [&](const std::string& name) { return ReadWholeFile(dir.Path() + "/" + name); };
  EXPECT_EQ(read("full.status"), "0\n") << "the notification still went out";
  EXPECT_NE(read("full.err")
                .find("could not be recorded in the log file " + disk +
                      "/trelvo.log: No space left on device"),
            std::string::npos)
      << read("full.err");
  EXPECT_EQ(read("room.status"), "0\n") << read("room.err");
  EXPECT_EQ(server.Targets().size(), 2u);
  const std::vector<std::string> lines = LogLines(dir.Path() + "/log.copy");
  ASSERT_EQ(lines.size(), 41u);
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(lines[i].size(), 99u) << lines[i];
  EXPECT_TRUE(std::regex_match(lines[40], std::regex(R"(\S+ delivered 0 module="Módulo de backup" )"
                                                     R"(task="Cópia noturna" phone=\*{7}4321 )"
                                                     R"(the gateway took the notification)")))
      << lines[40];
}

}  // namespace
}  // namespace trelvo::e2e
