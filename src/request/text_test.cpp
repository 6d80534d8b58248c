/*
 * Pins down the text helpers at their edges: each code around the limits, malformed UTF-8, broken
 * surrogates and mixed line ends. Inputs are often spelled as hex escapes, so that the exact bytes
 * do not depend on how an editor saves the file. Where one helper builds on another, as in the
 * UTF-16 round trip, a failure may come from either direction.
 */
#include "request/text.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(Trim, DropsEveryCodeUpTo32AtBothEnds) {
  // Starts at 1; NUL has its own check below.
  for (int code = 1; code <= 32; ++code) {
    const std::string c(1, static_cast<char>(code));
    EXPECT_EQ(Trim(c + c + "a b" + c), "a b") << "code " << code;
  }
  // The explicit length is needed: built from a plain literal, the string would end at the first
  // NUL and be empty.
  EXPECT_EQ(Trim(std::string("\0x\0", 3)), "x");
}

TEST(Trim, KeepsInnerCharactersAndNonAscii) {
  EXPECT_EQ(Trim("  a\t\nb  "), "a\t\nb");
  EXPECT_EQ(Trim(" \xC3\xA7 "), "\xC3\xA7");  // ç stays whole
  EXPECT_EQ(Trim("\x7F"), "\x7F");            // DEL is above 32
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim(""), "");
}

// The refused cases reach the decoder's different exits. 0xF3 in "Relat\xF3rio" is a valid lead of
// four bytes and fails because "r" continues nothing, while C0 fails as a lead, and the overlong
// E0 form only after it is decoded.
TEST(IsValidUtf8, AcceptsWellFormedAndRejectsTheRest) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {.text = "", .valid = true},
      {.text = "plain", .valid = true},
      {.text = "\xC3\xA7\xC3\xA3o", .valid = true},  // ção
      {.text = "\xE2\x9C\x85", .valid = true},       // ✅
      {.text = "\xF0\x9F\x8E\x89", .valid = true},   // 🎉
      {.text = "\xE7", .valid = false},              // ç in Windows-1252
      {.text = "Relat\xF3rio", .valid = false},      // ó in Windows-1252
      {.text = "\xC0\xAF", .valid = false},          // overlong '/'
      {.text = "\xE0\x80\xAF", .valid = false},      // overlong
      {.text = "\xED\xA0\x80", .valid = false},      // surrogate
      {.text = "\xF4\x90\x80\x80", .valid = false},  // past U+10FFFF
      {.text = "\xC3", .valid = false},              // truncated
      {.text = "\x80", .valid = false},              // stray continuation
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

// Here each byte is read alone, whether or not the text would pass as UTF-8. ASCII comes out
// unchanged because both encodings share those codes.
TEST(Windows1252ToUtf8, MapsAccentsAndTheHighRange) {
  EXPECT_EQ(Windows1252ToUtf8("Relat\xF3rio"), "Relatório");
  EXPECT_EQ(Windows1252ToUtf8("a\xE7\xE3o \xC9"), "ação É");
  EXPECT_EQ(Windows1252ToUtf8("\x80"), "€");
  EXPECT_EQ(Windows1252ToUtf8("\x93x\x94"), "“x”");
  EXPECT_EQ(Windows1252ToUtf8("\x81"), "\xC2\x81");  // undefined: its own C1 control
  EXPECT_EQ(Windows1252ToUtf8("ascii"), "ascii");
}

