// The run log on Windows: appends under a lock, the Application event log.
#include <windows.h>

#include <cstdio>

#include "platform/system_error-win32.h"
#include "request/text.h"
#include "request/wide_text-win32.h"
#include "run/run_log.h"

namespace trelvo {

std::string LocalTimestamp() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  TIME_ZONE_INFORMATION zone{};
  // Bias is in minutes, UTC minus local time.
  long bias = 0;
  switch (GetTimeZoneInformation(&zone)) {
    case TIME_ZONE_ID_DAYLIGHT:
      bias = zone.Bias + zone.DaylightBias;
      break;
    case TIME_ZONE_ID_STANDARD:
      bias = zone.Bias + zone.StandardBias;
      break;
    case TIME_ZONE_ID_UNKNOWN:
      bias = zone.Bias;
      break;
    default:
      break;
  }
  const long offset = -bias;
  const long magnitude = offset < 0 ? -offset : offset;
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld",
                static_cast<unsigned>(local.wYear), static_cast<unsigned>(local.wMonth),
                static_cast<unsigned>(local.wDay), static_cast<unsigned>(local.wHour),
                static_cast<unsigned>(local.wMinute), static_cast<unsigned>(local.wSecond),
                offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

bool AppendToRunLog(const std::string& path, const std::string& line, std::string& error) {
  const std::wstring wide = Utf8ToWide(path);
  // Read as well, to see how the last line ends, where this user may.
  bool readable = true;
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    readable = false;
    file = CreateFileW(wide.c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) {
    error = SystemErrorText(GetLastError());
    return false;
  }
  // Runs at the same moment take turns: each holds a lock on one byte far past any data (so
  // readers of the log are never blocked), goes to the end and writes its line. Appending
  // through FILE_APPEND_DATA alone is not one piece everywhere (Wine, network shares).
  OVERLAPPED token{};
  token.Offset = 0xFFFFFFFEu;
  token.OffsetHigh = 0x7FFFFFFFu;
  const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &token) != FALSE;
  LARGE_INTEGER end{};
  LARGE_INTEGER start{};
  BOOL ok = SetFilePointerEx(file, end, &start, FILE_END);
  // Windows line ends, as Notepad reads them. A line an earlier run could not finish (the disk
  // was full) is ended first.
  std::string text = WindowsLineEnds(line);
  if (ok && readable && start.QuadPart > 0) {
    LARGE_INTEGER before_last{};
    before_last.QuadPart = start.QuadPart - 1;
    char last = '\n';
    DWORD read = 0;
    if (SetFilePointerEx(file, before_last, nullptr, FILE_BEGIN) &&
        ReadFile(file, &last, 1, &read, nullptr) && read == 1 && last != '\n') {
      text.insert(0, "\r\n");
    }
    ok = SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
  }
  DWORD written = 0;
  if (ok) ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  const DWORD code = ok ? ERROR_DISK_FULL : GetLastError();
  if (written != text.size() && written > 0) {
    // Written whole or not at all: under the lock, nobody wrote after the part that fitted.
    SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
  }
  if (locked) UnlockFileEx(file, 0, 1, 0, &token);
  CloseHandle(file);
  if (!ok || written != text.size()) {
    error = SystemErrorText(code);
    return false;
  }
  return true;
}

bool InspectRunLog(const std::string& path, std::string& problem) {
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) {
      problem = SystemErrorText(code);
      return false;
    }
    const size_t slash = path.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    const DWORD folder_attributes = GetFileAttributesW(Utf8ToWide(folder).c_str());
    if (folder_attributes == INVALID_FILE_ATTRIBUTES ||
        (folder_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      problem = "it does not exist yet and its folder " + folder + " does not exist";
      return false;
    }
    return true;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    problem = "it is a folder; name a file";
    return false;
  }
  return true;
}

void WriteSystemLog(TExitStatus status, bool warning, const std::string& line) {
  const HANDLE source = RegisterEventSourceW(nullptr, L"Trelvo");
  if (source == nullptr) return;
  const WORD type = warning || status == TExitStatus::Queued ? EVENTLOG_WARNING_TYPE
                    : status == TExitStatus::Done            ? EVENTLOG_INFORMATION_TYPE
                                                             : EVENTLOG_ERROR_TYPE;
  const std::wstring text = Utf8ToWide(line);
  const wchar_t* strings[] = {text.c_str()};
  // Event 1 of Trelvo.exe's message table ("%1"): the line itself.
  ReportEventW(source, type, 0, 1, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace trelvo
