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

}  // namespace trelvo
