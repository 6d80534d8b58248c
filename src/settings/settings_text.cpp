#include "settings/settings_text.h"

#include "request/text.h"

namespace trelvo {

bool SettingsTextToUtf8(std::string_view bytes, std::string& text, std::string& error,
                        std::string* read_as) {
  if (read_as != nullptr) read_as->clear();
  const bool little = bytes.substr(0, 2) == "\xFF\xFE";
  const bool big = bytes.substr(0, 2) == "\xFE\xFF";
  if (little || big) {
    if (bytes.size() % 2 != 0) {
      error = "it is UTF-16 with an odd number of bytes; save it again as UTF-8 or UTF-16";
      return false;
    }
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto first = static_cast<unsigned char>(bytes[i]);
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      wide += static_cast<char16_t>(little ? first | (second << 8) : (first << 8) | second);
    }
    for (size_t i = 0; i < wide.size(); ++i) {
      const bool high = wide[i] >= 0xD800 && wide[i] <= 0xDBFF;
      const bool low = wide[i] >= 0xDC00 && wide[i] <= 0xDFFF;
      if (low || (high && (i + 1 == wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF))) {
        error = "it is UTF-16 with an unpaired surrogate; save it again as UTF-8 or UTF-16";
        return false;
      }
      if (high) ++i;
    }
    text = Utf16ToUtf8(wide);
  } else if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = std::string(bytes.substr(3));
  } else if (IsValidUtf8(bytes)) {
    text = std::string(bytes);
  } else {
    // No byte order mark and not UTF-8: an ANSI file, as older Notepad saves one.
    text = AnsiToUtf8(bytes);
    if (read_as != nullptr) *read_as = AnsiCodePageName();
  }
  // A NUL inside the text is malformed, not a silent end (as it would be to a C string reader).
  if (text.find('\0') != std::string::npos) {
    error = "it holds a NUL byte";
    return false;
  }
  return true;
}

}  // namespace trelvo
