#include "platform/shared_folder.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(SharedFolder, OnlyASetGroupIdFolderTheGroupMayWriteGivesItsFilesToTheGroup) {
  struct Case {
    unsigned folder_mode;
    unsigned entry_mode;
    unsigned appended_mode;
  };
  const Case cases[] = {
      {.folder_mode = 0700, .entry_mode = 0600, .appended_mode = 0600},  // a user's own folder
      {.folder_mode = 0770,
       .entry_mode = 0600,
       .appended_mode = 0600},  // group-writable, but what is made in it keeps its maker's group
      {.folder_mode = 02750,
       .entry_mode = 0600,
       .appended_mode = 0600},  // set-group-ID, but the group may not write: not shared
      {.folder_mode = 02770, .entry_mode = 0640, .appended_mode = 0660},  // the shared layout
      {.folder_mode = 02775,
       .entry_mode = 0640,
       .appended_mode = 0660},  // others are judged by the folder's users, not here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder_mode);
    EXPECT_EQ(NewFileMode(c.folder_mode, TSharedFileUse::Read), c.entry_mode);
    EXPECT_EQ(NewFileMode(c.folder_mode, TSharedFileUse::Append), c.appended_mode);
  }
  EXPECT_TRUE(SharedWithGroup(kGroupSharedFolderMode));
}

}  // namespace
}  // namespace trelvo
