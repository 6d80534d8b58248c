/*
 * Runs SettingsTextToUtf8 over a table of byte strings covering its four ways of reading a file
 * and several inputs it refuses. One expected string per row serves as the text on success or the
 * error on failure, and the code page name is checked alongside. A second test pins the code page
 * itself where the build is not for Windows.
 */
#include "settings/settings_text.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(SettingsTextToUtf8, ReadsUtf8Utf16AndTheAnsiCodePageOrSaysWhyNot) {
  // Rows with NUL bytes pass a length, since a bare literal would end at the first NUL. "Sa\xED"
  // is split before "da" because a hex escape takes in every hex digit that follows. In utf16_be,
  // D83D DE80 is the pair for U+1F680, hence F0 9F 9A 80.
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::string text;  // or the error
  } cases[] = {
      {.name = "utf8_as_it_is",
       .bytes = "[gateway]\nk=Relat\xC3\xB3rio\n",
       .ok = true,
       .text = "[gateway]\nk=Relat\xC3\xB3rio\n"},
      {.name = "utf8_bom_dropped",
       .bytes = "\xEF\xBB\xBF[gateway]",
       .ok = true,
       .text = "[gateway]"},
      // Not UTF-8 and no byte order mark: the ANSI code page (Windows-1252 here, GetACP's on
      // Windows), as older Notepad saves a file.
      {.name = "ansi_read_in_the_code_page",
       .bytes = "outbox = Sa\xED"
                "da\n",
       .ok = true,
       .text = "outbox = Sa\xC3\xAD"
               "da\n"},
      {.name = "ansi_whole_file",
       .bytes = "a = \xC3\xA7\nb = \xE7\n",
       .ok = true,
       .text = "a = \xC3\x83\xC2\xA7\nb = \xC3\xA7\n"},
      // A UTF-8 byte order mark says UTF-8: the bytes after it stay as they are.
      {.name = "utf8_bom_keeps_other_bytes",
       .bytes = "\xEF\xBB\xBFk=\xF3\n",
       .ok = true,
       .text = "k=\xF3\n"},
      {.name = "utf16_le",
       .bytes = std::string("\xFF\xFEk\0=\0\xE7\0\x05\x27", 10),
       .ok = true,
       .text = "k=\xC3\xA7\xE2\x9C\x85"},
      {.name = "utf16_be",
       .bytes = std::string("\xFE\xFF\0k\xD8\x3D\xDE\x80", 8),
       .ok = true,
       .text = "k\xF0\x9F\x9A\x80"},
      {.name = "utf16_bom_only", .bytes = "\xFF\xFE", .ok = true, .text = ""},
      {.name = "utf16_odd",
       .bytes = std::string("\xFF\xFEk\0x", 5),
       .ok = false,
       .text = "it is UTF-16 with an odd number of bytes; save it again as UTF-8 or UTF-16"},
      {.name = "utf16_lone_low_surrogate",
       .bytes = std::string("\xFF\xFE\x00\xDC", 4),
       .ok = false,
       .text = "it is UTF-16 with an unpaired surrogate; save it again as UTF-8 or UTF-16"},
      {.name = "nul", .bytes = std::string("k=\0", 3), .ok = false, .text = "it holds a NUL byte"},
  };
  for (const Case& c : cases) {
    std::string text;
    std::string error;
    // Starts non-empty so that rows read without the code page, refused ones included, prove the
    // function empties it.
    std::string read_as = "stale";
    EXPECT_EQ(SettingsTextToUtf8(c.bytes, text, error, &read_as), c.ok) << c.name;
    EXPECT_EQ(c.ok ? text : error, c.text) << c.name;
    // The name's prefix decides whether a code page is expected, so a new ANSI row must begin with
    // "ansi_".
    const bool ansi = std::string(c.name).rfind("ansi_", 0) == 0;
    EXPECT_EQ(read_as, ansi ? AnsiCodePageName() : "") << c.name;
  }
}

TEST(SettingsTextToUtf8, AnsiCodePageIsWindows1252OffWindows) {
#ifndef _WIN32
  EXPECT_EQ(AnsiCodePageName(), "Windows-1252");
  // 0x80 tells Windows-1252 from Latin-1, where it is a control character and not the euro sign.
  EXPECT_EQ(AnsiToUtf8("Sa\xED"
                       "da \x80"),
            "Saída €");
#endif
}

}  // namespace
}  // namespace trelvo
