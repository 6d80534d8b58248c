/*
 * Answers name and membership questions from the system's user and group databases, falling back
 * to the number or to false when a lookup finds nothing.
 */
#include "platform/accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace trelvo {

std::string UserName(uid_t uid) {
  const passwd* user = getpwuid(uid);
  return user != nullptr ? user->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* found = getgrgid(gid);
  return found != nullptr ? found->gr_name : std::to_string(gid);
}

bool ProcessInGroup(gid_t gid) {
  if (getegid() == gid) return true;
  // A size of 0 asks for the count alone. The list need not include the effective group, which is
  // why that is compared first.
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = std::max(getgroups(count, groups.data()), 0);
  return std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

bool UserInGroup(uid_t uid, gid_t gid) {
  const passwd* user = getpwuid(uid);
  if (user == nullptr) return false;
  // Checked apart because a group's member list usually omits users who have it as their primary
  // group.
  if (user->pw_gid == gid) return true;
  const group* found = getgrgid(gid);
  if (found == nullptr) return false;
  for (char** member = found->gr_mem; *member != nullptr; ++member) {
    if (std::strcmp(*member, user->pw_name) == 0) return true;
  }
  return false;
}

}  // namespace trelvo
