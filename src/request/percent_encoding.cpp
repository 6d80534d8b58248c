/*
 * Encodes bytes as %XX and decodes them again. Both decoders recognise escapes through
 * EscapedByteAt and differ in what they do with a bad one: PercentDecode keeps the '%',
 * StrictPercentDecode gives up.
 */
#include "request/percent_encoding.h"

namespace trelvo {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int EscapedByteAt(std::string_view text, size_t at) {
  // The last digit must lie inside the text: "%41" has size 3 and passes, "%4" does not. The
  // result, 4 * 16 + 1 = 65, is an int so that -1 stays distinct from all 256 bytes.
  if (at + 2 >= text.size() || text[at] != '%') return -1;
  const int high = HexDigitValue(text[at + 1]);
  const int low = HexDigitValue(text[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

void AppendPercentEscape(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

std::string PercentEncode(std::string_view utf8) {
  std::string out;
  // Three characters per byte is the worst case.
  out.reserve(utf8.size() * 3);
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsUnreserved(byte)) {
      out += c;
    } else {
      AppendPercentEscape(out, byte);
    }
  }
  return out;
}

std::string PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (const int byte = EscapedByteAt(text, i); byte >= 0) {
      out += static_cast<char>(byte);
      // Skips the two digits. Decoded bytes are not read again, so "%2541" gives "%41".
      i += 2;
    } else {
      out += plus_is_space && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

std::optional<std::string> StrictPercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int byte = EscapedByteAt(text, i);
    // Drops what was decoded so far; no partial text is returned.
    if (byte < 0) return std::nullopt;
    out += static_cast<char>(byte);
    i += 2;
  }
  return out;
}

}  // namespace trelvo
