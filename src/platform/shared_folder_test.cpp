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
      {0700, 0600, 0600},   // a user's own folder
      {0770, 0600, 0600},   // group-writable, but what is made in it keeps its maker's group
      {02750, 0600, 0600},  // set-group-ID, but the group may not write: not shared
      {02770, 0640, 0660},  // the shared layout
      {02775, 0640, 0660},  // others are judged by the folder's users, not here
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
