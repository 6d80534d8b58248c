/*
 * Judges who may enter a path from its Windows access list and writes the icacls line that closes
 * it to others. AccessOf walks the allow entries, passes over the accounts it tolerates and
 * reports the rest twice: as readable names in `why` and as SIDs in `others`. OwnerOnlyCommand
 * turns those SIDs into text for a command and runs nothing itself. SIDs travel between these
 * functions as text and become binary just to be compared or looked up.
 */
#include "platform/access_list-win32.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "platform/system_error-win32.h"
#include "request/wide_text-win32.h"

namespace trelvo {

namespace {

// Text that does not parse as a SID matches no account.
bool SidIs(PSID sid, const wchar_t* text) {
  PSID other = nullptr;
  if (!ConvertStringSidToSidW(text, &other)) return false;
  const bool same = EqualSid(sid, other) != FALSE;
  LocalFree(other);
  return same;
}

}  // namespace

std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // This call only asks for the size, as SIDs vary in length. The SID read below points into
  // `buffer`, which must therefore outlive the conversion to text.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  std::wstring text;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

std::string AccountName(const std::wstring& sid_text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(sid_text.c_str(), &sid)) return WideToUtf8(sid_text);
  wchar_t name[256] = {};
  wchar_t domain[256] = {};
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use{};
  // Stands as the answer unless the lookup finds a name, as for an account since deleted.
  std::string shown = WideToUtf8(sid_text);
  if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use) &&
      name[0] != L'\0') {
    shown = WideToUtf8(domain[0] != L'\0' ? std::wstring(domain) + L"\\" + name : name);
  }
  LocalFree(sid);
  return shown;
}

std::string OwnerOnlyCommand(const std::string& path, bool folder,
                             const std::vector<std::wstring>& others) {
  const std::wstring user = CurrentUserSid();
  std::string command = "icacls \"" + path + "\" /inheritance:r /grant:r \"" +
                        (user.empty() ? std::string("%USERNAME%") : AccountName(user)) +
                        (folder ? ":(OI)(CI)F\"" : ":F\"");
  // Dropping inheritance and replacing this user's grant leave explicit entries of other accounts
  // in place, hence a removal for each. The "*" tells icacls that a SID follows: "S-1-1-0" becomes
  // /remove "*S-1-1-0".
  for (const std::wstring& other : others) command += " /remove \"*" + WideToUtf8(other) + "\"";
  return command;
}

TAccess AccessOf(const std::wstring& path, const std::wstring& user_sid, std::string& why,
                 std::vector<std::wstring>* others) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) {
    why = "its access list cannot be read: " + SystemErrorText(code);
    return TAccess::Unknown;
  }
  TAccess access = TAccess::OnlyOwner;
  // A null list admits everyone, but a list with no entries admits nobody: the loop then finds
  // nothing and OnlyOwner stands.
  if (dacl == nullptr) {
    why = "it has no access list (everyone may enter)";
    access = TAccess::OpenToOthers;
  }
  std::string who;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
    if (SidIs(sid, user_sid.c_str()) || SidIs(sid, L"S-1-5-18") || SidIs(sid, L"S-1-5-32-544") ||
        SidIs(sid, L"S-1-3-0") || SidIs(sid, L"S-1-3-4")) {
      continue;
    }
    wchar_t* text = nullptr;
    std::string name = "another account";
    // An entry whose SID has no text form still makes the path open, under the general name, but
    // adds nothing to `others`. An account with two entries is listed twice.
    if (ConvertSidToStringSidW(sid, &text)) {
      // By name, with the SID that icacls also takes.
      const std::string sid_text = WideToUtf8(text);
      const std::string account = AccountName(text);
      name = account == sid_text ? sid_text : account + " (" + sid_text + ")";
      if (others != nullptr) others->emplace_back(text);
      LocalFree(text);
    }
    who += (who.empty() ? "" : ", ") + name;
    access = TAccess::OpenToOthers;
  }
  if (!who.empty()) why = "it is open to other users (" + who + " may enter)";
  // `dacl` points into this block, so it is freed after the loop.
  LocalFree(descriptor);
  return access;
}

}  // namespace trelvo
