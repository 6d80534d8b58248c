// Who may enter a file or folder on Windows, from its access list: the one rule the outbox, the
// settings file's warning and --check follow. Windows only.
#pragma once

#include <string>
#include <vector>

namespace trelvo {

/// The SID of the user this process runs as, as text ("S-1-5-21-..."); empty when it cannot be
/// read.
std::wstring CurrentUserSid();

/// Whether the access list of `path` (a file or folder) lets in nobody but the user `user_sid`,
/// the system, the administrators (who can take any file anyway) and the creator owner.
enum class TAccess {
  OnlyOwner,     ///< nobody else may enter
  OpenToOthers,  ///< `why` names who else may enter, or that there is no access list at all
  Unknown,       ///< the access list could not be read; `why` says why
};
/// `others`, when given, gets the SID ("S-1-1-0") of every other account the list lets in.
TAccess AccessOf(const std::wstring& path, const std::wstring& user_sid, std::string& why,
                 std::vector<std::wstring>* others = nullptr);

/// An account as people read it: "DOMAIN\name" (or "Everyone") from LookupAccountSid, else its
/// SID as text.
std::string AccountName(const std::wstring& sid);

/// The icacls command that lets only this user (by name) in to `path` (`folder`: and to all it
/// holds, (OI)(CI)) and takes out `others` (SIDs, as AccessOf names them): one line that runs
/// alike in cmd and PowerShell, with no variable to expand.
std::string OwnerOnlyCommand(const std::string& path, bool folder,
                             const std::vector<std::wstring>& others);

}  // namespace trelvo
