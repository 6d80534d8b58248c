// The Windows API's own words for an error code, on one line. Windows only.
#pragma once

#include <windows.h>

#include <string>

#include "request/wide_text-win32.h"

namespace trelvo {

/// The system's own words for an error code (GetLastError, WinHTTP codes), on one line.
inline std::string SystemErrorText(DWORD code, HMODULE module = nullptr) {
  wchar_t* buffer = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
      (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  const DWORD length =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text = length > 0 ? WideToUtf8(std::wstring_view(buffer, length)) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text.empty() ? "error " + std::to_string(code)
                      : text + " (error " + std::to_string(code) + ")";
}

}  // namespace trelvo
