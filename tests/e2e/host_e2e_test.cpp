// The real sender on a host where jobs run as several users: a copy made set-group-ID refuses
// to run, and under systemd each line on standard error carries its priority for the journal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "sender_env.h"
#include "tls_server.h"

namespace trelvo::e2e {
namespace {

using std::chrono::seconds;

// Tests that need root fail rather than skip where CI runs them.
#define TRELVO_NEEDS_ROOT(why)                         \
  do {                                                 \
    if (geteuid() != 0) {                              \
      if (std::getenv("CI") != nullptr) FAIL() << why; \
      GTEST_SKIP() << why;                             \
    }                                                  \
  } while (false)

class HostTest : public testing::Test {
 protected:
  TTestPki pki;
  TTempDir dir;
  TRecordingServer server{pki};
};

// A set-group-ID copy, the pattern known from mail tools, would give its caller the group's
// settings while trusting the caller's environment: TRELVO_BASE_ADDRESS pointed at the
// caller's own listener would receive the account token. It refuses to run at all.
TEST_F(HostTest, SetGroupIdCopyRefusesToRun) {
  TRELVO_NEEDS_ROOT("making a set-group-ID copy and running it as another user needs root");
  ASSERT_EQ(chmod(dir.Path().c_str(), 0711), 0);
  const std::string copy = dir.Path() + "/trelvo";
  std::filesystem::copy_file(TrelvoBinary(), copy);
  // The authority where the other user can read it, so that nothing but the refusal stops the
  // send.
  const std::string ca = dir.Path() + "/ca.pem";
  std::filesystem::copy_file(pki.CaFile, ca);
  ASSERT_EQ(chmod(ca.c_str(), 0644), 0);
  for (const char* who : {"another user", "root"}) {
    SCOPED_TRACE(who);
    const bool as_root = std::string(who) == "root";
    // Group 65534 (nogroup) is not the group of either caller.
    ASSERT_EQ(chown(copy.c_str(), 0, 65534), 0);
    ASSERT_EQ(chmod(copy.c_str(), 02755), 0);
    TCommand command = SenderCommand(dir, server.BaseAddress(), ca,
                                     {"Backup", "Server", "M", "T", "OK", "11987654321"});
    command.Args[0] = copy;
    command.Env["TRELVO_CONFIG"] = std::nullopt;
    if (!as_root) {
      command.Args.insert(command.Args.begin(),
                          {"/usr/bin/setpriv", "--reuid=1", "--regid=1", "--clear-groups", "--"});
    }
    const TFinished finished = RunProcess(command, seconds(30));
    EXPECT_EQ(finished.ExitStatus, 3) << finished.Stderr;
    EXPECT_EQ(finished.Stderr,
              "trelvo: refusing to run set-user-ID or set-group-ID: it would trust its caller's "
              "environment with the account's secrets; remove the bit (chmod ug-s) and add the "
              "users that run it to the settings file's group instead\n");
  }
  EXPECT_TRUE(server.Targets().empty());
  // The same copy without the bit runs.
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  TCommand plain = SenderCommand(dir, server.BaseAddress(), pki.CaFile,
                                 {"Backup", "Server", "M", "T", "OK", "11987654321"});
  plain.Args[0] = copy;
  EXPECT_EQ(RunProcess(plain, seconds(30)).ExitStatus, 0);
}

// Under systemd standard error is the journal's stream, named in JOURNAL_STREAM: errors carry
// <3> and warnings <4>, so that the journal files them as err and warning, not info. A stream
// the variable does not name (a job started from the service, its error redirected) gets no
// prefix.
TEST_F(HostTest, LinesToTheJournalCarryTheirPriority) {
  struct Case {
    const char* name;
    const char* stream;  // the value of JOURNAL_STREAM; "self": the run's own standard error
    const char* warning;
    const char* error;
  };
  const Case cases[] = {
      {"journal", "self", "<4>trelvo: warning: settings file ", "<3>trelvo: not sent: "},
      {"another stream", "1:1", "trelvo: warning: settings file ", "trelvo: not sent: "},
      {"no journal", nullptr, "trelvo: warning: settings file ", "trelvo: not sent: "},
  };
  const std::string settings = dir.Write("trelvo.ini", "[gateway]\nbogus = 1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCommand command =
        SenderCommand(dir, "https://127.0.0.1:" + std::to_string(ClosedLoopbackPort()), pki.CaFile,
                      {"Backup", "Server", "M", "T", "FAILED", "11987654321"});
    command.Env["TRELVO_CONFIG"] = settings;
    command.Env["TRELVO_RETRIES"] = "0";
    command.Env["JOURNAL_STREAM"] = std::nullopt;
    if (c.stream != nullptr && std::string(c.stream) == "self") {
      // The device and inode of the stream the sender's standard error is.
      command.Args.insert(
          command.Args.begin(),
          {"/bin/sh", "-c",
           "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" \"$@\""});
    } else if (c.stream != nullptr) {
      command.Env["JOURNAL_STREAM"] = c.stream;
    }
    const TFinished finished = RunProcess(command, seconds(30));
    EXPECT_EQ(finished.ExitStatus, 5) << finished.Stderr;
    EXPECT_EQ(finished.Stderr.rfind(c.warning, 0), 0u) << finished.Stderr;
    EXPECT_NE(finished.Stderr.find("\n" + std::string(c.error)), std::string::npos)
        << finished.Stderr;
  }
}

}  // namespace
}  // namespace trelvo::e2e
