// The %XX form of bytes in addresses: one owner for encoding, decoding and the hex digits, shared
// by the sender (which writes the send address) and trelvo-gateway (which reads it).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace trelvo {

/// The value of one hex digit in either letter case, or -1 for any other character.
int HexDigitValue(char c);

/// The byte a "%XX" escape at `at` in `text` stands for, or -1 when none stands there.
int EscapedByteAt(std::string_view text, size_t at);

/// Appends `byte` as "%" and two upper-case hex digits.
void AppendPercentEscape(std::string& out, unsigned char byte);

/// Writes every byte other than A-Z, a-z, 0-9 and "-._~" as "%" and two upper-case hex digits,
/// so that a caller value can never add, end or change a field of the query.
std::string PercentEncode(std::string_view utf8);

/// Reverses any %XX escape (either letter case); a '%' without two hex digits after it stays as
/// it is. Other bytes stand as they are, '+' included, unless `plus_is_space` (a form's query).
std::string PercentDecode(std::string_view text, bool plus_is_space = false);

/// Reverses every %XX escape, '+' included as itself; nothing when a '%' is not followed by two
/// hex digits, for readers that refuse what they cannot read exactly.
std::optional<std::string> StrictPercentDecode(std::string_view text);

}  // namespace trelvo
