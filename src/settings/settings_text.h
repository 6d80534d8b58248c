// The settings file as bytes: how large it may be, how long a line may be, and the encodings it
// may come in (UTF-8, or UTF-16 with a byte order mark as Windows editors save it). Shared by the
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
/// is converted, a UTF-8 byte order mark is dropped, other bytes stay as they are. False with
/// `error` for UTF-16 that cannot be converted and for text that holds a NUL.
bool SettingsTextToUtf8(std::string_view bytes, std::string& text, std::string& error);

}  // namespace trelvo
