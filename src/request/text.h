// Text helpers shared by the request module: trimming, UTF-8 checks and conversions.
#pragma once

#include <string>
#include <string_view>

namespace trelvo {

/// Drops every character whose code is 32 or less (spaces, tabs, control characters) from both
/// ends; characters inside the value stay.
std::string Trim(std::string_view text);

/// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view text);

/// Reads `text` as Windows-1252, the program's historical code page, and writes it as UTF-8.
/// The five bytes that code page leaves undefined map to the C1 controls of the same value.
std::string Windows1252ToUtf8(std::string_view text);

/// Text that is mostly UTF-8 with some bytes of an older Windows-1252 caller: each well-formed
/// UTF-8 sequence stays as it is, and each byte that begins none is read as Windows-1252.
std::string Utf8OrWindows1252ToUtf8(std::string_view text);

/// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

/// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

/// True for a control character: a code below 32, or DEL (127).
bool IsControlCharacter(char c);

/// `text` with each control character as '?', so that a value quoted in a message keeps it one
/// line and cannot move a terminal's cursor; every other byte, UTF-8 included, stays.
std::string MaskControlCharacters(std::string text);

/// `text` with ASCII letters in lower case and every other byte as it is, whatever the locale:
/// names, schemes and host names that match regardless of case.
std::string LowerAsciiName(std::string_view text);

/// `text` with every line ending in CR LF, as Windows programs read text files and redirected
/// output (Notepad before Windows 10 1809 shows LF-only text as one line): a lone LF gets its
/// CR; a CR LF stays as it is.
std::string WindowsLineEnds(std::string_view text);

}  // namespace trelvo
