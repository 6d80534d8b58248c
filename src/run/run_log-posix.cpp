// The run log on Linux: O_APPEND writes to a regular file only, syslog.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/shared_folder.h"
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

namespace {

std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Why the file a run's line would go to may not take it, or empty when it may: the line of a
// privileged run must not follow a symbolic link (it could point at any file), wait on a FIFO
// (the run would never end) or reach another name of some other file (a hard link).
std::string RefusedLogFile(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link; name the file itself";
  if (!S_ISREG(info.st_mode)) {
    return "it is not a regular file (a FIFO, device or folder); name a regular file";
  }
  if (info.st_nlink > 1) return "it has other names (hard links); name a file of its own";
  return {};
}

// Takes the log's lock for one append, waiting at most kMostTurnWait for a run that holds it
// (one that was stopped mid-append must not hold every other run): false, and the append goes
// on without it, when the wait ends or the file takes no lock.
constexpr auto kMostTurnWait = std::chrono::seconds(2);

bool TakeTurn(int fd) {
  const auto until = std::chrono::steady_clock::now() + kMostTurnWait;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Opens the log for one append: a new file is made for this user alone (its group may append too
// when the folder is shared), an existing one is opened to read as well where this user may, to
// see how its last line ends. -1 with the reason in error when the file may not take the line.
// O_APPEND: every write goes to the end of the file as one piece, whatever other runs write.
// O_NOFOLLOW and O_NONBLOCK: a symbolic link is refused, and a FIFO is refused rather than
// waited on.
int OpenRunLog(const std::string& path, bool& readable, std::string& error) {
  const int flags = O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  bool created = true;
  readable = true;
  int fd = open(path.c_str(), flags | O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = open(path.c_str(), flags | O_RDWR);
    if (fd < 0 && errno == EACCES) {
      readable = false;
      fd = open(path.c_str(), flags | O_WRONLY);
    }
  }
  if (fd < 0) {
    if (errno == ELOOP) {
      error = "it is a symbolic link; name the file itself";
    } else if (errno == ENXIO) {  // a FIFO nobody reads
      error = "it is not a regular file (a FIFO, device or folder); name a regular file";
    } else {
      error = std::strerror(errno);
    }
    return -1;
  }
  struct stat info = {};
  if (fstat(fd, &info) != 0) {
    error = std::strerror(errno);
  } else {
    error = RefusedLogFile(info);
  }
  // A new log in a folder its group shares is the group's to append to as well, whatever the
  // umask of the run that made it.
  struct stat folder = {};
  if (error.empty() && created && stat(Parent(path).c_str(), &folder) == 0 &&
      fchmod(fd, NewFileMode(folder.st_mode, TSharedFileUse::Append)) != 0) {
    error = std::strerror(errno);
  }
  if (!error.empty()) {
    close(fd);
    return -1;
  }
  return fd;
}

// Writes text whole, or not at all: a part that fitted is taken back out, unless another run
// has appended after it (then that run's line stays, and the next run ends the cut one).
// 0, or the errno that stopped the write.
int WriteWhole(int fd, const std::string& text) {
  size_t done = 0;
  int write_errno = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      write_errno = written < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(written);
  }
  if (done > 0 && done < text.size()) {
    struct stat now = {};
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(done) && fstat(fd, &now) == 0 && now.st_size == end &&
        ftruncate(fd, end - static_cast<off_t>(done)) != 0) {
      write_errno = errno;
    }
  }
  return write_errno;
}

}  // namespace

bool AppendToRunLog(const std::string& path, const std::string& line, std::string& error) {
  bool readable = true;
  const int fd = OpenRunLog(path, readable, error);
  if (fd < 0) return false;
  // A line an earlier run could not finish (the disk was full) is ended first, so that this
  // one starts a line of its own (a log this user may not read is not looked at). Runs take
  // turns for that, so that none sees another's line half written.
  const bool locked = TakeTurn(fd);
  std::string text = line;
  struct stat now = {};
  char last = '\n';
  if (readable && fstat(fd, &now) == 0 && now.st_size > 0 &&
      pread(fd, &last, 1, now.st_size - 1) == 1 && last != '\n') {
    text.insert(0, 1, '\n');
  }
  const int write_errno = WriteWhole(fd, text);
  if (locked) flock(fd, LOCK_UN);
  close(fd);
  if (write_errno != 0) {
    error = std::strerror(write_errno);
    return false;
  }
  return true;
}

bool InspectRunLog(const std::string& path, std::string& problem) {
  struct stat info = {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      problem = std::strerror(errno);
      return false;
    }
    const std::string folder = Parent(path);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
      problem =
          "it does not exist yet and cannot be made in " + folder + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  problem = RefusedLogFile(info);
  if (problem.empty() && access(path.c_str(), W_OK) != 0) problem = std::strerror(errno);
  return problem.empty();
}

void WriteSystemLog(TExitStatus status, bool warning, const std::string& line) {
  const int priority = warning || status == TExitStatus::Queued ? LOG_WARNING
                       : status == TExitStatus::Done            ? LOG_NOTICE
                                                                : LOG_ERR;
  openlog("trelvo", LOG_PID, LOG_USER);
  syslog(priority, "%s", line.c_str());
  closelog();
}

}  // namespace trelvo
