// The settings file's INI dialect. The same table runs against inih on Linux and against the
// Windows build's own reader, so one file means the same on both systems.
#include <gtest/gtest.h>

#include "request/gateway_settings.h"

namespace trelvo {
namespace {

using TValues = std::vector<std::pair<std::string, std::string>>;

// One row of the table. The error field decides which half of the test runs: when it is empty only
// values is compared, otherwise only the message is, so rows for faulty text leave values as {}.
struct IniCase {
  // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
  // only letters, digits and underscores.
  const char* name;
  std::string text;
  // Pairs in file order with duplicates kept: a continued key appears once more for each
  // continuation line, and the comparison is sensitive to that order.
  TValues values;     // when the text is well-formed
  std::string error;  // empty: well-formed
};

class ParseSettingsIniTable : public testing::TestWithParam<IniCase> {};

// Each row is parsed from scratch into an empty list. A row for faulty text checks that the call
// fails and that the message matches to the letter, line number included. It doesn't look at
// values, because keys read before the fault may already have been appended.
TEST_P(ParseSettingsIniTable, ReadsKeysOrNamesTheFaultyLine) {
  TValues values;
  std::string error;
  const bool ok = ParseSettingsIni(GetParam().text, values, error);
  if (GetParam().error.empty()) {
    // Stops the row here on failure and prints the parser's message, which tells more than a
    // mismatch of the two lists would.
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(values, GetParam().values);
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, GetParam().error);
  }
}

// The arithmetic is 2 bytes for "k=", 196 for the value and 1 for the newline, which makes 199,
// the limit for one line. The rows on long lines add bytes to this value to step just over the
// limit, so changing its length changes what they test.
const std::string kLong(196, 'x');  // "k=" and these: the longest line that is read whole

INSTANTIATE_TEST_SUITE_P(
    Dialect, ParseSettingsIniTable,
    testing::Values(
        IniCase{"plain",
                "[gateway]\nbase_address = https://h\ntimeout=9\n",
                {{"base_address", "https://h"}, {"timeout", "9"}},
                ""},
        IniCase{"colon_and_spaces",
                "[gateway]\n\tk\t:  v 1  \nk2 = a = b\nk3 ==v\n",
                {{"k", "v 1"}, {"k2", "a = b"}, {"k3", "=v"}},
                ""},
        IniCase{"empty_value_and_empty_key",
                "[gateway]\nk =\n= x\n:y\n",
                {{"k", ""}, {"", "x"}, {"", "y"}},
                ""},
        IniCase{
            "comments", "; a\n# b\n[gateway] ; c\n   ; d\n\t# e\nk = v ; f\n", {{"k", "v"}}, ""},
        IniCase{"semicolon_without_space_stays",
                "[gateway]\nk1=v;c\nk2=;c\nk3 = ;c\nk4 = v #c\n",
                {{"k1", "v;c"}, {"k2", ";c"}, {"k3", ""}, {"k4", "v #c"}},
                ""},
        IniCase{"crlf_bom_and_no_final_newline",
                "\xEF\xBB\xBF[gateway]\r\nk = v\r\nk2=w",
                {{"k", "v"}, {"k2", "w"}},
                ""},
        IniCase{
            "bom_only_at_the_start", "[gateway]\n\xEF\xBB\xBFk=v\n", {{"\xEF\xBB\xBFk", "v"}}, ""},
        IniCase{
            "other_bytes_are_not_space", "[gateway]\nk = a\xC2\xA0\n", {{"k", "a\xC2\xA0"}}, ""},
        IniCase{"control_characters_are_not_space",
                "[gateway]\n\x01k = v\x02\n",
                {{"\x01k", "v\x02"}},
                ""},
        IniCase{"indented_line_continues_the_key",
                "[gateway]\nk = a\n  b ; c\n\n  [other]\n  ; d\nk2 = e\n",
                {{"k", "a"}, {"k", "b ; c"}, {"k", "[other]"}, {"k2", "e"}},
                ""},
        IniCase{"indented_key_after_a_section", "[gateway]\n  k = v\n", {{"k", "v"}}, ""},
        IniCase{"continued_name_is_cut_at_49",
                "[gateway]\n" + std::string(60, 'n') + "=v\n cont\n",
                {{std::string(60, 'n'), "v"}, {std::string(49, 'n'), "cont"}},
                ""},
        IniCase{"text_after_the_section_is_ignored", "[gateway]x]\nk=v\n", {{"k", "v"}}, ""},
        IniCase{"longest_line", "[gateway]\nk=" + kLong + "\n", {{"k", kLong}}, ""},
        IniCase{
            "longest_line_with_cr", "[gateway]\nk=" + kLong + "x\r\n", {{"k", kLong + "x"}}, ""},
        IniCase{"longer_line_goes_on_as_the_next",
                "[gateway]\nk=" + kLong + "xx=y\n",
                {{"k", kLong + "x"}, {"x", "y"}},
                ""},
        IniCase{"only_comments", "; nothing\n\n", {}, ""}, IniCase{"nothing", "", {}, ""},
        IniCase{"no_equals",
                "[gateway]\nbase_address https://h\n",
                {},
                "line 2: expected \"key = value\""},
        IniCase{"no_separator_at_all",
                "[gateway]\nk\n",
                {},
                "line 2: expected \"[section]\" or \"key = value\""},
        IniCase{"comment_before_equals",
                "[gateway]\nk ;x = v\n",
                {},
                "line 2: expected \"[section]\" or \"key = value\""},
        IniCase{"key_before_any_section",
                "k=v\n",
                {},
                "line 1: key \"k\" is outside section [gateway]"},
        IniCase{"other_section",
                "[gateway]\nk=v\n[Gateway]\nk=w\n",
                {},
                "line 4: key \"k\" is outside section [gateway]"},
        IniCase{"section_name_is_not_trimmed",
                "[ gateway ]\nk=v\n",
                {},
                "line 2: key \"k\" is outside section [gateway]"},
        IniCase{"unclosed_section",
                "[gateway\nk=v\n",
                {},
                "line 1: expected \"[section]\" or \"key = value\""},
        IniCase{"comment_inside_section",
                "[gate ;way]\nk=v\n",
                {},
                "line 1: expected \"[section]\" or \"key = value\""},
        IniCase{"first_fault_is_named",
                "[gateway]\nbad\n[other]\nk=v\n",
                {},
                "line 2: expected \"[section]\" or \"key = value\""},
        IniCase{"rest_of_a_long_line_is_faulty",
                "[gateway]\nk=" + kLong + "xxy\n",
                {},
                "line 3: expected \"[section]\" or \"key = value\""},
        IniCase{"nul_byte", std::string("[gateway]\nk=v\0w\n", 16), {}, "it holds a NUL byte"}),
    [](const testing::TestParamInfo<IniCase>& p) { return p.param.name; });

}  // namespace
}  // namespace trelvo
