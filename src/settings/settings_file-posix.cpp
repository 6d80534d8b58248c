#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/accounts.h"
#include "settings/settings.h"
#include "settings/settings_permissions.h"
#include "settings/settings_text.h"

namespace trelvo {

namespace {

// The owner's and the group's names only for a line that shows them: looking them up reads
// nsswitch.conf, /etc/passwd and /etc/group, which every run would pay for a verdict alone.
TSettingsFileMode ModeOf(const struct stat& info, bool with_names = true) {
  return {static_cast<unsigned>(info.st_mode & 07777), info.st_uid == 0, info.st_gid == 0,
          with_names ? UserName(info.st_uid) : std::string(),
          with_names ? GroupName(info.st_gid) : std::string()};
}

// A file this user may not read, on a host where it is root's and one group's: whoever runs
// the job belongs in that group.
std::string NotReadable(const std::string& path) {
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0 || info.st_uid != 0 || info.st_gid == 0 ||
      (info.st_mode & S_IRGRP) == 0) {
    return std::strerror(EACCES);
  }
  const std::string user = UserName(geteuid());
  const std::string group = GroupName(info.st_gid);
  return std::string(std::strerror(EACCES)) + "; it is for root and the group " + group +
         ", which this user (" + user + ") is not in: as root, add it with adduser " + user + " " +
         group + ", then log in again";
}

// Opened without blocking, so that a FIFO or a device named as the settings file is refused
// rather than waited on; then only a regular file of at most kMaxSettingsFileBytes is read.
std::optional<std::string> ReadSettingsFile(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES) {
      error = NotReadable(path);
    } else if (errno != ENOENT) {
      error = std::strerror(errno);
    }
    return std::nullopt;
  }
  std::string text;
  struct stat info = {};
  if (fstat(fd, &info) != 0) {
    error = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    error = "it is not a regular file (a FIFO, device or folder); name a regular file";
  } else if (static_cast<unsigned long long>(info.st_size) > kMaxSettingsFileBytes) {
    error = "it is larger than 64 KiB, and a settings file holds a few short lines";
  } else {
    char buffer[4096];
    while (error.empty()) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error = std::strerror(errno);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
      // A file that grows while it is read is held to the same bound.
      if (text.size() > kMaxSettingsFileBytes) {
        error = "it is larger than 64 KiB, and a settings file holds a few short lines";
      }
    }
  }
  close(fd);
  if (!error.empty()) return std::nullopt;
  return text;
}

}  // namespace

TSettingsSources ProcessSettingsSources(const std::string& executable_dir) {
  TSettingsSources sources;
  sources.GetEnv = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  if (!executable_dir.empty()) sources.SearchList.push_back(executable_dir + "/trelvo.ini");
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    sources.SearchList.push_back(std::string(xdg) + "/trelvo/trelvo.ini");
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    sources.SearchList.push_back(std::string(home) + "/.config/trelvo/trelvo.ini");
  }
  sources.SearchList.push_back("/etc/trelvo/trelvo.ini");
  sources.ReadFile = ReadSettingsFile;
  sources.ReadableByOthers = [](const std::string& path) {
    struct stat info = {};
    return stat(path.c_str(), &info) == 0 && !JudgeSettingsFileMode(path, ModeOf(info, false)).Ok;
  };
  // The fix for the layout the file has: a user's own, or root's and one group's.
  sources.OwnerOnlyFix = [](const std::string& path) {
    struct stat info = {};
    if (stat(path.c_str(), &info) != 0) return "chmod 600 " + path;
    const TSettingsFileVerdict verdict = JudgeSettingsFileMode(path, ModeOf(info));
    return verdict.Fix.empty() ? "chmod 600 " + path : verdict.Fix;
  };
  sources.FileExists = [](const std::string& path) {
    struct stat info = {};
    return stat(path.c_str(), &info) == 0;
  };
  sources.LookupError = [](const std::string& path) -> std::string {
    struct stat info = {};
    if (stat(path.c_str(), &info) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
    return std::strerror(errno);
  };
  sources.IsRegularFile = [](const std::string& path) {
    struct stat info = {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  };
  return sources;
}

}  // namespace trelvo
