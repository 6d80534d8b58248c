// The settings file as bytes: how large it may be, how long a line may be, and the encodings it
// may come in (UTF-8, UTF-16 with a byte order mark as Windows editors save it, or the system's
// ANSI code page as older Notepad saves it). Shared by the
// INI reader and the inih reference it is fuzzed against.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trelvo {

/// A settings file holds a few short lines; anything larger is refused before it is read.
inline constexpr size_t kMaxSettingsFileBytes = 64 * 1024;

/// The longest line the reader takes, in UTF-8 bytes, not counting its line ending (what inih's
/// line buffer of 200 bytes holds with its "\n" and the terminating NUL, so both read alike).
inline constexpr size_t kMaxSettingsLineBytes = 198;

/// The file's text as UTF-8 without a byte order mark: UTF-16 LE or BE with a byte order mark
/// is converted, a UTF-8 byte order mark is dropped (the bytes after it stay as they are), and
/// a file that is not valid UTF-8 and has no byte order mark is read in the system's ANSI code
/// page, as older Notepad saves it; `read_as` then names that code page (else it is emptied).
/// False with `error` for UTF-16 that cannot be converted and for text that holds a NUL.
bool SettingsTextToUtf8(std::string_view bytes, std::string& text, std::string& error,
                        std::string* read_as = nullptr);

/// The system's ANSI code page, as a settings file names it: Windows' own (GetACP, e.g.
/// "Windows-1252"); elsewhere Windows-1252, in which older Windows callers wrote.
std::string AnsiCodePageName();

/// `bytes` in the system's ANSI code page (AnsiCodePageName), as UTF-8.
std::string AnsiToUtf8(std::string_view bytes);

}  // namespace trelvo
