/*
 * Builds the POSIX set of callbacks and candidate paths through which settings are looked up. The
 * paths are fixed when the function runs, in the order executable folder, per-user folder, then
 * /etc; the callbacks read the environment and the disk only when called.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "request/gateway_settings.h"

namespace trelvo {

TSettingsSources ProcessSettingsSources(const std::string& executable_dir) {
  TSettingsSources sources;
  sources.GetEnv = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  if (!executable_dir.empty()) sources.SearchList.push_back(executable_dir + "/trelvo.ini");
  // A relative or empty XDG_CONFIG_HOME is passed over and HOME is tried, so at most one per-user
  // path is listed.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    sources.SearchList.push_back(std::string(xdg) + "/trelvo/trelvo.ini");
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    sources.SearchList.push_back(std::string(home) + "/.config/trelvo/trelvo.ini");
  }
  sources.SearchList.push_back("/etc/trelvo/trelvo.ini");
  sources.ReadFile = [](const std::string& path, std::string& error) -> std::optional<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      // A missing file leaves error untouched, so nullopt with error text means the file exists
      // but could not be opened, or its path could not be followed.
      if (errno != ENOENT) error = std::strerror(errno);
      return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  sources.ReadableByOthers = [](const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
  };
  sources.FileExists = [](const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
  };
  return sources;
}

}  // namespace trelvo
