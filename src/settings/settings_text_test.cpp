#include "settings/settings_text.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(SettingsTextToUtf8, ReadsUtf8Utf16AndTheAnsiCodePageOrSaysWhyNot) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::string text;  // or the error
  } cases[] = {
      {"utf8_as_it_is", "[gateway]\nk=Relat\xC3\xB3rio\n", true, "[gateway]\nk=Relat\xC3\xB3rio\n"},
      {"utf8_bom_dropped", "\xEF\xBB\xBF[gateway]", true, "[gateway]"},
      // Not UTF-8 and no byte order mark: the ANSI code page (Windows-1252 here, GetACP's on
      // Windows), as older Notepad saves a file.
      {"ansi_read_in_the_code_page",
       "outbox = Sa\xED"
       "da\n",
       true,
       "outbox = Sa\xC3\xAD"
       "da\n"},
      {"ansi_whole_file", "a = \xC3\xA7\nb = \xE7\n", true, "a = \xC3\x83\xC2\xA7\nb = \xC3\xA7\n"},
      // A UTF-8 byte order mark says UTF-8: the bytes after it stay as they are.
      {"utf8_bom_keeps_other_bytes", "\xEF\xBB\xBFk=\xF3\n", true, "k=\xF3\n"},
      {"utf16_le", std::string("\xFF\xFEk\0=\0\xE7\0\x05\x27", 10), true, "k=\xC3\xA7\xE2\x9C\x85"},
      {"utf16_be", std::string("\xFE\xFF\0k\xD8\x3D\xDE\x80", 8), true, "k\xF0\x9F\x9A\x80"},
      {"utf16_bom_only", "\xFF\xFE", true, ""},
      {"utf16_odd", std::string("\xFF\xFEk\0x", 5), false,
       "it is UTF-16 with an odd number of bytes; save it again as UTF-8 or UTF-16"},
      {"utf16_lone_low_surrogate", std::string("\xFF\xFE\x00\xDC", 4), false,
       "it is UTF-16 with an unpaired surrogate; save it again as UTF-8 or UTF-16"},
      {"nul", std::string("k=\0", 3), false, "it holds a NUL byte"},
  };
  for (const Case& c : cases) {
    std::string text;
    std::string error;
    std::string read_as = "stale";
    EXPECT_EQ(SettingsTextToUtf8(c.bytes, text, error, &read_as), c.ok) << c.name;
    EXPECT_EQ(c.ok ? text : error, c.text) << c.name;
    const bool ansi = std::string(c.name).rfind("ansi_", 0) == 0;
    EXPECT_EQ(read_as, ansi ? AnsiCodePageName() : "") << c.name;
  }
}

TEST(SettingsTextToUtf8, AnsiCodePageIsWindows1252OffWindows) {
#ifndef _WIN32
  EXPECT_EQ(AnsiCodePageName(), "Windows-1252");
  EXPECT_EQ(AnsiToUtf8("Sa\xED"
                       "da \x80"),
            "Saída €");
#endif
}

}  // namespace
}  // namespace trelvo
