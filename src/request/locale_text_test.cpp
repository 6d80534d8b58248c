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
      {.codeset = "UTF-8", .bytes = "Relatório ✅", .expected = "Relatório ✅"},
      {.codeset = "utf8", .bytes = "🎉", .expected = "🎉"},
      // Not valid UTF-8 in a UTF-8 locale: read as Windows-1252.
      {.codeset = "UTF-8", .bytes = "Relat\xF3rio a\xE7\xE3o", .expected = "Relatório ação"},
      {.codeset = "UTF-8", .bytes = "\x80 5", .expected = "€ 5"},
      {.codeset = "ISO-8859-1", .bytes = "Relat\xF3rio", .expected = "Relatório"},
      {.codeset = "ISO-8859-15", .bytes = "\xA4", .expected = "€"},
      {.codeset = "ANSI_X3.4-1968", .bytes = "plain", .expected = "plain"},
      // The C/POSIX locale (cron, env -i, an unknown locale name): valid UTF-8 stays UTF-8,
      // only invalid bytes are read as Windows-1252.
      {.codeset = "ANSI_X3.4-1968", .bytes = "Importação ✅", .expected = "Importação ✅"},
      {.codeset = "ANSI_X3.4-1968", .bytes = "Importa\xE7\xE3o", .expected = "Importação"},
      // Valid and invalid bytes in one value: each valid sequence as UTF-8, only the rest as
      // Windows-1252 (not the whole value, which would turn "ção" into "Ã§Ã£o").
      {.codeset = "ANSI_X3.4-1968", .bytes = "Importação \xE9", .expected = "Importação é"},
      {.codeset = "ANSI_X3.4-1968", .bytes = "Relat\xF3rio ✅", .expected = "Relatório ✅"},
      {.codeset = "ANSI_X3.4-1968", .bytes = "OK \x96 ação \x93x\x94", .expected = "OK – ação “x”"},
      {.codeset = "US-ASCII", .bytes = "\xE9🎉", .expected = "é🎉"},
      {.codeset = "", .bytes = "Importação \xE9", .expected = "Importação é"},
      {.codeset = "UTF-8", .bytes = "Importação \xE9", .expected = "Importação é"},
      {.codeset = "UTF-8", .bytes = "\xC3\xA7\xE7", .expected = "çç"},
      {.codeset = "US-ASCII", .bytes = "🎉", .expected = "🎉"},
      // A real Latin-1 locale stays Latin-1, even where the bytes would also be valid UTF-8.
      {.codeset = "ISO-8859-1", .bytes = "\xC3\xA7", .expected = "Ã§"},
      {.codeset = "", .bytes = "Relat\xF3rio", .expected = "Relatório"},
      // An unknown character set falls back to Windows-1252 rather than losing the value.
      {.codeset = "NO-SUCH-CHARSET", .bytes = "Relat\xF3rio", .expected = "Relatório"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocaleTextToUtf8(c.bytes, c.codeset), c.expected) << c.codeset << " " << c.bytes;
  }
}

}  // namespace
}  // namespace trelvo
