// The real sender on a host where jobs run as several users: a copy made set-group-ID refuses
// to run, and under systemd each line on standard error carries its priority for the journal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "check_probe.h"
#include "run/exit_status.h"
#include "scratch_disk.h"
#include "sender_env.h"
#include "tls_server.h"

namespace trelvo::e2e {
namespace {

using std::chrono::seconds;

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
    EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Configuration)) << finished.Stderr;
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
  EXPECT_EQ(RunProcess(plain, seconds(30)).ExitStatus, ToInt(TExitStatus::Done));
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
      {.name = "journal",
       .stream = "self",
       .warning = "<4>trelvo: warning: settings file ",
       .error = "<3>trelvo: not sent: "},
      {.name = "another stream",
       .stream = "1:1",
       .warning = "trelvo: warning: settings file ",
       .error = "trelvo: not sent: "},
      {.name = "no journal",
       .stream = nullptr,
       .warning = "trelvo: warning: settings file ",
       .error = "trelvo: not sent: "},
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
    EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::NotReachable)) << finished.Stderr;
    EXPECT_EQ(finished.Stderr.rfind(c.warning, 0), 0u) << finished.Stderr;
    EXPECT_NE(finished.Stderr.find("\n" + std::string(c.error)), std::string::npos)
        << finished.Stderr;
  }
}

// The users of one host, by number: no account of this machine is needed, and none is touched.
constexpr unsigned kGroup = 64001;     // the group the outbox and the settings file belong to
constexpr unsigned kMember = 64100;    // a job's user in that group
constexpr unsigned kOutsider = 64200;  // a job's user outside it
constexpr unsigned kService = 64300;   // the flush's account, in the group too

// `command` run as `uid` with primary group `gid` and the supplementary `groups`, with a umask
// that keeps everything the run makes to its owner unless the run says otherwise. The program
// runs from a copy that user can reach.
TCommand As(unsigned uid, unsigned gid, const std::string& groups, TCommand command) {
  command = ForAnotherUser(std::move(command));
  std::vector<std::string> wrapper = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                      "--regid=" + std::to_string(gid)};
  wrapper.push_back(groups.empty() ? "--clear-groups" : "--groups=" + groups);
  wrapper.insert(wrapper.end(), {"/bin/sh", "-c", "umask 077; exec \"$0\" \"$@\""});
  command.Args.insert(command.Args.begin(), wrapper.begin(), wrapper.end());
  return command;
}

TCommand Member(TCommand command) {
  return As(kMember, kMember, std::to_string(kGroup), std::move(command));
}
TCommand Outsider(TCommand command) { return As(kOutsider, kOutsider, "", std::move(command)); }
TCommand Service(TCommand command) { return As(kService, kGroup, "", std::move(command)); }

