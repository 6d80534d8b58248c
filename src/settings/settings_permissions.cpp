#include "settings/settings_permissions.h"

#include <cstdio>

namespace trelvo {

TSettingsFileVerdict JudgeSettingsFileMode(const std::string& path, const TSettingsFileMode& file) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", file.Mode & 07777U);
  const std::string shown = std::string("(mode ") + mode +
                            (file.Owner.empty() ? "" : ", owner " + file.Owner) +
                            (file.Group.empty() ? "" : ", group " + file.Group) + ")";
  const std::string group = file.Group.empty() ? std::string("its group") : file.Group;
  // A host's file is root's and its group's: what fixes it keeps that group reading it.
  const bool hosts = file.OwnedByRoot && !file.GroupIsRoots;
  if ((file.Mode & 07U) != 0) {
    return {false, path + " is open to other users " + shown,
            "chmod " + std::string(hosts ? "640 " : "600 ") + path};
  }
  if (file.OwnedByRoot) {
    if ((file.Mode & 020U) != 0) {
      return {false, path + " can be changed by the members of " + group + " " + shown,
              "chmod 640 " + path};
    }
    if ((file.Mode & 040U) != 0) {
      return {
          true,
          path + " is readable by root and " + group + " only, and changed by root alone " + shown,
          {}};
    }
  } else if ((file.Mode & 070U) != 0) {
    return {false, path + " is open to " + group + " " + shown,
            "chmod 600 " + path + " (for the jobs of several users, make it root's: chown root " +
                path + " and chmod 640 " + path + ")"};
  }
  return {true, path + " is for its owner only " + shown, {}};
}

}  // namespace trelvo
