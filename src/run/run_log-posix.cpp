// The run log on Linux: O_APPEND writes, syslog.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "run/run_log.h"

namespace trelvo {

std::string LocalTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  // %z is "-0300"; ISO 8601's extended form wants "-03:00".
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string stamp(text, length);
  if (stamp.size() >= 5) stamp.insert(stamp.size() - 2, ":");
  return stamp;
}

bool AppendToRunLog(const std::string& path, const std::string& line, std::string& error) {
  // O_APPEND: every write goes to the end of the file as one piece, whatever other runs write.
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  const ssize_t written = write(fd, line.data(), line.size());
  const int write_errno = errno;
  close(fd);
  if (written != static_cast<ssize_t>(line.size())) {
    error = written < 0 ? std::strerror(write_errno) : "the line was written only in part";
    return false;
  }
  return true;
}

void WriteSystemLog(TExitStatus status, bool warning, const std::string& line) {
  const int priority = warning || status == TExitStatus::Queued ? LOG_WARNING : LOG_ERR;
  openlog("trelvo", LOG_PID, LOG_USER);
  syslog(priority, "%s", line.c_str());
  closelog();
}

}  // namespace trelvo
