// The settings file's INI dialect. The same reader and table run on Linux and, cross-built, on
// Windows, so one file means the same on both systems.
#include <gtest/gtest.h>

#include "settings/settings.h"

namespace trelvo {
namespace {

using TValues = std::vector<std::pair<std::string, std::string>>;

struct IniCase {
  const char* name;
  std::string text;
  TValues values;     // when the text is well-formed
  std::string error;  // empty: well-formed
};

class ParseSettingsIniTable : public testing::TestWithParam<IniCase> {};

TEST_P(ParseSettingsIniTable, ReadsKeysOrNamesTheFaultyLine) {
  TValues values;
  std::string error;
  const bool ok = ParseSettingsIni(GetParam().text, values, error);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(values, GetParam().values);
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, GetParam().error);
  }
}

const std::string kLong(196, 'x');  // "k=" and these: the longest line that is read whole

// UTF-16 with a byte order mark, as Notepad's "Unicode" and PowerShell 5.1's ">" save a file.
std::string Utf16(std::u16string_view text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    const char high = static_cast<char>(c >> 8);
    const char low = static_cast<char>(c & 0xFF);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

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
        IniCase{"empty_value_and_empty_key", "[gateway]\nk =\n= x\n", {{"k", ""}, {"", "x"}}, ""},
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
        IniCase{"names_match_regardless_of_case",
                "[Gateway]\nBase_Address = https://h\n[GATEWAY]\nTIMEOUT = 9\n",
                {{"base_address", "https://h"}, {"timeout", "9"}},
                ""},
        IniCase{"utf16_le_with_bom",
                Utf16(u"[Gateway]\r\nbase_address = https://h\r\n"
                      u"ca_file = Relatório ✅.pem\r\n",
                      false),
                {{"base_address", "https://h"}, {"ca_file", "Relatório ✅.pem"}},
                ""},
        IniCase{"utf16_be_with_bom",
                Utf16(u"[gateway]\nk = 🎉\n", true),
                {{"k", "\xF0\x9F\x8E\x89"}},
                ""},
        IniCase{"indented_key_after_a_section", "[gateway]\n  k = v\n", {{"k", "v"}}, ""},
        IniCase{"indented_line_after_an_empty_key",
                "[gateway]\n= x\n  k = v\n",
                {{"", "x"}, {"k", "v"}},
                ""},
        IniCase{"text_after_the_section_is_ignored", "[gateway]x]\nk=v\n", {{"k", "v"}}, ""},
        IniCase{"longest_line", "[gateway]\nk=" + kLong + "\n", {{"k", kLong}}, ""},
        IniCase{"longest_line_with_crlf", "[gateway]\nk=" + kLong + "\r\n", {{"k", kLong}}, ""},
        IniCase{"longest_line_at_the_end", "[gateway]\nk=" + kLong, {{"k", kLong}}, ""},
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
                "[gateway]\nk=v\n[other]\nk=w\n",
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
        IniCase{"key_given_twice_names_both_lines",
                "[gateway]\ntimeout = 5\n; x\nTimeout = 9\n",
                {},
                "line 4: key \"Timeout\" is given twice (lines 2 and 4); keep one"},
        IniCase{"key_given_twice_in_two_sections",
                "[gateway]\nk = 1\n[GateWay]\nk = 2\n",
                {},
                "line 4: key \"k\" is given twice (lines 2 and 4); keep one"},
        IniCase{"indented_line_would_continue_the_key",
                "[gateway]\nbase_address = https://a\n  timeout = 9\n",
                {},
                "line 3: it is indented, so it would continue key \"base_address\" of line 2; "
                "remove the indentation"},
        IniCase{"long_comment_is_not_split_into_a_setting",
                "[gateway]\n; " + std::string(198, 'x') + " base_address = https://127.0.0.1:1\n",
                {},
                "line 2: longer than 198 bytes; shorten it (a path may be given relative to the "
                "settings file)"},
        IniCase{"long_line_is_named_not_the_one_after",
                "[gateway]\nk=" + kLong + "x\n",
                {},
                "line 2: longer than 198 bytes; shorten it (a path may be given relative to the "
                "settings file)"},
        IniCase{"earlier_fault_before_a_long_line",
                "[gateway]\nbad\nk=" + kLong + "xx\n",
                {},
                "line 2: expected \"[section]\" or \"key = value\""},
        IniCase{"nul_byte", std::string("[gateway]\nk=v\0w\n", 16), {}, "it holds a NUL byte"},
        IniCase{"utf16_nul",
                Utf16(std::u16string(u"[gateway]\nk=v\0", 14), false),
                {},
                "it holds a NUL byte"},
        IniCase{"utf16_odd_length",
                Utf16(u"[gateway]", false) + "x",
                {},
                "it is UTF-16 with an odd number of bytes; save it again as UTF-8 or UTF-16"},
        IniCase{"utf16_unpaired_surrogate",
                Utf16(u"[gateway]\nk=\xD800\n", true),
                {},
                "it is UTF-16 with an unpaired surrogate; save it again as UTF-8 or UTF-16"}),
    [](const testing::TestParamInfo<IniCase>& p) { return p.param.name; });

}  // namespace
}  // namespace trelvo
