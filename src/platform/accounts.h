// Users and groups by number, as POSIX file ownership names them: for the lines that say who
// owns a file and for the rule that a group's members share the outbox and the settings file.
// POSIX only; Windows names accounts through access lists (access_list-win32.h).
#pragma once

#include <sys/types.h>

#include <string>

namespace trelvo {

/// The user's name, or its number when the system has no name for it.
std::string UserName(uid_t uid);

/// The group's name, or its number when the system has no name for it.
std::string GroupName(gid_t gid);

/// True when this process has `gid` as its group or among its supplementary groups.
bool ProcessInGroup(gid_t gid);

/// True when the user `uid` belongs to the group `gid`: as its own group or as a listed member.
bool UserInGroup(uid_t uid, gid_t gid);

}  // namespace trelvo
