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
      {.name = "own file",
       .file = {0600, false, false, "alice", "alice"},
       .ok = true,
       .text = " is for its owner only (mode 0600, owner alice, group alice)",
       .fix = ""},
      {.name = "own file the group reads",
       .file = {0640, false, false, "alice", "staff"},
       .ok = false,
       .text = " is open to staff (mode 0640, owner alice, group staff)",
       .fix = "chmod 600 F (for the jobs of several users, make it root's: chown root F and chmod "
              "640 F)"},
      // The service account's file of the earlier layout: it could point the log anywhere.
      {.name = "service account's file",
       .file = {0640, false, false, "trelvo", "trelvo"},
       .ok = false,
       .text = " is open to trelvo (mode 0640, owner trelvo, group trelvo)",
       .fix = "chmod 600 F (for the jobs of several users, make it root's: chown root F and chmod "
              "640 F)"},
      {.name = "own file others read",
       .file = {0644, false, false, "alice", "alice"},
       .ok = false,
       .text = " is open to other users (mode 0644, owner alice, group alice)",
       .fix = "chmod 600 F"},
      {.name = "host's file",
       .file = {0640, true, false, "root", "trelvo"},
       .ok = true,
       .text = " is readable by root and trelvo only, and changed by root alone (mode 0640, owner "
               "root, "
               "group trelvo)",
       .fix = ""},
      {.name = "host's file only root reads",
       .file = {0600, true, false, "root", "trelvo"},
       .ok = true,
       .text = " is for its owner only (mode 0600, owner root, group trelvo)",
       .fix = ""},
      {.name = "host's file the group may change",
       .file = {0660, true, false, "root", "trelvo"},
       .ok = false,
       .text = " can be changed by the members of trelvo (mode 0660, owner root, group trelvo)",
       .fix = "chmod 640 F"},
      {.name = "host's file others read",
       .file = {0644, true, false, "root", "trelvo"},
       .ok = false,
       .text = " is open to other users (mode 0644, owner root, group trelvo)",
       .fix = "chmod 640 F"},
      {.name = "root's own file others read",
       .file = {0644, true, true, "root", "root"},
       .ok = false,
       .text = " is open to other users (mode 0644, owner root, group root)",
       .fix = "chmod 600 F"},
      {.name = "names unknown",
       .file = {0604, false, false, "", ""},
       .ok = false,
       .text = " is open to other users (mode 0604)",
       .fix = "chmod 600 F"},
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
