#include "request/locale_text.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(LocaleTextToUtf8, ReadsTheLocalesCodesetAndBytesThatAreNotUtf8AsWindows1252) {
  struct Case {
    const char* codeset;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"UTF-8", "Relatório ✅", "Relatório ✅"},
      {"utf8", "🎉", "🎉"},
      // Not valid UTF-8 in a UTF-8 locale: read as Windows-1252.
      {"UTF-8", "Relat\xF3rio a\xE7\xE3o", "Relatório ação"},
      {"UTF-8", "\x80 5", "€ 5"},
      {"ISO-8859-1", "Relat\xF3rio", "Relatório"},
      {"ISO-8859-15", "\xA4", "€"},
      {"ANSI_X3.4-1968", "plain", "plain"},
      // The C/POSIX locale (cron, env -i, an unknown locale name): valid UTF-8 stays UTF-8,
      // only invalid bytes are read as Windows-1252.
      {"ANSI_X3.4-1968", "Importação ✅", "Importação ✅"},
      {"ANSI_X3.4-1968", "Importa\xE7\xE3o", "Importação"},
      // Valid and invalid bytes in one value: each valid sequence as UTF-8, only the rest as
      // Windows-1252 (not the whole value, which would turn "ção" into "Ã§Ã£o").
      {"ANSI_X3.4-1968", "Importação \xE9", "Importação é"},
      {"ANSI_X3.4-1968", "Relat\xF3rio ✅", "Relatório ✅"},
      {"ANSI_X3.4-1968", "OK \x96 ação \x93x\x94", "OK – ação “x”"},
      {"US-ASCII", "\xE9🎉", "é🎉"},
      {"", "Importação \xE9", "Importação é"},
      {"UTF-8", "Importação \xE9", "Importação é"},
      {"UTF-8", "\xC3\xA7\xE7", "çç"},
      {"US-ASCII", "🎉", "🎉"},
      // A real Latin-1 locale stays Latin-1, even where the bytes would also be valid UTF-8.
      {"ISO-8859-1", "\xC3\xA7", "Ã§"},
      {"", "Relat\xF3rio", "Relatório"},
      // An unknown character set falls back to Windows-1252 rather than losing the value.
      {"NO-SUCH-CHARSET", "Relat\xF3rio", "Relatório"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocaleTextToUtf8(c.bytes, c.codeset), c.expected) << c.codeset << " " << c.bytes;
  }
}

}  // namespace
}  // namespace trelvo
