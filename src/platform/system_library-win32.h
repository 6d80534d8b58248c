// Loading a system DLL from System32 and nowhere else. Windows only.
//
// Only the DLLs that Windows always maps from System32 (the KnownDLLs: kernel32, user32, gdi32,
// advapi32, msvcrt, ...) may be static imports: for any other one, a file of the same name
// planted beside Trelvo.exe (C:\Trelvo is writable by every user by default) would be loaded
// instead, and run as whoever runs Trelvo.exe. Those others are loaded here, when a run needs them.
#pragma once

#include <windows.h>

#include <string>

namespace trelvo {

/// Makes System32 the only folder that later loads search (the program's own folder and the
/// current one are left out). Called first thing in the process.
inline void LoadLibrariesFromSystemFolderOnly() {
  using TSetDefaultDllDirectories = BOOL(WINAPI*)(DWORD);
  // Windows 8 and later, and Windows 7 with update KB2533623.
  const auto set_directories =
      reinterpret_cast<TSetDefaultDllDirectories>(reinterpret_cast<void (*)()>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (set_directories == nullptr || !set_directories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    // Older systems: at least not the current folder.
    SetDllDirectoryW(L"");
  }
}

/// Loads `name` (e.g. L"winhttp.dll") from System32, with the DLLs it needs from there too;
/// null when it cannot, with GetLastError saying why.
inline HMODULE LoadSystemLibrary(const wchar_t* name) {
  HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // A system without the search flags: the full path, and its dependencies looked for beside
  // it first.
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder, length) + L"\\" + name;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

/// The function `name` of `module`, as a pointer of type TFunction; null when it lacks it.
template <class TFunction>
TFunction SystemFunction(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<TFunction>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace trelvo
