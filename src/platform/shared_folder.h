// Folders that a group shares: on a host where jobs run as several users, the outbox and the
// log folder belong to one group, and what any member (or root) makes in them must be usable by
// the others. Such a folder is set-group-ID, so that what is made in it keeps the folder's group,
// gives that group read, write and search, and nothing to others; a file made in it gets its
// group's rights whatever the caller's umask. Everywhere else a run's files are its owner's
// alone. POSIX modes; Windows keeps one account per outbox.
#pragma once

namespace trelvo {

/// The mode of a folder shared by a group: set-group-ID, rwx for owner and group.
constexpr unsigned kGroupSharedFolderMode = 02770;

/// True when a folder of `mode` is shared with its group: set-group-ID with read, write and
/// search for the group (what others may do is judged by each user of the folder).
constexpr bool SharedWithGroup(unsigned mode) {
  return (mode & 02000U) != 0 && (mode & 0070U) == 0070U;
}

/// What a file made in a folder is for.
enum class TSharedFileUse {
  Read,    ///< written once by its maker, read (and renamed) by the others: an outbox entry
  Append,  ///< written by every member: the run log, the outbox's lock
};

/// The mode of a file made in a folder of `folder_mode`: the owner's alone (0600), or in a
/// folder shared with its group, the group's too (0640 to read, 0660 to append).
constexpr unsigned NewFileMode(unsigned folder_mode, TSharedFileUse use) {
  if (!SharedWithGroup(folder_mode)) return 0600;
  return use == TSharedFileUse::Append ? 0660 : 0640;
}

}  // namespace trelvo
