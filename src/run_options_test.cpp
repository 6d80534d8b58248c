/*
 * Checks how command-line arguments become options and positional values. One parameterised test
 * runs a table of cases, comparing the return value first and then either the error text or the
 * parsed fields. A separate test covers help and version, where a single option is enough for
 * success.
 */
#include "run_options.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

// One row: the arguments and the expected result. When `ok` is false the last three fields are not
// compared, so failing rows leave them false or empty.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  bool ok;
  bool dry_run;
  std::optional<std::string> config;
  std::vector<std::string> positional;
};

class ParseRunOptionsTest : public testing::TestWithParam<OptionCase> {};

TEST_P(ParseRunOptionsTest, Table) {
  const OptionCase& c = GetParam();
  TRunOptions options;
  std::string error;
  // Asserted, because after a wrong verdict the checks below would compare fields that mean
  // nothing.
  ASSERT_EQ(ParseRunOptions(c.args, options, error), c.ok) << error;
  if (!c.ok) {
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_EQ(options.DryRun, c.dry_run);
  EXPECT_EQ(options.ConfigFile, c.config);
  EXPECT_EQ(options.Positional, c.positional);
}

// The rows pin where options end: at the first argument that is not a known option, or at `--`,
// which is itself dropped. So {"a", "--dry-run"} leaves DryRun false and keeps both values, while
// {"--", "--dry-run", "b"} yields {"--dry-run", "b"}.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRunOptionsTest,
    testing::Values(
        OptionCase{"no_arguments", {}, false, false, {}, {}},
        OptionCase{"six_values",
                   {"a", "b", "c", "d", "e", "1"},
                   true,
                   false,
                   {},
                   {"a", "b", "c", "d", "e", "1"}},
        OptionCase{"dashed_headline_stays",
                   {"--- Relatório ---", "b"},
                   true,
                   false,
                   {},
                   {"--- Relatório ---", "b"}},
        OptionCase{
            "unknown_option_is_a_value", {"--verbose", "b"}, true, false, {}, {"--verbose", "b"}},
        OptionCase{"options_then_values",
                   {"--dry-run", "--config", "/x.ini", "a", "1"},
                   true,
                   true,
                   "/x.ini",
                   {"a", "1"}},
        OptionCase{"option_after_value_is_a_value",
                   {"a", "--dry-run"},
                   true,
                   false,
                   {},
                   {"a", "--dry-run"}},
        OptionCase{"double_dash_ends_options",
                   {"--", "--dry-run", "b"},
                   true,
                   false,
                   {},
                   {"--dry-run", "b"}},
        OptionCase{"config_without_file", {"--config"}, false, false, {}, {}},
        OptionCase{"empty_values_keep_position",
                   {"a", "", "", "", "", "1"},
                   true,
                   false,
                   {},
                   {"a", "", "", "", "", "1"}},
        OptionCase{"flush_with_values", {"--flush", "a"}, false, false, {}, {}}),
    [](const testing::TestParamInfo<OptionCase>& p) { return p.param.name; });

TEST(ParseRunOptions, HelpAndVersion) {
  TRunOptions options;
  std::string error;
  ASSERT_TRUE(ParseRunOptions({"--help"}, options, error));
  EXPECT_TRUE(options.Help);
  ASSERT_TRUE(ParseRunOptions({"--version"}, options, error));
  EXPECT_TRUE(options.Version);
  EXPECT_NE(UsageText().find("Exit status:"), std::string::npos);
}

}  // namespace
}  // namespace trelvo
