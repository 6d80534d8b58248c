// Who may read and change a settings file, as POSIX modes show it. The file holds the account's
// secrets, so two layouts are right: a user's own file, for its owner only (0600); and a host's,
// where the jobs of several users notify: root's, readable by one group and changed by root
// alone (root:GROUP 0640, the Debian package's /etc/trelvo/trelvo.ini with the group trelvo).
// Anything that lets others read it, or anyone but its owner change it, is not. Windows judges
// its access lists elsewhere.
#pragma once

#include <string>

namespace trelvo {

/// A settings file's permissions as the file system shows them.
struct TSettingsFileMode {
  unsigned Mode = 0;  ///< permission bits
  bool OwnedByRoot = false;
  bool GroupIsRoots = false;  ///< its group is root's own (gid 0)
  std::string Owner;          ///< the owner's and the group's names, for the line; may be empty
  std::string Group;
};

/// What the permissions are, or what is wrong with them and what to run.
struct TSettingsFileVerdict {
  bool Ok = false;
  std::string Text;  ///< "PATH is for its owner only (mode 0600, owner alice)", or the problem
  std::string Fix;   ///< a command, when not Ok
};

TSettingsFileVerdict JudgeSettingsFileMode(const std::string& path, const TSettingsFileMode& file);

}  // namespace trelvo
