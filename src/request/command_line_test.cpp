/*
 * Checks both directions of command line handling, each against a table of cases. Splitting runs
 * as a parameterised suite, so each case is a test with its own name, and two more tests cover a
 * NUL and surrogate pairs, which are written directly in UTF-16. Quoting runs as a loop inside one
 * test and compares the finished line, not a line split again, because SplitCommandLine follows
 * other rules.
 */
#include "request/command_line.h"

#include <gtest/gtest.h>

#include "request/text.h"

namespace trelvo {
namespace {

// Lets the table hold UTF-8 text: the line is converted to UTF-16 for the splitter and each
// argument converted back, so a character damaged on the way shows up as a mismatch.
std::vector<std::string> Split(std::string_view utf8_line) {
  std::vector<std::string> out;
  for (const std::u16string& arg : SplitCommandLine(Utf8ToUtf16(utf8_line))) {
    out.push_back(Utf16ToUtf8(arg));
  }
  return out;
}

// `name` becomes part of the test's name, so it must be unique in the table and hold only letters,
// digits and underscores.
struct SplitCase {
  const char* name;
  std::string line;
  std::vector<std::string> expected;
};

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsAsCallersWriteIt) {
  EXPECT_EQ(Split(GetParam().line), GetParam().expected) << GetParam().line;
}

// The line with low codes is written as several literals because a hex escape takes in every hex
// digit that follows: "\x01b" would be one character, not code 1 and a "b". In the backslash case
// the backslash stays in the argument, and the quote after it still opens a stretch that carries
// the space, giving a\b c. Four quotes in a row are two pairs that touch, hence one empty argument
// and not two.
INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLineTest,
    testing::Values(
        SplitCase{.name = "empty", .line = "", .expected = {}},
        SplitCase{.name = "only_separators", .line = " \t\r\n\x01\x1f", .expected = {}},
        SplitCase{
            .name = "plain", .line = "Trelvo.exe a b c", .expected = {"Trelvo.exe", "a", "b", "c"}},
        SplitCase{.name = "every_low_code_separates",
                  .line = "p a\x01"
                          "b\x1f"
                          "c\td\ne",
                  .expected = {"p", "a", "b", "c", "d", "e"}},
        SplitCase{
            .name = "runs_of_separators", .line = "p   a \t\t b", .expected = {"p", "a", "b"}},
        SplitCase{.name = "quoted_spaces_belong",
                  .line = "p \"Backup diario\" x",
                  .expected = {"p", "Backup diario", "x"}},
        SplitCase{.name = "quoted_tab_belongs", .line = "p \"a\tb\"", .expected = {"p", "a\tb"}},
        SplitCase{.name = "touching_stretches_join",
                  .line = "p ab\"c d\"ef",
                  .expected = {"p", "abc def"}},
        SplitCase{.name = "two_quoted_touching", .line = "p \"a\"\"b\"", .expected = {"p", "ab"}},
        SplitCase{
            .name = "unterminated_quote_runs_to_end", .line = "p \"a b", .expected = {"p", "a b"}},
        SplitCase{.name = "quoted_program_path",
                  .line = "\"C:\\Program Files\\Trelvo.exe\" x",
                  .expected = {"C:\\Program Files\\Trelvo.exe", "x"}},
        SplitCase{
            .name = "backslash_is_ordinary", .line = "p a\\\"b c\"", .expected = {"p", "a\\b c"}},
        SplitCase{.name = "spaces_inside_quotes_kept_for_trim",
                  .line = "p \"  padded  \"",
                  .expected = {"p", "  padded  "}},
        // Mended: an empty pair of quotes is an empty argument in its own position.
        SplitCase{.name = "empty_quotes_keep_position",
                  .line = "p \"a\" \"b\" \"c\" \"d\" \"\" \"11999\"",
                  .expected = {"p", "a", "b", "c", "d", "", "11999"}},
        SplitCase{.name = "empty_quotes_at_end", .line = "p a \"\"", .expected = {"p", "a", ""}},
        SplitCase{.name = "two_empty_pairs_touching_are_one_empty",
                  .line = "p \"\"\"\" b",
                  .expected = {"p", "", "b"}},
        SplitCase{
            .name = "empty_pair_touching_text", .line = "p \"\"abc", .expected = {"p", "abc"}},
        SplitCase{.name = "accents_and_emoji",
                  .line = "p \"Relatório ção\" \"✅ ok 🎉\"",
                  .expected = {"p", "Relatório ção", "✅ ok 🎉"}}),
    [](const testing::TestParamInfo<SplitCase>& p) { return p.param.name; });

TEST(SplitCommandLine, StopsAtNul) {
  // The NUL is added as a single character, because a literal converted to a string would end at
  // it and the "b" would never reach the splitter.
  const std::u16string line = std::u16string(u"p a") + u'\0' + u"b";
  EXPECT_EQ(SplitCommandLine(line), (std::vector<std::u16string>{u"p", u"a"}));
}

TEST(SplitCommandLine, KeepsSurrogatePairs) {
  // The emoji takes two UTF-16 units, both far above 32, so neither may be taken for a separator
  // and both must be copied in order.
  const std::u16string line = u"p \"\U0001F389\"";
  // Asserted, since the next line reads element 1.
  ASSERT_EQ(SplitCommandLine(line).size(), 2u);
  EXPECT_EQ(SplitCommandLine(line)[1], u"\U0001F389");
}

}  // namespace
}  // namespace trelvo

namespace trelvo {
namespace {

// What a child reads back with the C runtime's rules is what it was given; the lines are the
// ones those rules need.
TEST(QuoteCommandLine, GivesEachArgumentAsItIs) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    const char* Line;
  } cases[] = {
      {.Name = "plain",
       .Args = {"backup.exe", "-v", "C:\\dados"},
       .Line = "backup.exe -v C:\\dados"},
      {.Name = "space", .Args = {"p", "a b"}, .Line = "p \"a b\""},
      {.Name = "empty_keeps_its_place", .Args = {"p", "", "x"}, .Line = "p \"\" x"},
      {.Name = "quote", .Args = {"p", "say \"hi\""}, .Line = "p \"say \\\"hi\\\"\""},
      {.Name = "lone_quote", .Args = {"p", "a\"b"}, .Line = "p \"a\\\"b\""},
      {.Name = "backslashes_before_a_quote_double",
       .Args = {"p", "a\\\"b"},
       .Line = "p \"a\\\\\\\"b\""},
      {.Name = "trailing_backslash_in_quotes_doubles",
       .Args = {"p", "C:\\Program Files\\"},
       .Line = "p \"C:\\Program Files\\\\\""},
      {.Name = "backslashes_elsewhere_stay", .Args = {"p", "\\\\srv\\x"}, .Line = "p \\\\srv\\x"},
      {.Name = "tab", .Args = {"p", "a\tb"}, .Line = "p \"a\tb\""},
      {.Name = "utf8", .Args = {"p", "relatório"}, .Line = "p relatório"},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> args;
    for (const std::string& arg : c.Args) args.push_back(Utf8ToUtf16(arg));
    // The name is printed on a mismatch because the cases share one test and could not be told
    // apart otherwise.
    EXPECT_EQ(Utf16ToUtf8(QuoteCommandLine(args)), c.Line) << c.Name;
  }
}

}  // namespace
}  // namespace trelvo
