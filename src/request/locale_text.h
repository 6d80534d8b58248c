// Conversion of text in the locale's character set (arguments, clock text) to UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace trelvo {

/// Converts bytes in the character set `codeset` (as nl_langinfo(CODESET) names it) to UTF-8.
/// In a UTF-8 locale, and in a plain ASCII one (the C/POSIX locale), valid UTF-8 sequences are
/// read as UTF-8 and only the bytes that begin none as Windows-1252, so that older callers'
/// accented letters arrive intact beside new ones; a value another character set cannot
/// convert is read as Windows-1252 whole.
std::string LocaleTextToUtf8(std::string_view bytes, std::string_view codeset);

}  // namespace trelvo
