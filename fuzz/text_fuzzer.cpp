// The text helpers over any bytes (read as UTF-8, as Windows-1252, as UTF-8 with Windows-1252
// bytes among it, as locale text, and in pairs as UTF-16). Each result is checked against a
// reference written apart from the code under test: the well-formed UTF-8 table of the Unicode
// standard (utf8_reference.h), and glibc's iconv for the conversions.
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "request/locale_text.h"
#include "request/text.h"
#include "utf8_reference.h"

namespace {

using trelvo::fuzz::ReferenceValidUtf8;

unsigned char At(std::string_view text, size_t i) { return static_cast<unsigned char>(text[i]); }

// An iconv conversion descriptor, opened once and kept for the life of the process.
class TConversion {
 public:
  TConversion(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~TConversion() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  TConversion(const TConversion&) = delete;
  TConversion& operator=(const TConversion&) = delete;
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Whole-text conversion with iconv; false when iconv refuses the text or the character set.
bool Iconv(const char* to, const char* from, std::string_view text, std::string& out) {
  static std::map<std::pair<std::string, std::string>, TConversion> open;
  const auto it = open.try_emplace({to, from}, to, from).first;
  iconv_t cd = it->second.get();
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string in(text);
  out.assign(text.size() * 4 + 16, '\0');
  char* in_ptr = in.data();
  size_t in_left = in.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  const size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  if (rc == static_cast<size_t>(-1) || in_left != 0) return false;
  out.resize(out.size() - out_left);
  return true;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string Utf16Bytes(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

// Windows-1252 to UTF-8 for each single byte, from iconv's CP1252; the five bytes the code page
// leaves undefined (iconv refuses them) are the C1 controls of the same value.
struct TWindows1252Reference {
  std::string Bytes[256];
  TWindows1252Reference() {
    for (int b = 0; b < 256; ++b) {
      const std::string one(1, static_cast<char>(b));
      const bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
      if (undefined) {
        Bytes[b] = Latin1ToUtf8(one);
      } else {
        FUZZ_CHECK(Iconv("UTF-8", "CP1252", one, Bytes[b]), "iconv has no CP1252");
      }
    }
  }
};

void CheckUtf8(std::string_view text) {
  const bool valid = ReferenceValidUtf8(text);
  FUZZ_CHECK(trelvo::IsValidUtf8(text) == valid, text);

  const std::u16string wide = trelvo::Utf8ToUtf16(text);
  const std::string back = trelvo::Utf16ToUtf8(wide);
  FUZZ_CHECK(ReferenceValidUtf8(back), back);
  // The round trip gives the text back exactly when it was valid, and repairs it otherwise.
  FUZZ_CHECK((back == text) == valid, text);
  FUZZ_CHECK(trelvo::Utf8ToUtf16(back) == wide, text);
  if (valid) {
    std::string expected;
    FUZZ_CHECK(Iconv("UTF-16LE", "UTF-8", text, expected), text);
    FUZZ_CHECK(Utf16Bytes(wide) == expected, text);
  }
}

void CheckUtf16(std::u16string_view text) {
  // Unpaired surrogates become U+FFFD; everything else stays.
  std::u16string repaired;
  bool well_formed = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      repaired += unit;
      repaired += text[++i];
    } else if (high || low) {
      repaired += u'\xFFFD';
      well_formed = false;
    } else {
      repaired += unit;
    }
  }
  const std::string utf8 = trelvo::Utf16ToUtf8(text);
  FUZZ_CHECK(ReferenceValidUtf8(utf8), utf8);
  FUZZ_CHECK(trelvo::Utf8ToUtf16(utf8) == repaired, utf8);
  if (well_formed) {
    std::string expected;
    FUZZ_CHECK(Iconv("UTF-8", "UTF-16LE", Utf16Bytes(text), expected), utf8);
    FUZZ_CHECK(utf8 == expected, utf8 + " vs iconv " + expected);
  }
}

void CheckWindows1252(std::string_view text) {
  static const TWindows1252Reference reference;
  std::string expected;
  for (char c : text) expected += reference.Bytes[static_cast<unsigned char>(c)];
  const std::string utf8 = trelvo::Windows1252ToUtf8(text);
  FUZZ_CHECK(utf8 == expected, text);
  FUZZ_CHECK(ReferenceValidUtf8(utf8), text);
  if (IsAscii(text)) FUZZ_CHECK(utf8 == text, text);
}

// Each well-formed sequence as it is and each other byte as Windows-1252, from the reference
// table alone: at a byte of 0x80 or more, the shortest prefix of two to four bytes that the
// table calls well-formed is exactly one character.
std::string ReferenceUtf8OrWindows1252(std::string_view text) {
  static const TWindows1252Reference reference;
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t length = At(text, i) < 0x80 ? 1 : 0;
    for (size_t n = 2; length == 0 && n <= 4 && i + n <= text.size(); ++n) {
      if (ReferenceValidUtf8(text.substr(i, n))) length = n;
    }
    if (length == 0) {
      out += reference.Bytes[At(text, i)];
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

void CheckUtf8OrWindows1252(std::string_view text) {
  const std::string utf8 = trelvo::Utf8OrWindows1252ToUtf8(text);
  FUZZ_CHECK(utf8 == ReferenceUtf8OrWindows1252(text), text);
  FUZZ_CHECK(ReferenceValidUtf8(utf8), text);
  if (ReferenceValidUtf8(text)) FUZZ_CHECK(utf8 == text, text);
}

// The locale's character set is picked by the text's first byte, as opening a conversion costs
// more than all the rest.
void CheckLocaleText(std::string_view text) {
  static const char* const kCodesets[] = {
      "UTF-8",       "utf8",    "",       "ISO-8859-1", "ANSI_X3.4-1968", "NO-SUCH-CHARSET",
      "ISO-8859-15", "GB18030", "EUC-JP", "BIG5-HKSCS", "KOI8-R"};
  const std::string codeset = kCodesets[text.empty() ? 0 : At(text, 0) % std::size(kCodesets)];
  const std::string utf8 = trelvo::LocaleTextToUtf8(text, codeset);
  const std::string detail = codeset + ": " + utf8;
  FUZZ_CHECK(ReferenceValidUtf8(utf8), detail);
  if (IsAscii(text)) FUZZ_CHECK(utf8 == text, detail);

  const std::string as_1252 = trelvo::Windows1252ToUtf8(text);
  if (codeset == "UTF-8" || codeset == "utf8" || codeset.empty() || codeset == "ANSI_X3.4-1968") {
    // Valid UTF-8 stays as it is (in plain ASCII too: the C locale of a job run with no locale);
    // each byte that begins no valid sequence was written by an older, Windows-1252 caller.
    FUZZ_CHECK(utf8 == ReferenceUtf8OrWindows1252(text), detail);
    if (ReferenceValidUtf8(text)) FUZZ_CHECK(utf8 == text, detail);
  } else if (codeset == "ISO-8859-1") {
    FUZZ_CHECK(utf8 == Latin1ToUtf8(text), detail);
  } else if (codeset == "NO-SUCH-CHARSET") {
    // A character set that cannot be opened falls back to Windows-1252.
    FUZZ_CHECK(utf8 == (IsAscii(text) ? std::string(text) : as_1252), detail);
  }
}

void CheckTrim(std::string_view text) {
  const std::string trimmed = trelvo::Trim(text);
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  FUZZ_CHECK(trelvo::Trim(trimmed) == trimmed, trimmed);
  FUZZ_CHECK(trimmed.empty() || (!blank(trimmed.front()) && !blank(trimmed.back())), trimmed);
  // It is the text between the leading and the trailing blanks, and only blanks went.
  size_t lead = 0;
  while (lead < text.size() && blank(text[lead])) ++lead;
  FUZZ_CHECK(text.substr(lead, trimmed.size()) == trimmed, std::string(text) + " -> " + trimmed);
  for (size_t i = lead + trimmed.size(); i < text.size(); ++i) {
    FUZZ_CHECK(blank(text[i]), std::string(text) + " -> " + trimmed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckUtf8(bytes);
  CheckWindows1252(bytes);
  CheckUtf8OrWindows1252(bytes);
  CheckLocaleText(bytes);
  CheckTrim(bytes);

  std::u16string wide;
  for (size_t i = 0; i + 1 < size; i += 2) {
    wide += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  CheckUtf16(wide);
  return 0;
}
