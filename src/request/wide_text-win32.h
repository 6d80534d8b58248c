// Conversions between the Windows API's UTF-16 text and the program's UTF-8. Windows only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "request/text.h"

namespace trelvo {

/// UTF-16 from the Windows API as UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string WideToUtf8(std::wstring_view text) {
  return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

/// UTF-8 as UTF-16 for the Windows API; an invalid sequence becomes U+FFFD.
inline std::wstring Utf8ToWide(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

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
