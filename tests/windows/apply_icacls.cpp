// apply_icacls.exe [--into NEW] PATH /inheritance:r /grant:r NAME:PERMS [/remove *SID ...]: does
// through the Win32 security API what the icacls command that trelvo --check prints asks for,
// since Wine's icacls.exe does nothing. Only the forms --check prints: the inheritance removed,
// one account granted full control ("F", for a folder "(OI)(CI)F") in place of its own entries,
// the accounts given by SID removed. Wine 8 keeps no access list set on an existing file (it
// derives one from the Unix mode again), but makes a new folder with the one it is given: with
// --into, the access list PATH would get is given to a new folder NEW instead.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct TAce {
  PSID Sid;
  DWORD Mask;
  BYTE Flags;
};

bool SameSid(PSID a, PSID b) { return EqualSid(a, b) != FALSE; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring path;
  std::wstring into;
  std::wstring grant;
  std::vector<PSID> removed;
  bool protect = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--into" && i + 1 < argc) {
      into = argv[++i];
    } else if (arg == L"/inheritance:r") {
      protect = true;
    } else if (arg == L"/grant:r" && i + 1 < argc) {
      grant = argv[++i];
    } else if (arg == L"/remove" && i + 1 < argc && argv[i + 1][0] == L'*') {
      PSID sid = nullptr;
      if (!ConvertStringSidToSidW(argv[++i] + 1, &sid)) {
        std::fprintf(stderr, "apply_icacls: not a SID: %ls\n", argv[i]);
        return 2;
      }
      removed.push_back(sid);
    } else if (path.empty()) {
      path = arg;
    } else {
      std::fprintf(stderr, "apply_icacls: not understood: %ls\n", argv[i]);
      return 2;
    }
  }
  const size_t colon = grant.rfind(L':');
  if (path.empty() || colon == std::wstring::npos) {
    std::fprintf(stderr, "usage: apply_icacls.exe /inheritance:r /grant:r NAME:PERMS PATH\n");
    return 2;
  }
  const std::wstring name = grant.substr(0, colon);
  const std::wstring perms = grant.substr(colon + 1);
  const BYTE flags = perms == L"(OI)(CI)F" ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
  if (perms != L"F" && perms != L"(OI)(CI)F") {
    std::fprintf(stderr, "apply_icacls: only F and (OI)(CI)F are understood: %ls\n", perms.c_str());
    return 2;
  }
  BYTE sid_buffer[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof sid_buffer;
  wchar_t domain[256];
  DWORD domain_size = 256;
  SID_NAME_USE use{};
  if (!LookupAccountNameW(nullptr, name.c_str(), sid_buffer, &sid_size, domain, &domain_size,
                          &use)) {
    std::fprintf(stderr, "apply_icacls: no account %ls (error %lu)\n", name.c_str(),
                 GetLastError());
    return 1;
  }
  PSID granted = sid_buffer;

  PACL old_dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &old_dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    std::fprintf(stderr, "apply_icacls: cannot read the access list of %ls\n", path.c_str());
    return 1;
  }
  // The explicit entries that stay: not inherited (with the inheritance removed), not of the
  // granted account (its entry is replaced), not of a removed one.
  std::vector<TAce> kept;
  for (DWORD i = 0; old_dacl != nullptr && i < old_dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(old_dacl, i, reinterpret_cast<void**>(&header))) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (protect && (header->AceFlags & INHERITED_ACE) != 0) continue;
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    PSID sid = &ace->SidStart;
    bool drop = SameSid(sid, granted);
    for (PSID other : removed) drop = drop || SameSid(sid, other);
    if (!drop)
      kept.push_back({sid, ace->Mask, static_cast<BYTE>(header->AceFlags & ~INHERITED_ACE)});
  }
  kept.push_back({granted, FILE_ALL_ACCESS, flags});
  DWORD size = sizeof(ACL);
  for (const TAce& ace : kept) size += sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(ace.Sid);
  std::vector<BYTE> buffer(size);
  auto* dacl = reinterpret_cast<PACL>(buffer.data());
  InitializeAcl(dacl, size, ACL_REVISION);
  for (const TAce& ace : kept) {
    if (!AddAccessAllowedAceEx(dacl, ACL_REVISION, ace.Flags, ace.Mask, ace.Sid)) {
      std::fprintf(stderr, "apply_icacls: cannot add an entry (error %lu)\n", GetLastError());
      return 1;
    }
  }
  DWORD code = ERROR_SUCCESS;
  if (!into.empty()) {
    SECURITY_DESCRIPTOR made{};
    InitializeSecurityDescriptor(&made, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&made, TRUE, dacl, FALSE);
    if (protect) SetSecurityDescriptorControl(&made, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &made, FALSE};
    if (!CreateDirectoryW(into.c_str(), &attributes)) code = GetLastError();
  } else {
    const DWORD what =
        DACL_SECURITY_INFORMATION | (protect ? PROTECTED_DACL_SECURITY_INFORMATION : 0);
    code = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, what, nullptr,
                                 nullptr, dacl, nullptr);
  }
  LocalFree(descriptor);
  for (PSID sid : removed) LocalFree(sid);
  if (code != ERROR_SUCCESS) {
    std::fprintf(stderr, "apply_icacls: cannot set the access list (error %lu)\n", code);
    return 1;
  }
  return 0;
}
