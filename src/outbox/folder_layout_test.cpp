/*
 * Checks the folder layout rules against made-up facts, so no real folder is needed. Each table
 * row pairs the facts of one folder with the verdict expected for it: accepted or not, how the
 * text begins and what the fix contains. One loop puts the rows through the JudgeOutboxFolder
 * overload that takes facts. Rows about modes start from a small builder, the others from default
 * facts.
 */
#include "outbox/folder_layout.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

// The layout rules on facts alone, so that every branch is reached, the shared folders of groups
// this test's user is or is not in among them.
TEST(FolderLayout, JudgesWhatTheDiskSaysOfAFolder) {
  // The asking user stays ana; `mine` as false hands the folder to bruno. Both group memberships
  // start out true, so a case about an outsider clears one flag afterwards. Modes are octal: 02770
  // is set-group-ID (02000) with rwx for owner and group, and 03770 adds the sticky bit (01000).
  const auto posix = [](unsigned mode, bool mine = true) {
    spool_files::TFolderFacts facts;
    facts.Folder = true;
    facts.HasMode = true;
    facts.Mode = mode;
    facts.Mine = mine;
    facts.InGroup = true;
    facts.OwnerInGroup = true;
    facts.Owner = mine ? "ana" : "bruno";
    facts.Group = "jobs";
    facts.Me = "ana";
    return facts;
  };
  // Differs from the accepted shared row in one flag, so its refusal can come only from the owner
  // being outside the group.
  spool_files::TFolderFacts others_owner = posix(02770, false);
  others_owner.OwnerInGroup = false;
  spool_files::TFolderFacts outside_group = posix(02770, false);
  outside_group.InGroup = false;
  // Two faults at once: the expected text names the missing membership, which explains the failed
  // open, and not the open error itself.
  spool_files::TFolderFacts unopened = posix(02770, false);
  unopened.InGroup = false;
  unopened.Unopened = "cannot open the folder /o: Permission denied";
  // Mode and owner are acceptable here, so the open error is all there is to report, with no fix.
  spool_files::TFolderFacts unopened_mine = posix(0700);
  unopened_mine.Unopened = "cannot open the folder /o: Permission denied";
  spool_files::TFolderFacts link;
  link.Link = true;
  spool_files::TFolderFacts file;
  spool_files::TFolderFacts open_acl;
  open_acl.Folder = true;
  open_acl.HasAccessList = true;
  open_acl.OthersWhy = "Everyone may read it";
  // The copy keeps OthersWhy, so accepting it shows that OnlyOwner decides first.
  spool_files::TFolderFacts owner_acl = open_acl;
  owner_acl.OnlyOwner = true;
  struct TCase {
    const char* Name;
    spool_files::TFolderFacts Facts;
    bool Ok;
    const char* Text;
    // Left empty, it demands a verdict without a fix; it does not skip the check.
    const char* Fix = "";
  };
  const TCase cases[] = {
      {.Name = "owner-only",
       .Facts = posix(0700),
       .Ok = true,
       .Text = "/o is for its owner only (mode 0700)"},
      {.Name = "owner without search",
       .Facts = posix(0600),
       .Ok = false,
       .Text = "/o is not readable, writable and searchable by its owner (mode 0600)",
       .Fix = "chmod 700 /o"},
      {.Name = "shared by a group this user is in",
       .Facts = posix(02770, false),
       .Ok = true,
       .Text = "/o is shared by the group jobs (mode 2770, owner bruno)"},
      {.Name = "shared, owned by someone outside the group",
       .Facts = others_owner,
       .Ok = false,
       .Text = "/o is shared by the group jobs but belongs to bruno, who is neither root nor a "
               "member of it",
       .Fix = "as root: chown root /o"},
      {.Name = "shared by a group this user is not in",
       .Facts = outside_group,
       .Ok = false,
       .Text = "/o is shared by the group jobs, which this user (ana) is not in",
       .Fix = "as root: adduser ana jobs, then log in again"},
      {.Name = "unopened: the mode says why",
       .Facts = unopened,
       .Ok = false,
       .Text = "/o is shared by the group jobs, which this user (ana) is not in",
       .Fix = "as root: adduser ana jobs"},
      {.Name = "unopened though the mode allows it",
       .Facts = unopened_mine,
       .Ok = false,
       .Text = "cannot open the folder /o: Permission denied"},
      {.Name = "open to others",
       .Facts = posix(0755),
       .Ok = false,
       .Text = "/o is open to other users (mode 0755)",
       .Fix = "make it owner-only: chmod 700 /o"},
      {.Name = "sticky",
       .Facts = posix(03770),
       .Ok = false,
       .Text = "/o is sticky (mode 3770)",
       .Fix = "chmod 2770 /o"},
      {.Name = "group rights without set-group-ID",
       .Facts = posix(0770),
       .Ok = false,
       .Text = "/o is open to its group jobs but not shared as an outbox needs (mode 0770",
       .Fix = "share it with the group: chmod 2770 /o, or make it owner-only: chmod 700 /o"},
      {.Name = "another user's, not shared",
       .Facts = posix(0700, false),
       .Ok = false,
       .Text = "/o belongs to bruno, not to this user, and is not shared with a group (mode 0700)",
       .Fix = "share it with its group jobs (chmod 2770 /o, as its owner or root)"},
      {.Name = "a link",
       .Facts = link,
       .Ok = false,
       .Text = "/o is a symbolic link",
       .Fix = "name the folder itself"},
      {.Name = "a file", .Facts = file, .Ok = false, .Text = "/o is not a folder"},
      {.Name = "an access list for the user alone",
       .Facts = owner_acl,
       .Ok = true,
       .Text = "/o is for its owner only (its access control list)"},
      {.Name = "an access list that lets others in",
       .Facts = open_acl,
       .Ok = false,
       .Text = "/o: Everyone may read it",
       .Fix = "use a folder that only you can open"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TFolderVerdict verdict = JudgeOutboxFolder("/o", c.Facts);
    EXPECT_EQ(verdict.Ok, c.Ok);
    // Position 0 makes this a prefix match, so a row may stop early, as the 0770 one does before
    // its closing parenthesis.
    EXPECT_EQ(verdict.Text.rfind(c.Text, 0), 0u) << verdict.Text;
    EXPECT_NE(verdict.Fix.find(c.Fix), std::string::npos) << verdict.Fix;
    // An empty c.Fix is found in any string, so the check above cannot fail for such a row; this
    // one catches a fix nobody expected.
    EXPECT_EQ(verdict.Fix.empty(), *c.Fix == '\0') << verdict.Fix;
  }
}

}  // namespace
}  // namespace trelvo
