/*
 * Names the ANSI code page Windows reports and converts text from it to UTF-8 by way of UTF-16.
 */
#include <windows.h>

#include "request/text.h"
#include "settings/settings_text.h"

namespace trelvo {

std::string AnsiCodePageName() {
  const UINT code_page = GetACP();
  // 1252 gives "Windows-1252", while 932 gives "code page 932".
  if (code_page == 874 || (code_page >= 1250 && code_page <= 1258)) {
    return "Windows-" + std::to_string(code_page);
  }
  return "code page " + std::to_string(code_page);
}

std::string AnsiToUtf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  // A null buffer only measures, in UTF-16 units; the explicit size adds no NUL.
  const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  if (length <= 0) return Windows1252ToUtf8(bytes);
  std::u16string wide(static_cast<size_t>(length), u'\0');
  // The cast works because wchar_t has 16 bits on Windows.
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, reinterpret_cast<wchar_t*>(wide.data()),
                      length);
  return Utf16ToUtf8(wide);
}

}  // namespace trelvo
