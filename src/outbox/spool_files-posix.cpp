/*
 * Carries out the outbox's file operations with POSIX calls, and reads Linux's /proc to find who
 * holds a lock. An entry is written under a temporary name, flushed, renamed into place and its
 * folder flushed, so that a power loss does not leave a half-written file under the final name.
 * Failures come back as a return value with a message built from errno, mostly through Why().
 * Processes exclude one another with flock on a lock file, held for as long as the TFolderLock
 * lives. Files and folders are private to their owner unless the containing folder is shared with
 * its group.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "outbox/spool_files.h"
#include "platform/accounts.h"
#include "platform/shared_folder.h"

namespace trelvo::spool_files {

namespace {

// Reads errno as it stands, so it has to run before close() or another call that may overwrite the
// failed call's code. That is why messages are built before descriptors are closed.
std::string Why() { return std::strerror(errno); }

// Makes a rename or removal inside `dir` survive a power loss.
bool SyncFolder(const std::string& dir, std::string& error) {
  // Reading is enough: a folder cannot be opened for writing, and fsync on its descriptor writes
  // out its list of names. Flushing a file alone does not guarantee that its name is on disk.
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    error = "cannot flush the folder " + dir + ": " + Why();
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

}  // namespace

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// "a/b" gives "a", "/x" gives "/" and a bare "x" gives ".", so the result can always be opened as
// a folder name.
std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// lstat looks at the link itself, so a link whose target is gone is still a Link. Any failure
// counts as Missing, including a folder on the way that may not be searched.
TPathKind KindOf(const std::string& path) {
  struct stat info = {};
  if (lstat(path.c_str(), &info) != 0) return TPathKind::Missing;
  if (S_ISLNK(info.st_mode)) return TPathKind::Link;
  return S_ISDIR(info.st_mode) ? TPathKind::Folder : TPathKind::Other;
}

// A file of /proc, whole (its size reads as 0, so it is read to its end); empty when it cannot be.
// Plain reads rather than a stream: the C++ streams would bring their locale machinery into
// every run's executable for this one reader.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file; an error ends the loop too, and what was read before it is
    // returned.
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// Finds the process by comparing the device and inode of `path` with the lines of /proc/locks.
// Without a matching line the holder keeps its default values, so the answer is a hint and says
// nothing certain: the lock may change hands while it is being read.
TLockHolder LockHolderOf(const std::string& path) {
  TLockHolder holder;
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0) return holder;
  const std::string locks = ReadProcFile("/proc/locks");
  size_t start = 0;
  while (start < locks.size()) {
    size_t end = locks.find('\n', start);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(start, end - start);
    start = end + 1;
    // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234567 0 EOF"; a waiter's line has "->".
    char kind[16] = {};
    long pid = 0;
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long inode = 0;
    // Device numbers are hexadecimal and the inode decimal: "08:10:77" is major 8, minor 16, inode
    // 77. On a waiter's line "->" lands in `kind`, every later word moves by one and %ld meets
    // "WRITE", so fewer than five values are read and the line is skipped.
    if (std::sscanf(line.c_str(), "%*s %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &major_number,
                    &minor_number, &inode) != 5 ||
        std::strcmp(kind, "FLOCK") != 0 || major_number != major(info.st_dev) ||
        minor_number != minor(info.st_dev) ||
        inode != static_cast<unsigned long long>(info.st_ino)) {
      continue;
    }
    holder.Pid = pid;
    const std::string stat_line = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    // "4242 (trelvo) T ...": the state follows the last ')', the name may hold any.
    const size_t close_paren = stat_line.rfind(')');
    // In "4242 (trelvo) T" the parenthesis is at index 12 and the state at 14, past one space. The
    // length test covers an empty text, when the process has already ended, and a cut one.
    if (close_paren != std::string::npos && close_paren + 2 < stat_line.size()) {
      const char state = stat_line[close_paren + 2];
      // T is a process stopped by a signal, t one stopped by a tracer; either keeps its lock
      // without making progress.
      holder.Stopped = state == 'T' || state == 't';
    }
    break;
  }
  return holder;
}

// Something that is not a folder is refused first, since access() could grant write and execute on
// an ordinary file. A missing path falls through to access(), which supplies the reason. Making a
// name in a folder takes both write and search permission.
bool MayWriteIn(const std::string& dir, std::string& error) {
  struct stat info = {};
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

bool SharedByGroup(const std::string& path) {
  struct stat info = {};
  return stat(path.c_str(), &info) == 0 && SharedWithGroup(info.st_mode);
}

// Makes one level; the parent must exist. Whatever already stands at `path` counts as success and
// keeps its mode, and whether it is a folder is not looked at here.
bool MakeFolder(const std::string& path, bool shared, std::string& error) {
  const mode_t mode = shared ? kGroupSharedFolderMode : 0700;
  if (mkdir(path.c_str(), mode) != 0) {
    if (errno == EEXIST) return true;
    error = "cannot create the folder " + path + ": " + Why();
    return false;
  }
  // The umask may have taken the group's rights and set-group-ID is not always kept.
  if (shared && chmod(path.c_str(), mode) != 0) {
    error = "cannot share the folder " + path + " with its group: " + Why();
    return false;
  }
  return true;
}

namespace {

// The mode and the owner of what `info` describes, and how this process stands to them.
void AddModeFacts(const struct stat& info, TFolderFacts& facts) {
  facts.HasMode = true;
  // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the bits that
  // tell the file type.
  facts.Mode = info.st_mode & 07777;
  facts.Mine = info.st_uid == geteuid();
  facts.OwnerIsRoot = info.st_uid == 0;
  facts.OwnerInGroup = UserInGroup(info.st_uid, info.st_gid);
  facts.RunAsRoot = geteuid() == 0;
  facts.InGroup = ProcessInGroup(info.st_gid);
  facts.Owner = UserName(info.st_uid);
  facts.Group = GroupName(info.st_gid);
  facts.Me = UserName(geteuid());
}

}  // namespace

// Looks at the path twice: lstat tells a link from a folder, then the folder is opened and fstat
// describes what was really opened. The path may be replaced between the two, so the second answer
// overrides the first. Unexamined means nothing could be learned; Unopened means the folder is
// there but opening it failed.
TFolderFacts ExamineFolder(const std::string& path) {
  TFolderFacts facts;
  struct stat info = {};
  if (lstat(path.c_str(), &info) != 0) {
    facts.Unexamined = "cannot examine " + path + ": " + Why();
    return facts;
  }
  facts.Link = S_ISLNK(info.st_mode);
  facts.Folder = S_ISDIR(info.st_mode);
  if (facts.Link) return facts;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    // ENOTDIR or ELOOP here means the path is no folder or has become a link since lstat. That
    // goes into the flags, without an Unopened message.
    facts.Folder = facts.Folder && code != ENOTDIR;
    facts.Link = code == ELOOP;
    if (code != ENOTDIR && code != ELOOP)
      facts.Unopened = "cannot open the folder " + path + ": " + Why();
    // A folder shared by a group this user is not in cannot even be opened: its mode says which.
    if (code == EACCES && S_ISDIR(info.st_mode)) AddModeFacts(info, facts);
    return facts;
  }
  const bool examined = fstat(fd, &info) == 0;
  const std::string why = examined ? std::string() : Why();
  close(fd);
  if (!examined) {
    facts.Unexamined = "cannot examine " + path + ": " + why;
    return facts;
  }
  facts.Folder = S_ISDIR(info.st_mode);
  AddModeFacts(info, facts);
  return facts;
}

// Opening a named pipe for reading would wait for a writer, which O_NONBLOCK prevents; fstat then
// lets regular files through alone. The 16 bytes compared are the 15 characters and the literal's
// closing zero byte, and a shorter file fails the read.
bool IsSqliteFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info = {};
  char header[16] = {};
  const bool sqlite = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      read(fd, header, sizeof header) == sizeof header &&
                      std::memcmp(header, "SQLite format 3", 16) == 0;
  close(fd);
  return sqlite;
}

// Both paths must be on one file system, as rename does not cross them. The data is flushed before
// the rename, so the final name does not appear ahead of its content. If the last step, flushing
// the folder, fails, the result is false although the file already has its final name.
bool WriteDurably(const std::string& temp_path, const std::string& final_path,
                  std::string_view bytes, std::string& error) {
  // O_EXCL refuses a temporary name already in use. That failure returns before the clean-up
  // below, so a file this call did not make is not deleted.
  const int fd =
      open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + temp_path + ": " + Why();
    return false;
  }
  bool ok = true;
  // In a folder its group shares, the group's members read the entry too (the flush timer's
  // account among them), whatever the umask of the run that wrote it.
  struct stat folder = {};
  if (stat(Parent(final_path).c_str(), &folder) == 0 && SharedWithGroup(folder.st_mode) &&
      fchmod(fd, NewFileMode(folder.st_mode, TSharedFileUse::Read)) != 0) {
    error = "cannot give " + temp_path + " to its group: " + Why();
    ok = false;
  }
  size_t written = 0;
  // A write may take less than it was given: if 4096 of 10000 bytes go out, the next one starts at
  // 4096 with 5904 left. Empty `bytes` skip the loop and leave an empty file.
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
  // close may report a late write error; it counts unless an earlier message is already set.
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

// A missing file is an answer of its own and leaves `error` untouched, so a caller can tell it
// from a file that exists but cannot be read. Links and anything but regular files are Failed.
TRead ReadWhole(const std::string& path, size_t most, std::string& bytes, std::string& error) {
  bytes.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return TRead::Missing;
    error = "cannot open " + path + ": " + Why();
    return TRead::Failed;
  }
  struct stat info = {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = path + " is not a regular file";
    close(fd);
    return TRead::Failed;
  }
  char buffer[4096];
  // A file announced as too large is not read at all. The second condition stops one that grows
  // meanwhile, after at most one buffer past the limit; exactly `most` bytes are still accepted.
  while (static_cast<unsigned long long>(info.st_size) <= most && bytes.size() <= most) {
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
  if (static_cast<unsigned long long>(info.st_size) > most || bytes.size() > most) {
    error = TooLargeToRead(path, std::max<unsigned long long>(info.st_size, bytes.size()), most);
    bytes.clear();
    close(fd);
    return TRead::Failed;
  }
  close(fd);
  return TRead::Ok;
}

// The target folder is flushed before the source folder, so the new name is forced to disk ahead
// of the old one's removal. Within one folder a single flush covers both. False can also mean that
// the rename took place but a flush failed.
bool RenameDurably(const std::string& from, const std::string& to, std::string& error) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    error = "cannot rename " + from + " to " + to + ": " + Why();
    return false;
  }
  if (!SyncFolder(Parent(to), error)) return false;
  return Parent(from) == Parent(to) || SyncFolder(Parent(from), error);
}

// A file already gone counts as removed, and the folder is flushed even then, which also settles
// an earlier removal that was not flushed.
bool RemoveDurably(const std::string& path, std::string& error) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = "cannot remove " + path + ": " + Why();
    return false;
  }
  return SyncFolder(Parent(path), error);
}

// Leaves out the folder flush, so after a power loss the file may be back; FlushFolder can settle
// several removals at once.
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
  // readdir returns null both at the end and on an error, and errno alone tells them apart. It is
  // cleared again after an entry is handled, since fstatat may have set it.
  errno = 0;
  while (const dirent* item = readdir(folder)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    bool regular = item->d_type == DT_REG;
    // Some file systems do not give the type with the name, so it is asked for without following
    // links.
    if (item->d_type == DT_UNKNOWN) {
      struct stat info = {};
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

// Returns -1 when the file cannot be examined. A time in the future, as after the clock was set
// back, gives 0 instead of a negative age.
long long AgeSeconds(const std::string& path) {
  struct stat info = {};
  if (lstat(path.c_str(), &info) != 0) return -1;
  const long long age = static_cast<long long>(time(nullptr)) - info.st_mtime;
  return age < 0 ? 0 : age;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

// Returns null in two cases: the wait ran out, with `timed_out` set and `error` untouched, or the
// lock failed, with `error` set. The lock file is left in place on release; if it were removed,
// another process could lock a new file of the same name while the old one is still locked.
std::unique_ptr<TFolderLock> TFolderLock::Acquire(const std::string& path,
                                                  std::chrono::steady_clock::time_point until,
                                                  bool& timed_out, std::string& error) {
  timed_out = false;
  // Creating exclusively first tells a new lock file from an existing one, and the mode is changed
  // on a new one alone.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // A new lock in a folder its group shares is every member's to open.
    struct stat folder = {};
    if (stat(Parent(path).c_str(), &folder) == 0 && SharedWithGroup(folder.st_mode)) {
      fchmod(fd, NewFileMode(folder.st_mode, TSharedFileUse::Append));
    }
  } else if (errno == EEXIST) {
    fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  }
  // On a read-only disk the lock is still taken, so that the claim is what reports it; and a
  // lock this user may only read (another member's) locks as well.
  if (fd < 0 && (errno == EROFS || errno == EACCES)) {
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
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
    // Checked after a failed try, so a deadline already past still allows one attempt.
    if (std::chrono::steady_clock::now() >= until) {
      timed_out = true;
      close(fd);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The descriptor is stored as a number in the pointer-sized Handle and is no address. Descriptor
  // 0 would give a null pointer, so null must not be taken to mean "no lock".
  return std::unique_ptr<TFolderLock>(
      new TFolderLock(reinterpret_cast<void*>(static_cast<intptr_t>(fd))));
}

TFolderLock::~TFolderLock() {
  // Closing the descriptor releases the lock.
  close(static_cast<int>(reinterpret_cast<intptr_t>(Handle)));
}

}  // namespace trelvo::spool_files
