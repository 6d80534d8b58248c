// The POSIX process entry.
#include <sys/stat.h>
#include <unistd.h>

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

bool StandardErrorIsConnected() {
  struct stat error_stat {};
  if (fstat(STDERR_FILENO, &error_stat) != 0) return false;  // closed
  struct stat null_stat {};
  // /dev/null keeps nothing.
  return !(S_ISCHR(error_stat.st_mode) && stat("/dev/null", &null_stat) == 0 &&
           error_stat.st_rdev == null_stat.st_rdev);
}

void EndProcessNow(int status) { _exit(status); }

}  // namespace trelvo

int main(int argc, char** argv) {
  // The user's locale, in the categories a run reads: the arguments' character set, the clock's
  // date and time format, and the system's messages. Only these: in C.UTF-8, which the locale
  // archive does not hold, every category is a file of its own to open and map.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_TIME, "");
  std::setlocale(LC_MESSAGES, "");
  trelvo::RecordProcessArguments(argc, argv);
  return trelvo::TrelvoMain(trelvo::ProcessArguments(), trelvo::ExecutableDirectory());
}