struct stat StatOf(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

class SharedHostTest : public HostTest {
 protected:
  void SetUp() override {
    TRELVO_NEEDS_ROOT("running the sender as several users needs root");
    // Every user may pass through the test's folder; the authority is readable by all.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0711), 0);
    ca = dir.Path() + "/ca.pem";
    std::filesystem::copy_file(pki.CaFile, ca);
    ASSERT_EQ(chmod(ca.c_str(), 0644), 0);
    // The outbox as the package lays it out: root's (or the service's), the group's, set-group-ID.
    outbox = dir.Path() + "/spool";
    ASSERT_EQ(mkdir(outbox.c_str(), 0700), 0);
    ASSERT_EQ(chown(outbox.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(outbox.c_str(), 02770), 0);
    // The settings come from the environment; each caller is named a settings file of its own
    // that it may read, so that a host's /etc/trelvo/trelvo.ini (the package installed on the
    // machine that runs the tests) is never the one found.
    shared_settings = dir.Write("shared.ini", "");
    ASSERT_EQ(chown(shared_settings.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(shared_settings.c_str(), 0640), 0);
    outsider_settings = dir.Write("outsider.ini", "");
    ASSERT_EQ(chown(outsider_settings.c_str(), kOutsider, kOutsider), 0);
    ASSERT_EQ(chmod(outsider_settings.c_str(), 0600), 0);
  }
  TCommand Send(const std::string& base, const std::string& status) const {
    TCommand command =
        SenderCommand(dir, base, ca, {"Backup", "Server", "M", "T", status, "11987654321"});
    command.Env["TRELVO_OUTBOX"] = outbox;
    command.Env["TRELVO_RETRIES"] = "0";
    command.Env["TRELVO_CONFIG"] = shared_settings;
    return command;
  }
  TCommand OutsiderSend(const std::string& base, const std::string& status) const {
    TCommand command = Send(base, status);
    command.Env["TRELVO_CONFIG"] = outsider_settings;
    return Outsider(std::move(command));
  }
  TCommand Flush() const {
    TCommand command = SenderCommand(dir, server.BaseAddress(), ca, {"--flush"});
    command.Env["TRELVO_OUTBOX"] = outbox;
    command.Env["TRELVO_CONFIG"] = shared_settings;
    return command;
  }
  std::string Down() const { return "https://127.0.0.1:" + std::to_string(ClosedLoopbackPort()); }
  std::string ca;
  std::string outbox;
  std::string shared_settings;
  std::string outsider_settings;
};

// Root's job and a member's queue into the one outbox while the gateway is down (status 8, no
// warning), with the group's rights on everything they make whatever their umask; the flush's
// account delivers both. A user outside the group cannot use the outbox: its run still sends,
// and says so.
TEST_F(SharedHostTest, RootAndAMemberQueueIntoOneOutboxThatTheServiceDelivers) {
  const TFinished root = RunProcess(Send(Down(), "root"), seconds(30));
  EXPECT_EQ(root.ExitStatus, ToInt(TExitStatus::Queued)) << root.Stderr;
  const TFinished member = RunProcess(Member(Send(Down(), "member")), seconds(30));
  EXPECT_EQ(member.ExitStatus, ToInt(TExitStatus::Queued)) << member.Stderr;
  for (const TFinished* run : {&root, &member}) {
    EXPECT_EQ(run->Stderr.find("warning"), std::string::npos) << run->Stderr;
  }
  for (const std::string& folder : {outbox + "/tmp", outbox + "/failed"}) {
    const struct stat info = StatOf(folder);
    EXPECT_EQ(info.st_mode & 07777, 02770u) << folder;
    EXPECT_EQ(info.st_gid, kGroup) << folder;
  }
  EXPECT_EQ(StatOf(outbox + "/lock").st_mode & 0777, 0660u);
  int entries = 0;
  for (const auto& item : std::filesystem::directory_iterator(outbox)) {
    if (item.path().extension() != ".txt") continue;
    ++entries;
    const struct stat info = StatOf(item.path().string());
    EXPECT_EQ(info.st_mode & 0777, 0640u) << item.path();
    EXPECT_EQ(info.st_gid, kGroup) << item.path();
  }
  EXPECT_EQ(entries, 2);

  const TFinished outsider =
      RunProcess(OutsiderSend(server.BaseAddress(), "outsider"), seconds(30));
  EXPECT_EQ(outsider.ExitStatus, ToInt(TExitStatus::Done)) << outsider.Stderr;
  EXPECT_NE(outsider.Stderr.find("which this user (" + std::to_string(kOutsider) +
                                 ") is not in; as root: adduser "),
            std::string::npos)
      << outsider.Stderr;

  const TFinished flush = RunProcess(Service(Flush()), seconds(30));
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::Done)) << flush.Stderr;
  EXPECT_EQ(flush.Stdout, "outbox: 2 delivered, 0 waiting, 0 failed\n") << flush.Stderr;
  std::vector<std::string> statuses;
  for (const std::string& target : server.Targets()) {
    const size_t status = target.rfind("Status:%20_") + 11;
    statuses.push_back(target.substr(status, target.size() - status - 1));
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"outsider", "root", "member"}));
}

