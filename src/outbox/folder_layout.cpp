/*
 * Decides whether a folder may serve as an outbox, and words the reason and the remedy when it may
 * not. PrepareOutboxFolder makes a missing folder, then ExamineOutboxFolder has the disk gather
 * the facts and turns a refusal into one error text. The judging itself works on those facts
 * alone: first what the folder is, then its access list or its mode, and for a shared mode also
 * who owns it and who is running.
 */
#include "outbox/folder_layout.h"

#include <cstdio>

#include "platform/shared_folder.h"

namespace trelvo {

namespace sf = spool_files;

namespace {

constexpr unsigned kSetGroupId = 02000;
constexpr unsigned kSticky = 01000;

std::string ModeText(unsigned mode) {
  // The mask leaves at most four octal digits, so the text fits: 0700 gives "0700", 02770 gives
  // "2770".
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// A folder shared by its group: set-group-ID so that entries keep the group, the group's rwx,
// nothing for others; not sticky, so that any member can claim and remove any member's entry.
bool SharedAsAnOutbox(unsigned mode) {
  // 02775 fails here on the others' bits and 03770 on the sticky bit.
  return SharedWithGroup(mode) && (mode & 07) == 0 && (mode & kSticky) == 0;
}

// Expects a mode that SharedAsAnOutbox has accepted; what is left to check is people. The owner
// matters because an owner can change the mode at will.
TFolderVerdict JudgeSharedFolder(const std::string& path, const sf::TFolderFacts& facts) {
  const std::string mode_text = "mode " + ModeText(facts.Mode);
  if (!facts.Mine && !facts.OwnerIsRoot && !facts.OwnerInGroup) {
    return {false,
            path + " is shared by the group " + facts.Group + " but belongs to " + facts.Owner +
                ", who is neither root nor a member of it",
            "as root: chown root " + path};
  }
  // Root gets past the mode without being a member, so only other users need the group.
  if (!facts.RunAsRoot && !facts.InGroup) {
    return {false,
            path + " is shared by the group " + facts.Group + ", which this user (" + facts.Me +
                ") is not in",
            "as root: adduser " + facts.Me + " " + facts.Group + ", then log in again"};
  }
  return {true,
          path + " is shared by the group " + facts.Group + " (" + mode_text + ", owner " +
              facts.Owner + ")",
          {}};
}

// What a folder's mode allows: for its owner only, or shared by its group as an outbox needs.
TFolderVerdict JudgeFolderMode(const std::string& path, const sf::TFolderFacts& facts) {
  const unsigned mode = facts.Mode & 07777;
  const std::string mode_text = "mode " + ModeText(mode);
  const std::string share = "chmod " + ModeText(kGroupSharedFolderMode) + " " + path;
  // Set-group-ID and sticky don't matter when group and others have no rights. An owner's 0500 is
  // refused for lack of writing, 0700 passes, and another user's 0700 falls through to the last
  // return.
  if (facts.Mine && (mode & 077) == 0) {
    if ((mode & 0700) != 0700) {
      return {false,
              path + " is not readable, writable and searchable by its owner (" + mode_text + ")",
              "chmod 700 " + path};
    }
    return {true, path + " is for its owner only (" + mode_text + ")", {}};
  }
  if (SharedAsAnOutbox(mode)) return JudgeSharedFolder(path, facts);
  // Group rights beyond reading are meant for sharing; others' rights never are.
  const bool meant_shared = (mode & kSetGroupId) != 0 || (mode & 070) == 070;
  // 0755 and 0750 are refused with the owner-only remedy, since their group can only read and
  // search. 0775 gives its group everything, so the remedy offered is sharing without the others.
  // 0770 and 02750 pass on to the checks below.
  if ((mode & 07) != 0 || ((mode & 070) != 0 && !meant_shared)) {
    return {false, path + " is open to other users (" + mode_text + ")",
            meant_shared ? "share it with its group alone: " + share
                         : "make it owner-only: chmod 700 " + path};
  }
  if ((mode & kSticky) != 0) {
    return {false,
            path + " is sticky (" + mode_text +
                "): the members of its group could not deliver each other's entries",
            share};
  }
  if (meant_shared) {
    return {false,
            path + " is open to its group " + facts.Group + " but not shared as an outbox needs (" +
                mode_text + "; set-group-ID, with read, write and search for the group)",
            "share it with the group: " + share + ", or make it owner-only: chmod 700 " + path};
  }
  // Only a folder of another user gets here, with no rights for group or others and neither
  // special bit: an own folder with such a mode has returned above.
  return {false,
          path + " belongs to " + facts.Owner +
              ", not to this user, and is not shared with a group (" + mode_text + ")",
          "share it with its group " + facts.Group + " (" + share + ", as its owner or root) and " +
              "add this user to that group, or set an outbox of this user's own"};
}

}  // namespace

// The order matters: a folder that could not be examined is refused before its other facts are
// used, and a link before the question of whether it is a folder.
TFolderVerdict JudgeOutboxFolder(const std::string& path, const sf::TFolderFacts& facts) {
  if (!facts.Unexamined.empty()) return {false, facts.Unexamined, {}};
  if (facts.Link) return {false, path + " is " + facts.LinkKind, "name the folder itself"};
  if (!facts.Folder) return {false, path + " is not a folder", {}};
  if (!facts.Unopened.empty()) {
    // A bad mode is the more useful answer, as it usually comes with a remedy. When the mode is
    // fine, the failure to open the folder is still a refusal.
    if (facts.HasMode) {
      TFolderVerdict verdict = JudgeFolderMode(path, facts);
      if (!verdict.Ok) return verdict;
    }
    return {false, facts.Unopened, {}};
  }
  // Where there is an access control list, it decides alone and the mode is not looked at.
  if (facts.HasAccessList) {
    if (!facts.OnlyOwner) {
      return {false, path + ": " + facts.OthersWhy, "use a folder that only you can open"};
    }
    return {true, path + " is for its owner only (its access control list)", {}};
  }
  return JudgeFolderMode(path, facts);
}

TFolderVerdict JudgeOutboxFolder(TOutboxDisk& disk, const std::string& path) {
  return JudgeOutboxFolder(path, disk.ExamineFolder(path));
}

bool ExamineOutboxFolder(TOutboxDisk& disk, const std::string& path, std::string& error) {
  const TFolderVerdict verdict = JudgeOutboxFolder(disk, path);
  // `error` is written only on refusal, with the remedy after a semicolon when there is one.
  if (!verdict.Ok) error = verdict.Fix.empty() ? verdict.Text : verdict.Text + "; " + verdict.Fix;
  return verdict.Ok;
}

// A folder that exists is judged but never changed. A new one goes through the same judgement, so
// success means the same in both cases.
bool PrepareOutboxFolder(TOutboxDisk& disk, const std::string& path, std::string& error) {
  // Inside a folder its group shares, shared as well; else for its owner only.
  if (disk.KindOf(path) == sf::TPathKind::Missing &&
      !disk.MakeFolder(path, disk.SharedByGroup(sf::Parent(path)), error)) {
    return false;
  }
  return ExamineOutboxFolder(disk, path, error);
}

}  // namespace trelvo
