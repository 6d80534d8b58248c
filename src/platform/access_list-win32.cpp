#include "platform/access_list-win32.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "platform/system_error-win32.h"
#include "request/wide_text-win32.h"

namespace trelvo {

namespace {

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

TAccess AccessOf(const std::wstring& path, const std::wstring& user_sid, std::string& why) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) {
    why = "its access list cannot be read: " + SystemErrorText(code);
    return TAccess::Unknown;
  }
  TAccess access = TAccess::OnlyOwner;
  if (dacl == nullptr) {
    why = "it has no access list (everyone may enter)";
    access = TAccess::OpenToOthers;
  }
  for (DWORD i = 0; access == TAccess::OnlyOwner && i < dacl->AceCount; ++i) {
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
    if (ConvertSidToStringSidW(sid, &text)) {
      name = WideToUtf8(text);
      LocalFree(text);
    }
    why = "it is open to other users (" + name + " may enter)";
    access = TAccess::OpenToOthers;
  }
  LocalFree(descriptor);
  return access;
}

}  // namespace trelvo
