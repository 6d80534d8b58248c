#include "settings/settings_permissions.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(SettingsFilePermissions, AUsersOwnFileIsTheOwnersAndAHostsIsRootsAndOneGroups) {
  struct Case {
    const char* name;
    TSettingsFileMode file;
    bool ok;
    const char* text;  // after the path
    const char* fix;
  };
  const Case cases[] = {
      {"own file",
       {0600, false, false, "alice", "alice"},
       true,
       " is for its owner only (mode 0600, owner alice, group alice)",
       ""},
      {"own file the group reads",
       {0640, false, false, "alice", "staff"},
       false,
       " is open to staff (mode 0640, owner alice, group staff)",
       "chmod 600 F (for the jobs of several users, make it root's: chown root F and chmod 640 F)"},
      // The service account's file of the earlier layout: it could point the log anywhere.
      {"service account's file",
       {0640, false, false, "trelvo", "trelvo"},
       false,
       " is open to trelvo (mode 0640, owner trelvo, group trelvo)",
       "chmod 600 F (for the jobs of several users, make it root's: chown root F and chmod 640 F)"},
      {"own file others read",
       {0644, false, false, "alice", "alice"},
       false,
       " is open to other users (mode 0644, owner alice, group alice)",
       "chmod 600 F"},
      {"host's file",
       {0640, true, false, "root", "trelvo"},
       true,
       " is readable by root and trelvo only, and changed by root alone (mode 0640, owner root, "
       "group trelvo)",
       ""},
      {"host's file only root reads",
       {0600, true, false, "root", "trelvo"},
       true,
       " is for its owner only (mode 0600, owner root, group trelvo)",
       ""},
      {"host's file the group may change",
       {0660, true, false, "root", "trelvo"},
       false,
       " can be changed by the members of trelvo (mode 0660, owner root, group trelvo)",
       "chmod 640 F"},
      {"host's file others read",
       {0644, true, false, "root", "trelvo"},
       false,
       " is open to other users (mode 0644, owner root, group trelvo)",
       "chmod 640 F"},
      {"root's own file others read",
       {0644, true, true, "root", "root"},
       false,
       " is open to other users (mode 0644, owner root, group root)",
       "chmod 600 F"},
      {"names unknown",
       {0604, false, false, "", ""},
       false,
       " is open to other users (mode 0604)",
       "chmod 600 F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TSettingsFileVerdict verdict = JudgeSettingsFileMode("F", c.file);
    EXPECT_EQ(verdict.Ok, c.ok);
    EXPECT_EQ(verdict.Text, std::string("F") + c.text);
    EXPECT_EQ(verdict.Fix, c.fix);
  }
}

}  // namespace
}  // namespace trelvo
