// The POSIX process entry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <climits>
#include <clocale>
#include <cstdlib>

#include "Trelvo.h"
#include "request/process_arguments.h"

namespace trelvo {

namespace {

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written <= 0) return;
    done += static_cast<size_t>(written);
  }
}

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string full(path, static_cast<size_t>(length));
  return full.substr(0, full.find_last_of('/'));
}

}  // namespace

void WriteStandardOutput(const std::string& text) { WriteAll(STDOUT_FILENO, text); }
void WriteStandardError(const std::string& text) { WriteAll(STDERR_FILENO, text); }

namespace {

// Decided at the start, before a file the run opens can take a closed descriptor's number.
bool ErrorsLeadSomewhere = true;

bool LeadsSomewhere(int fd) {
  struct stat fd_stat {};
  if (fstat(fd, &fd_stat) != 0) return false;  // closed
  struct stat null_stat {};
  // /dev/null keeps nothing.
  return !(S_ISCHR(fd_stat.st_mode) && stat("/dev/null", &null_stat) == 0 &&
           fd_stat.st_rdev == null_stat.st_rdev);
}

}  // namespace

bool StandardErrorIsConnected() { return ErrorsLeadSomewhere; }

void EndProcessNow(int status) { _exit(status); }

}  // namespace trelvo

int main(int argc, char** argv) {
  trelvo::ErrorsLeadSomewhere = trelvo::LeadsSomewhere(STDERR_FILENO);
  // A closed standard descriptor would be the number of the next file the run opens (a
  // settings file, the log, an outbox entry), and the run's lines would be written into it.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
  // The user's locale, in the categories a run reads: the arguments' character set, the clock's
  // date and time format, and the system's messages. Only these: in C.UTF-8, which the locale
  // archive does not hold, every category is a file of its own to open and map.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_TIME, "");
  std::setlocale(LC_MESSAGES, "");
  trelvo::RecordProcessArguments(argc, argv);
  return trelvo::TrelvoMain(trelvo::ProcessArguments(), trelvo::ExecutableDirectory());
}
