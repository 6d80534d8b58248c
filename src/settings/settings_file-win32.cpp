#include <windows.h>

#include "platform/access_list-win32.h"
#include "platform/system_error-win32.h"
#include "request/wide_text-win32.h"
#include "settings/settings.h"
#include "settings/settings_text.h"

namespace trelvo {

namespace {

// An environment variable as UTF-8, read from the process's own (UTF-16) environment block.
std::optional<std::string> EnvironmentValue(const wchar_t* name) {
  std::wstring value(256, L'\0');
  while (true) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return WideToUtf8(value);
    }
    value.resize(length);  // too small: `length` counts the terminating NUL
  }
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::string& error) {
  const HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) error = SystemErrorText(code);
    return std::nullopt;
  }
  // A pipe or a device named as the settings file would block a read, or make no sense.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    error = "it is not a regular file (a pipe, device or folder); name a regular file";
    return std::nullopt;
  }
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) &&
      static_cast<unsigned long long>(size.QuadPart) > kMaxSettingsFileBytes) {
    CloseHandle(file);
    error = "it is larger than 64 KiB, and a settings file holds a few short lines";
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) {
    text.append(buffer, got);
    // A file that grows while it is read is held to the same bound.
    if (text.size() > kMaxSettingsFileBytes) break;
  }
  if (!ok) error = SystemErrorText(GetLastError());
  if (ok && text.size() > kMaxSettingsFileBytes) {
    ok = false;
    error = "it is larger than 64 KiB, and a settings file holds a few short lines";
  }
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return text;
}

}  // namespace

TSettingsSources ProcessSettingsSources(const std::string& executable_dir) {
  TSettingsSources sources;
  sources.GetEnv = [](const char* name) { return EnvironmentValue(Utf8ToWide(name).c_str()); };
  if (!executable_dir.empty()) sources.SearchList.push_back(executable_dir + "\\trelvo.ini");
  if (auto appdata = EnvironmentValue(L"APPDATA"); appdata && !appdata->empty()) {
    sources.SearchList.push_back(*appdata + "\\Trelvo\\trelvo.ini");
  }
  sources.ReadFile = ReadWholeFile;
  // The file's access list, by the rule the outbox and --check follow; one that cannot be read
  // (or a user that cannot be told) says nothing either way.
  sources.ReadableByOthers = [](const std::string& path) {
    const std::wstring user = CurrentUserSid();
    std::string why;
    return !user.empty() && AccessOf(Utf8ToWide(path), user, why) == TAccess::OpenToOthers;
  };
  sources.OwnerOnlyFix = [](const std::string& path) {
    std::vector<std::wstring> others;
    std::string why;
    AccessOf(Utf8ToWide(path), CurrentUserSid(), why, &others);
    return OwnerOnlyCommand(path, false, others);
  };
  sources.FileExists = [](const std::string& path) {
    return GetFileAttributesW(Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  sources.IsRegularFile = [](const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  };
  // WinHTTP trusts the Windows certificate store only.
  sources.CaFileUsed = false;
  // WinHTTP speaks HTTP to a proxy, never SOCKS.
  sources.SocksProxyUsed = false;
  return sources;
}

}  // namespace trelvo
