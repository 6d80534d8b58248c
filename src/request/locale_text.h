// Conversion of text in the locale's character set (arguments, clock text) to UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace trelvo {

/// Converts bytes in the character set `codeset` (as nl_langinfo(CODESET) names it) to UTF-8.
/// In a UTF-8 locale, and in a plain ASCII one (the C/POSIX locale), a value that is valid UTF-8
/// is read as UTF-8, and one that is not is read as Windows-1252 so that older callers' accented
/// letters arrive intact; so is a value the character set cannot convert.
std::string LocaleTextToUtf8(std::string_view bytes, std::string_view codeset);

}  // namespace trelvo
