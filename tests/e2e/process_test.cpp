// The end-to-end tests' own process helpers: a stopped child takes what it started along, and
// a copy made for other users runs as them wherever the build sits.
#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string_view>

#include "scratch_disk.h"

namespace trelvo::e2e {
namespace {

using std::chrono::milliseconds;

// Gone, or a zombie its new parent has yet to reap. Read with plain calls: the process may end
// between the open and the read, which fails then (a stream would throw).
bool Ended(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char stat[512] = {};
  const ssize_t n = read(fd, stat, sizeof stat - 1);
  close(fd);
  return n <= 0 ||
         std::string_view(stat, static_cast<size_t>(n)).find(") Z ") != std::string_view::npos;
}

// Each child prints the pid of a process it started and keeps it running; the child's end,
// whether by its stop or by the destructor, ends that process too.
TEST(ChildTest, WhatAChildStartedEndsWithIt) {
  TTempDir dir;
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    bool StoppedByDestructor;
  };
  const std::string lock = dir.Write("lock", "");
  const std::string print_and_sleep = "echo $$; exec /bin/sleep 120";
  const Case cases[] = {
      {.Name = "flock's command, its holder stopped",
       .Args = {"/usr/bin/flock", "-o", lock, "/bin/sh", "-c", print_and_sleep},
       .StoppedByDestructor = false},
      {.Name = "flock's command, its holder destroyed",
       .Args = {"/usr/bin/flock", "-o", lock, "/bin/sh", "-c", print_and_sleep},
       .StoppedByDestructor = true},
      {.Name = "a shell's background job",
       .Args = {"/bin/sh", "-c", "/bin/sleep 120 & echo $!; wait"},
       .StoppedByDestructor = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCommand command;
    command.Args = c.Args;
    auto child = std::make_unique<TChild>(command);
    const std::optional<std::string> line = child->WaitForLine("", milliseconds(5000));
    ASSERT_TRUE(line.has_value()) << child->Output();
    const pid_t started = std::stoi(*line);
    ASSERT_NE(started, child->Pid());
    ASSERT_FALSE(Ended(started));
    if (c.StoppedByDestructor) {
      child.reset();
    } else {
      child->Stop(SIGTERM, milliseconds(5000));
    }
    EXPECT_TRUE(WaitUntil([&] { return Ended(started); }, milliseconds(5000)))
        << "process " << started << " outlived the child that started it";
    kill(started, SIGKILL);
  }
}

// A program in a folder only its owner may enter (a clone in root's 0700 home) runs as another
// user from its copy.
TEST(RunnableByAnyUserTest, ACopyOutOfAClosedFolderRunsAsAnotherUser) {
  TRELVO_NEEDS_ROOT("running a program as another user needs root");
  TTempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0700), 0);
  const std::string program = dir.Write("hello", "#!/bin/sh\necho hello from $(id -u)\n", 0700);
  TCommand command;
  command.Args = {
      "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", program};
  EXPECT_NE(RunProcess(command, milliseconds(10000)).ExitStatus, 0)
      << "the closed folder let another user in: this case shows nothing";
  command.Args.back() = RunnableByAnyUser(program);
  EXPECT_EQ(RunnableByAnyUser(program), command.Args.back()) << "one copy per program";
  const TFinished finished = RunProcess(command, milliseconds(10000));
  EXPECT_EQ(finished.ExitStatus, 0) << finished.Stderr;
  EXPECT_EQ(finished.Stdout, "hello from 65534\n");
}

// A sanitizer's suppression file the environment names moves beside the copy, where the other
// user may read it; the other options stay as they were.
TEST(RunnableByAnyUserTest, TheSuppressionFilesGoAlongWithTheProgram) {
  TRELVO_NEEDS_ROOT("running a program as another user needs root");
  TTempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0700), 0);
  const std::string suppressions = dir.Write("race.supp", "race:nothing\n", 0600);
  const std::string program = dir.Write("show", "#!/bin/sh\necho \"$TSAN_OPTIONS\"\n", 0700);
  TCommand command;
  command.Args = {program};
  command.Env["TSAN_OPTIONS"] = "halt_on_error=1:suppressions=" + suppressions + ":verbosity=0";
  command = ForAnotherUser(command);
  command.Args.insert(command.Args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups", "--"});
  const TFinished finished = RunProcess(command, milliseconds(10000));
  ASSERT_EQ(finished.ExitStatus, 0) << finished.Stderr;
  const std::string prefix = "halt_on_error=1:suppressions=";
  ASSERT_EQ(finished.Stdout.rfind(prefix, 0), 0u) << finished.Stdout;
  const size_t end = finished.Stdout.find(':', prefix.size());
  ASSERT_NE(end, std::string::npos) << finished.Stdout;
  EXPECT_EQ(finished.Stdout.substr(end), ":verbosity=0\n");
  const std::string copy = finished.Stdout.substr(prefix.size(), end - prefix.size());
  EXPECT_NE(copy, suppressions);
  TCommand read;
  read.Args = {"/usr/bin/setpriv",
               "--reuid=65534",
               "--regid=65534",
               "--clear-groups",
               "--",
               "/bin/cat",
               copy};
  EXPECT_EQ(RunProcess(read, milliseconds(10000)).Stdout, "race:nothing\n");
}

}  // namespace
}  // namespace trelvo::e2e