// Some expected characters are given as bytes because they are invisible or easy to confuse: C5 93
// is "œ", C2 A0 a no-break space and C2 90 a control character. In the second cut-short case the
// decoder must recover in time to keep the whole "✅" that follows.
TEST(Utf8OrWindows1252ToUtf8, KeepsEachValidSequenceAndReadsOnlyTheRestAsWindows1252) {
  struct Case {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {.bytes = "Importação", .expected = "Importação"},
      {.bytes = "Importa\xE7\xE3o", .expected = "Importação"},
      // One byte of an older caller beside UTF-8 text spoils nothing else.
      {.bytes = "Importação \xE9", .expected = "Importação é"},
      {.bytes = "\xC9 \xF0\x9F\x8E\x89 ok", .expected = "É 🎉 ok"},
      {.bytes = "\x80 5 €", .expected = "€ 5 €"},
      // A lead byte whose sequence is cut short: the lead alone, then what follows.
      {.bytes = "\xE2\x9C", .expected = "â\xC5\x93"},
      {.bytes = "\xE2\x9C\xE2\x9C\x85", .expected = "â\xC5\x93✅"},
      {.bytes = "\xC3", .expected = "Ã"},
      // Overlong forms and surrogates are not UTF-8: byte by byte.
      {.bytes = "\xC0\xAF", .expected = "À¯"},
      {.bytes = "\xED\xA0\x80", .expected = "í\xC2\xA0\xE2\x82\xAC"},
      {.bytes = "\xF4\x90\x80\x80", .expected = "ô\xC2\x90€€"},
      {.bytes = "", .expected = ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8OrWindows1252ToUtf8(c.bytes), c.expected) << c.bytes;
}

TEST(Utf16, RoundTripsAndReplacesBrokenSurrogates) {
  // Holds sequences of one to four bytes; only the last character needs a surrogate pair in
  // UTF-16.
  const std::string text = "Módulo ✅ 🎉";
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
  // EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToUtf16("\xFF"), u"\xFFFD");
}

TEST(MaskControlCharacters, MasksCodesBelow32AndDelOnly) {
  for (int code = 0; code < 0x80; ++code) {
    const char c = static_cast<char>(code);
    // Worked out here apart from IsControlCharacter, so that the test does not repeat the
    // function's own answer.
    const bool control = code < 0x20 || code == 0x7F;
    EXPECT_EQ(IsControlCharacter(c), control) << "code " << code;
    // Both sides are std::string because code 0 puts a NUL in the middle, where a C string would
    // end.
    EXPECT_EQ(MaskControlCharacters(std::string("a") + c + "b"),
              control ? std::string("a?b") : std::string("a") + c + "b")
        << "code " << code;
  }
}

// Each control byte gets its own "?", so CR LF turns into two and the length stays the same. Of a
// terminal escape only the ESC byte changes; the "[2J" left behind is plain text.
TEST(MaskControlCharacters, KeepsUtf8AndMasksEachControlInALongerText) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {.name = "accents and emoji stay whole",
       .text = "Importa\xC3\xA7\xC3\xA3o \xF0\x9F\x8E\x89",
       .shown = "Importa\xC3\xA7\xC3\xA3o \xF0\x9F\x8E\x89"},
      {.name = "a line break and a terminal escape",
       .text = "one\r\ntwo\x1B[2J",
       .shown = "one??two?[2J"},
      {.name = "a NUL inside", .text = std::string("a\0b", 3), .shown = "a?b"},
      {.name = "empty", .text = "", .shown = ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskControlCharacters(c.text), c.shown) << c.name;
}

TEST(LowerAsciiName, OnlyAsciiLettersChange) {
  EXPECT_EQ(LowerAsciiName("Base_Address-9"), "base_address-9");
  // Both accented letters keep their bytes, the capital É too; only the T between them changes.
  EXPECT_EQ(LowerAsciiName("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
}

// In "\n\n" the second LF follows an LF, not a CR, so it gets a CR of its own. A lone CR is not a
// line end here and gains no LF.
TEST(WindowsLineEnds, EveryLineEndsInCrLf) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Expected;
  };
  for (const TCase& c : {
           TCase{.Name = "lines", .Text = "a\nb\n", .Expected = "a\r\nb\r\n"},
           TCase{.Name = "already crlf", .Text = "a\r\nb\r\n", .Expected = "a\r\nb\r\n"},
           TCase{.Name = "mixed", .Text = "a\r\nb\nc", .Expected = "a\r\nb\r\nc"},
           TCase{.Name = "leading and empty lines", .Text = "\n\n", .Expected = "\r\n\r\n"},
           TCase{.Name = "a lone cr stays", .Text = "a\rb\n", .Expected = "a\rb\r\n"},
           TCase{.Name = "no line end", .Text = "a", .Expected = "a"},
       }) {
    EXPECT_EQ(WindowsLineEnds(c.Text), c.Expected) << c.Name;
  }
}

}  // namespace
}  // namespace trelvo
