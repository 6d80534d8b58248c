// The outbox folder's layout rules: which folders a run may keep notifications in, and how a
// missing one is made. On POSIX a folder for its owner only (0700, this user's), or one that a
// group shares (platform/shared_folder.h: set-group-ID, rwx for the group, nothing for others,
// not sticky) owned by root or a member of that group, with this user (or root) in the group.
// Windows keeps one account per outbox: an access list for this user alone. Never a symbolic
// link (a reparse point), always a folder. The facts come from the disk (outbox_disk.h).
#pragma once

#include <string>

#include "outbox/outbox_disk.h"

namespace trelvo {

/// What the layout of an existing outbox folder (or one of its subfolders) allows, and why not.
struct TFolderVerdict {
  bool Ok = false;
  std::string Text;  ///< what the folder is ("for its owner only (mode 0700)"), or what is wrong
  std::string Fix;   ///< what to do, when it is refused
};
TFolderVerdict JudgeOutboxFolder(const std::string& path, const spool_files::TFolderFacts& facts);
TFolderVerdict JudgeOutboxFolder(TOutboxDisk& disk, const std::string& path);

/// JudgeOutboxFolder as one line: false with `error` ("what is wrong; what to do").
bool ExamineOutboxFolder(TOutboxDisk& disk, const std::string& path, std::string& error);

/// Makes `path` a folder when it does not exist (its parent must): for its owner only, or,
/// inside a folder its group shares, shared the same way. An existing one is examined as
/// ExamineOutboxFolder does, never changed.
bool PrepareOutboxFolder(TOutboxDisk& disk, const std::string& path, std::string& error);

}  // namespace trelvo
