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
        IniCase{.name = "plain",
                .text = "[gateway]\nbase_address = https://h\ntimeout=9\n",
                .values = {{"base_address", "https://h"}, {"timeout", "9"}},
                .error = ""},
        IniCase{.name = "colon_and_spaces",
                .text = "[gateway]\n\tk\t:  v 1  \nk2 = a = b\nk3 ==v\n",
                .values = {{"k", "v 1"}, {"k2", "a = b"}, {"k3", "=v"}},
                .error = ""},
        IniCase{.name = "empty_value_and_empty_key",
                .text = "[gateway]\nk =\n= x\n",
                .values = {{"k", ""}, {"", "x"}},
                .error = ""},
        IniCase{.name = "comments",
                .text = "; a\n# b\n[gateway] ; c\n   ; d\n\t# e\nk = v ; f\n",
                .values = {{"k", "v"}},
                .error = ""},
        IniCase{.name = "semicolon_without_space_stays",
                .text = "[gateway]\nk1=v;c\nk2=;c\nk3 = ;c\nk4 = v #c\n",
                .values = {{"k1", "v;c"}, {"k2", ";c"}, {"k3", ""}, {"k4", "v #c"}},
                .error = ""},
        IniCase{.name = "crlf_bom_and_no_final_newline",
                .text = "\xEF\xBB\xBF[gateway]\r\nk = v\r\nk2=w",
                .values = {{"k", "v"}, {"k2", "w"}},
                .error = ""},
        IniCase{.name = "bom_only_at_the_start",
                .text = "[gateway]\n\xEF\xBB\xBFk=v\n",
                .values = {{"\xEF\xBB\xBFk", "v"}},
                .error = ""},
        IniCase{.name = "other_bytes_are_not_space",
                .text = "[gateway]\nk = a\xC2\xA0\n",
                .values = {{"k", "a\xC2\xA0"}},
                .error = ""},
        IniCase{.name = "control_characters_are_not_space",
                .text = "[gateway]\n\x01k = v\x02\n",
                .values = {{"\x01k", "v\x02"}},
                .error = ""},
        IniCase{.name = "names_match_regardless_of_case",
                .text = "[Gateway]\nBase_Address = https://h\n[GATEWAY]\nTIMEOUT = 9\n",
                .values = {{"base_address", "https://h"}, {"timeout", "9"}},
                .error = ""},
        IniCase{.name = "utf16_le_with_bom",
                .text = Utf16(u"[Gateway]\r\nbase_address = https://h\r\n"
                              u"ca_file = Relatório ✅.pem\r\n",
                              false),
                .values = {{"base_address", "https://h"}, {"ca_file", "Relatório ✅.pem"}},
                .error = ""},
        IniCase{.name = "utf16_be_with_bom",
                .text = Utf16(u"[gateway]\nk = 🎉\n", true),
                .values = {{"k", "\xF0\x9F\x8E\x89"}},
                .error = ""},
        IniCase{.name = "indented_key_after_a_section",
                .text = "[gateway]\n  k = v\n",
                .values = {{"k", "v"}},
                .error = ""},
        IniCase{.name = "indented_line_after_an_empty_key",
                .text = "[gateway]\n= x\n  k = v\n",
                .values = {{"", "x"}, {"k", "v"}},
                .error = ""},
        IniCase{.name = "text_after_the_section_is_ignored",
                .text = "[gateway]x]\nk=v\n",
                .values = {{"k", "v"}},
                .error = ""},
        IniCase{.name = "longest_line",
                .text = "[gateway]\nk=" + kLong + "\n",
                .values = {{"k", kLong}},
                .error = ""},
        IniCase{.name = "longest_line_with_crlf",
                .text = "[gateway]\nk=" + kLong + "\r\n",
                .values = {{"k", kLong}},
                .error = ""},
        IniCase{.name = "longest_line_at_the_end",
                .text = "[gateway]\nk=" + kLong,
                .values = {{"k", kLong}},
                .error = ""},
        IniCase{.name = "only_comments", .text = "; nothing\n\n", .values = {}, .error = ""},
        IniCase{.name = "nothing", .text = "", .values = {}, .error = ""},
        IniCase{.name = "no_equals",
                .text = "[gateway]\nbase_address https://h\n",
                .values = {},
                .error = "line 2: expected \"key = value\""},
        IniCase{.name = "no_separator_at_all",
                .text = "[gateway]\nk\n",
                .values = {},
                .error = "line 2: expected \"[section]\" or \"key = value\""},
        IniCase{.name = "comment_before_equals",
                .text = "[gateway]\nk ;x = v\n",
                .values = {},
                .error = "line 2: expected \"[section]\" or \"key = value\""},
        IniCase{.name = "key_before_any_section",
                .text = "k=v\n",
                .values = {},
                .error = "line 1: key \"k\" is outside section [gateway]"},
        IniCase{.name = "other_section",
                .text = "[gateway]\nk=v\n[other]\nk=w\n",
                .values = {},
                .error = "line 4: key \"k\" is outside section [gateway]"},
        IniCase{.name = "section_name_is_not_trimmed",
                .text = "[ gateway ]\nk=v\n",
                .values = {},
                .error = "line 2: key \"k\" is outside section [gateway]"},
        IniCase{.name = "unclosed_section",
                .text = "[gateway\nk=v\n",
                .values = {},
                .error = "line 1: expected \"[section]\" or \"key = value\""},
        IniCase{.name = "comment_inside_section",
                .text = "[gate ;way]\nk=v\n",
                .values = {},
                .error = "line 1: expected \"[section]\" or \"key = value\""},
        IniCase{.name = "first_fault_is_named",
                .text = "[gateway]\nbad\n[other]\nk=v\n",
                .values = {},
                .error = "line 2: expected \"[section]\" or \"key = value\""},
        IniCase{.name = "key_given_twice_names_both_lines",
                .text = "[gateway]\ntimeout = 5\n; x\nTimeout = 9\n",
                .values = {},
                .error = "line 4: key \"Timeout\" is given twice (lines 2 and 4); keep one"},
        IniCase{.name = "key_given_twice_in_two_sections",
                .text = "[gateway]\nk = 1\n[GateWay]\nk = 2\n",
                .values = {},
                .error = "line 4: key \"k\" is given twice (lines 2 and 4); keep one"},
        IniCase{
            .name = "indented_line_would_continue_the_key",
            .text = "[gateway]\nbase_address = https://a\n  timeout = 9\n",
            .values = {},
            .error = "line 3: it is indented, so it would continue key \"base_address\" of line 2; "
                     "remove the indentation"},
        IniCase{
            .name = "long_comment_is_not_split_into_a_setting",
            .text = "[gateway]\n; " + std::string(198, 'x') +
                    " base_address = https://127.0.0.1:1\n",
            .values = {},
            .error =
                "line 2: longer than 198 bytes; shorten it (a path may be given relative to the "
                "settings file)"},
        IniCase{
            .name = "long_line_is_named_not_the_one_after",
            .text = "[gateway]\nk=" + kLong + "x\n",
            .values = {},
            .error =
                "line 2: longer than 198 bytes; shorten it (a path may be given relative to the "
                "settings file)"},
        IniCase{.name = "earlier_fault_before_a_long_line",
                .text = "[gateway]\nbad\nk=" + kLong + "xx\n",
                .values = {},
                .error = "line 2: expected \"[section]\" or \"key = value\""},
        IniCase{.name = "nul_byte",
                .text = std::string("[gateway]\nk=v\0w\n", 16),
                .values = {},
                .error = "it holds a NUL byte"},
        IniCase{.name = "utf16_nul",
                .text = Utf16(std::u16string(u"[gateway]\nk=v\0", 14), false),
                .values = {},
                .error = "it holds a NUL byte"},
        IniCase{
            .name = "utf16_odd_length",
            .text = Utf16(u"[gateway]", false) + "x",
            .values = {},
            .error = "it is UTF-16 with an odd number of bytes; save it again as UTF-8 or UTF-16"},
        IniCase{
            .name = "utf16_unpaired_surrogate",
            .text = Utf16(u"[gateway]\nk=\xD800\n", true),
            .values = {},
            .error = "it is UTF-16 with an unpaired surrogate; save it again as UTF-8 or UTF-16"}),
    [](const testing::TestParamInfo<IniCase>& p) { return p.param.name; });

}  // namespace
}  // namespace trelvo