// The layouts the outbox refuses, each with a fix that makes it right.
TEST_F(SharedHostTest, AnOutboxSharedTheWrongWayIsRefusedWithItsFix) {
  struct Case {
    const char* name;
    unsigned owner;
    unsigned mode;
    const char* refusal;
    const char* fix;
  };
  const Case cases[] = {
      {.name = "open to others",
       .owner = 0,
       .mode = 02775,
       .refusal = "is open to other users (mode 2775)",
       .fix = "chmod 2770 "},
      {.name = "not set-group-ID",
       .owner = 0,
       .mode = 0770,
       .refusal = "but not shared as an outbox needs (mode 0770",
       .fix = "chmod 2770 "},
      {.name = "sticky",
       .owner = 0,
       .mode = 03770,
       .refusal = "is sticky (mode 3770)",
       .fix = "chmod 2770 "},
      {.name = "owned by an outsider",
       .owner = kOutsider,
       .mode = 02770,
       .refusal = "who is neither root nor a member of it",
       .fix = "chown root "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chown(outbox.c_str(), c.owner, kGroup), 0);
    ASSERT_EQ(chmod(outbox.c_str(), c.mode), 0);
    const TFinished member = RunProcess(Member(Send(Down(), "member")), seconds(30));
    EXPECT_EQ(member.ExitStatus, ToInt(TExitStatus::OutboxFailed)) << member.Stderr;
    EXPECT_NE(member.Stderr.find(c.refusal), std::string::npos) << member.Stderr;
    EXPECT_NE(member.Stderr.find(c.fix + outbox), std::string::npos) << member.Stderr;
  }
}

// The host's settings file is root's and the group's (0640): root and a member read it without a
// warning, a user outside the group gets status 3 and the command that lets it in, and no one but
// root may change it. A user's own file keeps the owner-only rule.
TEST_F(SharedHostTest, SettingsFileOfRootAndOneGroup) {
  const std::string settings =
      dir.Write("trelvo.ini", "[gateway]\nbase_address = " + server.BaseAddress() +
                                  "\naccount_token = " + kToken + "\ninstance_id = " + kInstance +
                                  "\nca_file = " + ca + "\n");
  ASSERT_EQ(chown(settings.c_str(), 0, kGroup), 0);
  ASSERT_EQ(chmod(settings.c_str(), 0640), 0);
  const auto run = [&](const std::function<TCommand(TCommand)>& as) {
    TCommand command =
        SenderCommand(dir, "", "", {"Backup", "Server", "M", "T", "OK", "11987654321"}, "C.UTF-8");
    for (const char* name : {"TRELVO_BASE_ADDRESS", "TRELVO_ACCOUNT_TOKEN", "TRELVO_INSTANCE_ID"}) {
      command.Env[name] = std::nullopt;
    }
    command.Env["TRELVO_CONFIG"] = settings;
    return RunProcess(as(command), seconds(30));
  };
  const auto root = [](TCommand command) { return command; };
  for (const auto& [who, as] :
       std::vector<std::pair<std::string, std::function<TCommand(TCommand)>>>{{"root", root},
                                                                              {"member", Member}}) {
    SCOPED_TRACE(who);
    const TFinished finished = run(as);
    EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << finished.Stderr;
    EXPECT_EQ(finished.Stderr, "");
  }
  const TFinished outsider = run(Outsider);
  EXPECT_EQ(outsider.ExitStatus, ToInt(TExitStatus::Configuration));
  EXPECT_EQ(outsider.Stderr,
            "trelvo: cannot read settings file " + settings +
                ": Permission denied; it is for root and the group " + std::to_string(kGroup) +
                ", which this user (" + std::to_string(kOutsider) +
                ") is not in: as root, add it with adduser " + std::to_string(kOutsider) + " " +
                std::to_string(kGroup) + ", then log in again\n");
  EXPECT_EQ(server.Targets().size(), 2u);

  // The host's file opened to everyone: the warning's fix keeps the group reading it.
  ASSERT_EQ(chmod(settings.c_str(), 0644), 0);
  const TFinished open = run(root);
  EXPECT_EQ(open.ExitStatus, ToInt(TExitStatus::Done)) << open.Stderr;
  EXPECT_NE(open.Stderr.find("is readable by other users and holds the account token; restrict it "
                             "with: chmod 640 " +
                             settings + "\n"),
            std::string::npos)
      << open.Stderr;
  ASSERT_EQ(chmod(settings.c_str(), 0640), 0);

  // A member's own copy that its group may read is warned about, as before.
  const std::string own = dir.Path() + "/own.ini";
  std::filesystem::copy_file(settings, own);
  ASSERT_EQ(chown(own.c_str(), kMember, kMember), 0);
  ASSERT_EQ(chmod(own.c_str(), 0640), 0);
  TCommand command =
      SenderCommand(dir, "", "", {"--dry-run", "a", "b", "c", "d", "e", "11987654321"});
  command.Env["TRELVO_CONFIG"] = own;
  const TFinished warned = RunProcess(Member(command), seconds(30));
  EXPECT_EQ(warned.ExitStatus, ToInt(TExitStatus::Done)) << warned.Stderr;
  EXPECT_NE(warned.Stderr.find("trelvo: warning: settings file " + own +
                               " is readable by other users and holds the account token; "
                               "restrict it with: chmod 600 " +
                               own),
            std::string::npos)
      << warned.Stderr;
}

