/*
 * Trims, checks and converts text between UTF-8, Windows-1252 and UTF-16, with no state kept
 * between calls. DecodeUtf8 alone decides what is well-formed, and its callers differ in what they
 * do when it returns 0: refuse the text, read one byte as Windows-1252, or write U+FFFD. Those
 * that go on step over exactly one byte, so the loop always advances and the next byte gets a
 * fresh try. AppendUtf8 is the single encoder behind the conversions to UTF-8.
 */
#include "request/text.h"

#include <array>
#include <cstdint>

namespace trelvo {

std::string Trim(std::string_view text) {
  // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
  // trim accented letters away.
  auto is_blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

bool IsControlCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

std::string MaskControlCharacters(std::string text) {
  for (char& c : text) {
    if (IsControlCharacter(c)) c = '?';
  }
  return text;
}

namespace {

// Each trailing byte carries six bits: U+00E7 gives 0xC0 | 3 = C3, then 0x80 | 0x27 = A7. The code
// point is not checked, so callers must not pass a surrogate or a value above 0x10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when it is not well-formed.
size_t DecodeUtf8(std::string_view text, size_t pos, char32_t& cp) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  size_t length = 0;
  // The smallest code point that needs this length; anything lower is an overlong form.
  char32_t min = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    // Continuation bytes, C0 and C1 (which could only start overlong forms), and F5 upward (past
    // U+10FFFF).
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a sequence cut short.
  if (pos + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  // E0 80 AF decodes to 0x2F, below 0x800; ED A0 80 to the surrogate 0xD800; F4 90 80 80 to
  // 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// Windows-1252 0x80..0x9F; the undefined bytes keep their own value.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendWindows1252(std::string& out, char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80 && byte <= 0x9F) {
    AppendUtf8(out, kCp1252High[byte - 0x80]);
  } else {
    // Outside 0x80 to 0x9F the byte equals its code point, so 0xE7 is U+00E7.
    AppendUtf8(out, byte);
  }
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  char32_t cp = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = DecodeUtf8(text, pos, cp);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string Windows1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) AppendWindows1252(out, c);
  return out;
}

std::string Utf8OrWindows1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  char32_t cp = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = DecodeUtf8(text, pos, cp);
    if (length == 0) {
      // Bytes that happen to form valid UTF-8 never get here: C3 A7 stays "ç" and is not read as
      // two Windows-1252 characters.
      AppendWindows1252(out, text[pos]);
      ++pos;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // For D83C DF89: 0x10000 + (0x3C << 10) + 0x389 = 0x1F389.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // AppendUtf8 would otherwise write a surrogate as malformed UTF-8.
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  char32_t cp = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t length = DecodeUtf8(text, pos, cp);
    if (length == 0) {
      // One U+FFFD for each refused byte, so a cut E2 9C gives two.
      cp = 0xFFFD;
      length = 1;
    }
    pos += length;
    if (cp >= 0x10000) {
      // The reverse of Utf16ToUtf8's sum: 0x1F389 less 0x10000 is 0xF389, which splits into 0x3C
      // and 0x389.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string LowerAsciiName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string WindowsLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    // Looks back in the input, not the output, so existing CR LF pairs stay and a second run
    // changes nothing. A last line without LF gets no line end.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace trelvo
