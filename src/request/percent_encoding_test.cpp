#include "request/percent_encoding.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(PercentEncode, KeepsUnreservedCharactersAndEscapesEveryOtherByte) {
  struct Case {
    std::string value;
    const char* encoded;
  } cases[] = {
      {.value = "AZaz09-._~", .encoded = "AZaz09-._~"},
      {.value = "a b", .encoded = "a%20b"},
      {.value = "&=#+%?/", .encoded = "%26%3D%23%2B%25%3F%2F"},
      {.value = "*bold* _it_", .encoded = "%2Abold%2A%20_it_"},
      {.value = "~strike~", .encoded = "~strike~"},
      {.value = "ação", .encoded = "a%C3%A7%C3%A3o"},
      {.value = "Relatório É", .encoded = "Relat%C3%B3rio%20%C3%89"},
      {.value = "✅ 🎉", .encoded = "%E2%9C%85%20%F0%9F%8E%89"},
      {.value = "\n\t", .encoded = "%0A%09"},
      {.value = std::string("a\0b", 3), .encoded = "a%00b"},
      {.value = "", .encoded = ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentEncode(c.value), c.encoded) << c.value;
}

TEST(PercentDecode, ReversesEncodingAndLeavesPlusAlone) {
  // "%zz" and "100%" come back unchanged because encoding turns their '%' into "%25" first.
  for (const std::string value : {"&=#+%?/ *_~", "ação 🎉", "%zz", "100%"}) {
    EXPECT_EQ(PercentDecode(PercentEncode(value)), value);
  }
  // Called without the flag, so this also fixes the default: '+' stays '+'.
  EXPECT_EQ(PercentDecode("a+b%2b%2B"), "a+b++");
  EXPECT_EQ(PercentDecode("%"), "%");
  EXPECT_EQ(PercentDecode("%4"), "%4");
  EXPECT_EQ(PercentDecode("%0a%0A"), "\n\n");
}

TEST(PercentDecode, PlusIsASpaceOnlyInAFormsQuery) {
  // An escaped plus stays a plus in both modes; only a bare one becomes a space.
  EXPECT_EQ(PercentDecode("a+b%2B", true), "a b+");
  EXPECT_EQ(PercentDecode("a+b%2B", false), "a+b+");
}

TEST(StrictPercentDecode, RefusesEveryPercentWithoutTwoHexDigits) {
  struct Case {
    const char* Text;
    std::optional<std::string> Decoded;
  } cases[] = {
      {.Text = "a+b%2b%2B", .Decoded = "a+b++"},
      {.Text = "%0a%0A%7e", .Decoded = "\n\n~"},
      {.Text = "", .Decoded = ""},
      {.Text = "%", .Decoded = std::nullopt},
      {.Text = "%4", .Decoded = std::nullopt},
      {.Text = "ab%4", .Decoded = std::nullopt},
      {.Text = "%zz", .Decoded = std::nullopt},
      {.Text = "%g0", .Decoded = std::nullopt},
      {.Text = "ok%41%", .Decoded = std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(StrictPercentDecode(c.Text), c.Decoded) << c.Text;
}

TEST(HexDigitValue, EitherCaseAndNothingElse) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  // Mostly the characters that border the accepted ranges, such as '/' and ':' around the digits,
  // where an off-by-one comparison would show.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0'}) EXPECT_EQ(HexDigitValue(c), -1) << c;
  EXPECT_EQ(EscapedByteAt("x%41", 1), 0x41);
  EXPECT_EQ(EscapedByteAt("x%41", 0), -1);
  EXPECT_EQ(EscapedByteAt("x%4", 1), -1) << "an escape cut off at the end";
}

}  // namespace
}  // namespace trelvo
