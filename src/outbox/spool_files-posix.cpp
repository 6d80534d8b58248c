#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "outbox/spool_files.h"

namespace trelvo::spool_files {

namespace {

std::string Why() { return std::strerror(errno); }

// Makes a rename or removal inside `dir` survive a power loss.
bool SyncFolder(const std::string& dir, std::string& error) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    error = "cannot flush the folder " + dir + ": " + Why();
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

TPathKind KindOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return TPathKind::Missing;
  if (S_ISLNK(info.st_mode)) return TPathKind::Link;
  return S_ISDIR(info.st_mode) ? TPathKind::Folder : TPathKind::Other;
}

TLockHolder LockHolderOf(const std::string& path) {
  TLockHolder holder;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return holder;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF"; a waiter's line has "->".
    std::istringstream fields(line);
    std::string number, kind, mode, access, where;
    long pid = 0;
    if (!(fields >> number >> kind >> mode >> access >> pid >> where) || kind != "FLOCK") continue;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3 ||
        major_number != major(info.st_dev) || minor_number != minor(info.st_dev) ||
        inode != static_cast<unsigned long long>(info.st_ino)) {
      continue;
    }
    holder.Pid = pid;
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat_line((std::istreambuf_iterator<char>(stat_file)),
                                std::istreambuf_iterator<char>());
    // "4242 (trelvo) T ...": the state follows the last ')', the name may hold any.
    const size_t close = stat_line.rfind(')');
    if (close != std::string::npos && close + 2 < stat_line.size()) {
      const char state = stat_line[close + 2];
      holder.Stopped = state == 'T' || state == 't';
    }
    break;
  }
  return holder;
}

bool MayWriteIn(const std::string& dir, std::string& error) {
  struct stat info {};
  if (stat(dir.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    error = dir + ": " + std::strerror(ENOTDIR);
    return false;
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    error = dir + ": " + Why();
    return false;
  }
  return true;
}

bool PrepareOwnerOnlyFolder(const std::string& path, std::string& error) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 && errno == ENOENT && mkdir(path.c_str(), 0700) != 0 &&
      errno != EEXIST) {
    error = "cannot create the folder " + path + ": " + Why();
    return false;
  }
  return ExamineOwnerOnlyFolder(path, error);
}

bool ExamineOwnerOnlyFolder(const std::string& path, std::string& error) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    error = "cannot examine " + path + ": " + Why();
    return false;
  }
  if (S_ISLNK(info.st_mode)) {
    error = path + " is a symbolic link; name the folder itself";
    return false;
  }
  // Checked on the opened folder itself, so that nothing swapped in meanwhile is trusted.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR) {
      error = path + " is not a folder";
    } else if (errno == ELOOP) {
      error = path + " is a symbolic link; name the folder itself";
    } else {
      error = "cannot open the folder " + path + ": " + Why();
    }
    return false;
  }
  const bool examined = fstat(fd, &info) == 0;
  close(fd);
  if (!examined) {
    error = "cannot examine " + path + ": " + Why();
    return false;
  }
  if (info.st_uid != geteuid()) {
    error = path + " belongs to another user; use a folder of your own";
    return false;
  }
  if ((info.st_mode & 077) != 0) {
    error = path + " is open to other users (mode " + ModeText(info.st_mode) +
            "); make it owner-only: chmod 700 " + path;
    return false;
  }
  if ((info.st_mode & 0700) != 0700) {
    error = path + " is not readable, writable and searchable by its owner (mode " +
            ModeText(info.st_mode) + "); chmod 700 " + path;
    return false;
  }
  return true;
}

bool IsSqliteFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  char header[16] = {};
  const bool sqlite = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      read(fd, header, sizeof header) == sizeof header &&
                      std::memcmp(header, "SQLite format 3", 16) == 0;
  close(fd);
  return sqlite;
}

bool WriteDurably(const std::string& temp_path, const std::string& final_path,
                  std::string_view bytes, std::string& error) {
  const int fd =
      open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + temp_path + ": " + Why();
    return false;
  }
  size_t written = 0;
  bool ok = true;
  while (ok && written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write " + temp_path + ": " + Why();
      ok = false;
    } else {
      written += static_cast<size_t>(n);
    }
  }
  if (ok && fsync(fd) != 0) {
    error = "cannot flush " + temp_path + " to disk: " + Why();
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    error = "cannot write " + temp_path + ": " + Why();
    ok = false;
  }
  if (ok && rename(temp_path.c_str(), final_path.c_str()) != 0) {
    error = "cannot rename " + temp_path + " to " + final_path + ": " + Why();
    ok = false;
  }
  if (!ok) {
    unlink(temp_path.c_str());
    return false;
  }
  return SyncFolder(Parent(final_path), error);
}

TRead ReadWhole(const std::string& path, std::string& bytes, std::string& error) {
  bytes.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return TRead::Missing;
    error = "cannot open " + path + ": " + Why();
    return TRead::Failed;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = path + " is not a regular file";
    close(fd);
    return TRead::Failed;
  }
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + Why();
      close(fd);
      return TRead::Failed;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return TRead::Ok;
}

bool RenameDurably(const std::string& from, const std::string& to, std::string& error) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    error = "cannot rename " + from + " to " + to + ": " + Why();
    return false;
  }
  if (!SyncFolder(Parent(to), error)) return false;
  return Parent(from) == Parent(to) || SyncFolder(Parent(from), error);
}

bool RemoveDurably(const std::string& path, std::string& error) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = "cannot remove " + path + ": " + Why();
    return false;
  }
  return SyncFolder(Parent(path), error);
}

bool Remove(const std::string& path, std::string& error) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = "cannot remove " + path + ": " + Why();
    return false;
  }
  return true;
}

bool FlushFolder(const std::string& dir, std::string& error) { return SyncFolder(dir, error); }

bool ListFiles(const std::string& dir, std::vector<std::string>& names, std::string& error) {
  names.clear();
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) {
    error = "cannot read the folder " + dir + ": " + Why();
    return false;
  }
  errno = 0;
  while (const dirent* item = readdir(folder)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    bool regular = item->d_type == DT_REG;
    if (item->d_type == DT_UNKNOWN) {
      struct stat info {};
      regular = fstatat(dirfd(folder), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(info.st_mode);
    }
    if (regular) names.push_back(name);
    errno = 0;
  }
  const bool ok = errno == 0;
  if (!ok) error = "cannot read the folder " + dir + ": " + Why();
  closedir(folder);
  return ok;
}

long long AgeSeconds(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return -1;
  const long long age = static_cast<long long>(time(nullptr)) - info.st_mtime;
  return age < 0 ? 0 : age;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

std::unique_ptr<TFolderLock> TFolderLock::Acquire(const std::string& path,
                                                  std::chrono::steady_clock::time_point until,
                                                  bool& timed_out, std::string& error) {
  timed_out = false;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // On a read-only disk the lock is still taken, so that the claim is what reports it.
  if (fd < 0 && errno == EROFS) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the lock file " + path + ": " + Why();
    return nullptr;
  }
  // flock has no timed wait: try, and look again shortly while another process holds it.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error = "cannot lock " + path + ": " + Why();
      close(fd);
      return nullptr;
    }
    if (std::chrono::steady_clock::now() >= until) {
      timed_out = true;
      close(fd);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::unique_ptr<TFolderLock>(
      new TFolderLock(reinterpret_cast<void*>(static_cast<intptr_t>(fd))));
}

TFolderLock::~TFolderLock() {
  // Closing the descriptor releases the lock.
  close(static_cast<int>(reinterpret_cast<intptr_t>(Handle)));
}

}  // namespace trelvo::spool_files
