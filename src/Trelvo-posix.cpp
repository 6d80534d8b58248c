// The POSIX process entry.
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "Trelvo.h"
#include "platform/process_arguments.h"
#include "run/exit_status.h"

namespace trelvo {

namespace {

bool StandardOutputWasClosed = false;
TJobInheritance Inherited;

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// A standard handle the caller closed is opened on /dev/null, so that no file or socket the run
// opens later takes its number and receives what was meant for the caller. Returns true when
// `fd` was closed.
bool OpenIfClosed(int fd) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  const int opened = open("/dev/null", O_RDWR);
  if (opened >= 0 && opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
  return true;
}

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string full(path, static_cast<size_t>(length));
  return full.substr(0, full.find_last_of('/'));
}

}  // namespace

bool WriteStandardOutput(const std::string& text) {
  if (text.empty()) return true;
  return !StandardOutputWasClosed && WriteAll(STDOUT_FILENO, text);
}

// Standard error is where a failure is told; when it cannot be written the exit status still
// says what happened.
void WriteStandardError(const std::string& text) { WriteAll(STDERR_FILENO, text); }

namespace {

// Decided at the start, before a file the run opens can take a closed descriptor's number.
bool ErrorsLeadSomewhere = true;

bool LeadsSomewhere(int fd) {
  struct stat fd_stat = {};
  if (fstat(fd, &fd_stat) != 0) return false;  // closed
  struct stat null_stat = {};
  // /dev/null keeps nothing.
  return !(S_ISCHR(fd_stat.st_mode) && stat("/dev/null", &null_stat) == 0 &&
           fd_stat.st_rdev == null_stat.st_rdev);
}

// Decided at the start as well: systemd names the stream it gave the service as "DEVICE:INODE"
// in JOURNAL_STREAM, which a process started from the service inherits with other handles.
bool ErrorsGoToTheJournal = false;

bool IsJournalStream(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat info = {};
  if (stream == nullptr || fstat(fd, &info) != 0) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char end = 0;
  return std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) == 2 &&
         device == static_cast<unsigned long long>(info.st_dev) &&
         inode == static_cast<unsigned long long>(info.st_ino);
}

// A set-user-ID or set-group-ID copy runs with rights its caller lacks, yet would take the
// caller's environment for its settings (TRELVO_BASE_ADDRESS could send the account token
// anywhere): the caller belongs in the settings file's group instead.
bool RunsWithOthersRights() {
  return getauxval(AT_SECURE) != 0 || getuid() != geteuid() || getgid() != getegid();
}

}  // namespace

std::string StandardErrorPriority(bool warning) {
  if (!ErrorsGoToTheJournal) return {};
  return warning ? "<4>" : "<3>";
}

bool StandardErrorIsConnected() { return ErrorsLeadSomewhere; }

TJobInheritance CallersInheritance() { return Inherited; }

void EndProcessNow(int status) { _exit(status); }

}  // namespace trelvo

int main(int argc, char** argv) {
  // Whatever the caller did with the standard handles, the exit status survives: a write to a
  // pipe nobody reads fails with EPIPE instead of killing the process.
  trelvo::Inherited.PipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) == SIG_IGN;
  if (trelvo::RunsWithOthersRights()) {
    static const char kRefusal[] =
        "trelvo: refusing to run set-user-ID or set-group-ID: it would trust its caller's "
        "environment with the account's secrets; remove the bit (chmod ug-s) and add the users "
        "that run it to the settings file's group instead\n";
    trelvo::WriteStandardError(kRefusal);
    // Ended at once: no exit handler runs with the rights the bit gave.
    trelvo::EndProcessNow(trelvo::ToInt(trelvo::TExitStatus::Configuration));
  }
  trelvo::ErrorsLeadSomewhere = trelvo::LeadsSomewhere(STDERR_FILENO);
  trelvo::ErrorsGoToTheJournal = trelvo::IsJournalStream(STDERR_FILENO);
  trelvo::Inherited.Closed[STDIN_FILENO] = trelvo::OpenIfClosed(STDIN_FILENO);
  trelvo::StandardOutputWasClosed = trelvo::OpenIfClosed(STDOUT_FILENO);
  trelvo::Inherited.Closed[STDOUT_FILENO] = trelvo::StandardOutputWasClosed;
  trelvo::Inherited.Closed[STDERR_FILENO] = trelvo::OpenIfClosed(STDERR_FILENO);
  // The user's locale, in the categories a run reads: the arguments' character set, the clock's
  // date and time format, and the system's messages. Only these: in C.UTF-8, which the locale
  // archive does not hold, every category is a file of its own to open and map.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_TIME, "");
  std::setlocale(LC_MESSAGES, "");
  trelvo::RecordProcessArguments(argc, argv);
  return trelvo::TrelvoMain(trelvo::ProcessArguments(), trelvo::ExecutableDirectory());
}