// --check accepts the host's layout for root, a member and the flush's account alike, with what
// it found on each line; for an outsider it names the command that lets it in. The server
// refuses what carries no account of its own, as a gateway does.
TEST_F(SharedHostTest, CheckIsGreenForTheHostsLayout) {
  server.AnswerWith(401);
  const std::string settings =
      dir.Write("trelvo.ini", "[gateway]\nbase_address = " + server.BaseAddress() +
                                  "\naccount_token = " + kToken + "\ninstance_id = " + kInstance +
                                  "\nca_file = " + ca + "\noutbox = " + outbox + "\n");
  ASSERT_EQ(chown(settings.c_str(), 0, kGroup), 0);
  ASSERT_EQ(chmod(settings.c_str(), 0640), 0);
  TCommand check = SenderCommand(dir, "", "", {"--check"}, "C.UTF-8");
  for (const char* name : {"TRELVO_BASE_ADDRESS", "TRELVO_ACCOUNT_TOKEN", "TRELVO_INSTANCE_ID"}) {
    check.Env[name] = std::nullopt;
  }
  check.Env["TRELVO_CONFIG"] = settings;
  const std::string group = std::to_string(kGroup);
  for (const auto& [who, command] : std::vector<std::pair<std::string, TCommand>>{
           {"root", check}, {"member", Member(check)}, {"service", Service(check)}}) {
    SCOPED_TRACE(who);
    const TFinished finished = RunProcess(command, seconds(30));
    EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Done)) << finished.Stdout << finished.Stderr;
    EXPECT_NE(finished.Stdout.find("ok    permissions of the settings file: " + settings +
                                   " is readable by root and " + group +
                                   " only, and changed by root alone (mode 0640, owner root, "
                                   "group " +
                                   group + ")\n"),
              std::string::npos)
        << finished.Stdout;
    EXPECT_NE(
        finished.Stdout.find("ok    permissions of the outbox: " + outbox +
                             " is shared by the group " + group + " (mode 2770, owner root)\n"),
        std::string::npos)
        << finished.Stdout;
  }
  const TFinished outsider = RunProcess(Outsider(check), seconds(30));
  EXPECT_EQ(outsider.ExitStatus, ToInt(TExitStatus::Configuration)) << outsider.Stdout;
  EXPECT_NE(outsider.Stdout.find("adduser " + std::to_string(kOutsider) + " " + group),
            std::string::npos)
      << outsider.Stdout;
  EXPECT_TRUE(OnlyCheckProbes(server.Targets())) << "--check sends nothing";
}

}  // namespace
}  // namespace trelvo::e2e
