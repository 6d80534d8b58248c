#include "run/run_options.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  bool ok;
  bool dry_run;
  std::optional<std::string> config;
  std::vector<std::string> positional;
};

class ParseRunOptionsTest : public testing::TestWithParam<OptionCase> {};

TEST_P(ParseRunOptionsTest, TakesTheSixValuesAndTheOptionsOrRefuses) {
  const OptionCase& c = GetParam();
  TRunOptions options;
  std::string error;
  ASSERT_EQ(ParseRunOptions(c.args, options, error), c.ok) << error;
  if (!c.ok) {
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_EQ(options.Has(TOption::DryRun), c.dry_run);
  EXPECT_EQ(options.ConfigFile, c.config);
  EXPECT_EQ(options.Positional, c.positional);
}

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
        // An option-shaped headline stays a headline when a notification's values follow it
        // (here with an empty phone, as a batch file's unset variable gives it).
        OptionCase{"unknown_option_before_five_values_is_a_value",
                   {"--verbose", "b", "c", "d", "e", ""},
                   true,
                   false,
                   {},
                   {"--verbose", "b", "c", "d", "e", ""}},
        // Five values, the phone left out: a headline that only starts with dashes stays one.
        OptionCase{"dashed_headline_of_five_values",
                   {"--Backup--", "b", "c", "d", "e"},
                   true,
                   false,
                   {},
                   {"--Backup--", "b", "c", "d", "e"}},
        OptionCase{"unknown_option_before_six_values_is_a_value",
                   {"--dry-run", "-c", "b", "c", "d", "e", ""},
                   true,
                   true,
                   {},
                   {"-c", "b", "c", "d", "e", ""}},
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
        OptionCase{"flush_with_values", {"--flush", "a"}, false, false, {}, {}},
        // Six values that bring a phone number are never lost to option parsing.
        OptionCase{"double_dash_as_first_headline",
                   {"--", "H2", "M", "T", "S", "11987654321"},
                   true,
                   false,
                   {},
                   {"--", "H2", "M", "T", "S", "11987654321"}},
        OptionCase{"config_as_first_headline",
                   {"--config", "H2", "M", "T", "S", "11987654321"},
                   true,
                   false,
                   {},
                   {"--config", "H2", "M", "T", "S", "11987654321"}},
        OptionCase{"dry_run_as_first_headline",
                   {"--dry-run", "H2", "M", "T", "S", "(11) 98765-4321", "extra"},
                   true,
                   false,
                   {},
                   {"--dry-run", "H2", "M", "T", "S", "(11) 98765-4321", "extra"}},
        OptionCase{"help_as_first_headline",
                   {"--help", "H2", "M", "T", "S", "11987654321"},
                   true,
                   false,
                   {},
                   {"--help", "H2", "M", "T", "S", "11987654321"}},
        // A number the numbering plan has not is still what the caller meant as the phone: the
        // six values stay values, and the run refuses the number instead of sending nothing.
        OptionCase{"impossible_number_still_holds_the_phone",
                   {"--dry-run", "H2", "M", "T", "S", "0800 123 4567"},
                   true,
                   false,
                   {},
                   {"--dry-run", "H2", "M", "T", "S", "0800 123 4567"}},
        OptionCase{
            "options_before_six_values_stay_options",
            {"--dry-run", "--config", "/x.ini", "--", "H1", "H2", "M", "T", "S", "11987654321"},
            true,
            true,
            "/x.ini",
            {"H1", "H2", "M", "T", "S", "11987654321"}},
        OptionCase{"seventh_value_is_not_taken_for_the_phone",
                   {"--", "H2", "M", "T", "S", "11987654321", "x"},
                   true,
                   false,
                   {},
                   {"--", "H2", "M", "T", "S", "11987654321", "x"}},
        OptionCase{"no_phone_either_way_keeps_the_options",
                   {"--dry-run", "a", "b", "c", "d", "e"},
                   true,
                   true,
                   {},
                   {"a", "b", "c", "d", "e"}},
        OptionCase{"empty_phone_keeps_the_options",
                   {"--", "H2", "M", "T", "S", ""},
                   true,
                   false,
                   {},
                   {"H2", "M", "T", "S", ""}}),
    [](const testing::TestParamInfo<OptionCase>& p) { return p.param.name; });

// A mistyped option with too few values after it to be a notification's headline.
TEST(ParseRunOptions, UnknownOption) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // empty: not an unknown option
  } cases[] = {
      {{"--flsuh"}, "unknown option --flsuh"},
      {{"--chek"}, "unknown option --chek"},
      {{"-c"}, "unknown option -c"},
      {{"-C"}, "unknown option -C"},
      {{"--dry_run"}, "unknown option --dry_run"},
      {{"--Flush"}, "unknown option --Flush"},
      {{"--verbose", "b"}, "unknown option --verbose"},
      {{"--config", "/x.ini", "--chek"}, "unknown option --chek"},
      {{"--dry-run", "--x2", "a", "b", "c"}, "unknown option --x2"},
      {{"--verbose", "b", "c", "d"}, "unknown option --verbose"},
      // The value is not shown: it could be anything, a secret too.
      {{"--token=s3cr3t"}, "unknown option --token=..."},
      {{"--config=/x.ini", "--flush"}, "unknown option --config=..."},
      {{"--type"}, "unknown option --type"},
      // Not option-shaped: headlines, even with fewer values.
      {{"--- Relatório ---", "b", "c", "d"}, ""},
      {{"-", "b"}, ""},
      {{"-5"}, ""},
      {{"-cx"}, ""},
      {{"--Backup--"}, ""},
      {{"--x-"}, ""},
      {{"--"}, ""},
      {{"--5"}, ""},
      {{"--a b"}, ""},
      {{"—flush"}, ""},
      // After "--", and after a first value, everything is a value.
      {{"--", "--flsuh"}, ""},
      {{"a", "--flsuh"}, ""},
  };
  for (const Case& c : cases) {
    TRunOptions options;
    std::string error;
    const bool ok = ParseRunOptions(c.args, options, error);
    const std::string expected = c.error;
    EXPECT_EQ(ok, expected.empty()) << c.args.front() << ": " << error;
    EXPECT_EQ(options.UnknownOption, !expected.empty()) << c.args.front();
    if (!ok) {
      EXPECT_EQ(error, expected);
    }
  }
}

TEST(ParseRunOptions, HelpAndVersion) {
  TRunOptions options;
  std::string error;
  ASSERT_TRUE(ParseRunOptions({"--help"}, options, error));
  EXPECT_EQ(options.Command, TOption::Help);
  ASSERT_TRUE(ParseRunOptions({"--version"}, options, error));
  EXPECT_EQ(options.Command, TOption::Version);
  EXPECT_NE(UsageText().find("Exit status:"), std::string::npos);
}

}  // namespace
}  // namespace trelvo

namespace trelvo {
namespace {

// --run takes five values, "--" and a job; what it refuses says what it needs.
TEST(ParseRunOptions, RunTakesFiveValuesThenTheJob) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    const char* Error = "";  // empty: read
    std::vector<std::string> Positional{};
    std::vector<std::string> Job{};
    bool FailuresOnly = false;
  } cases[] = {
      {.Name = "job_with_arguments",
       .Args = {"--run", "H1", "H2", "M", "T", "11987654321", "--", "backup", "--", "-x"},
       .Positional = {"H1", "H2", "M", "T", "", "11987654321"},
       .Job = {"backup", "--", "-x"}},
      {.Name = "options_around_it",
       .Args = {"--config", "/x.ini", "--run", "--failures-only", "--", "H1", "H2", "M", "T", "",
                "--", "sh"},
       .Positional = {"H1", "H2", "M", "T", "", ""},
       .Job = {"sh"},
       .FailuresOnly = true},
      {.Name = "no_job",
       .Args = {"--run", "H1", "H2", "M", "T", "11987654321", "--"},
       .Error = "--run needs HEADLINE1 HEADLINE2 MODULE TASK PHONE, then -- and COMMAND [ARG...]"},
      // Six values are never taken for --run's five and a job.
      {.Name = "no_double_dash",
       .Args = {"--run", "H1", "H2", "M", "T", "11987654321", "backup"},
       .Error = "--run needs HEADLINE1 HEADLINE2 MODULE TASK PHONE, then -- and COMMAND [ARG...]"},
      {.Name = "with_a_status",
       .Args = {"--run", "H1", "H2", "M", "T", "S", "11987654321", "--", "backup"},
       .Error = "--run needs HEADLINE1 HEADLINE2 MODULE TASK PHONE, then -- and COMMAND [ARG...]"},
      {.Name = "with_flush",
       .Args = {"--run", "--flush", "H1", "H2", "M", "T", "1", "--", "x"},
       .Error = "--run goes with --config, --dry-run and --failures-only only"},
      {.Name = "with_check",
       .Args = {"--check", "--run", "H1", "H2", "M", "T", "1", "--", "x"},
       .Error = "--run goes with --config, --dry-run and --failures-only only"},
      {.Name = "failures_only_without_run",
       .Args = {"--failures-only", "H1", "H2", "M", "T", "S", ""},
       .Error = "--failures-only goes with --run only"},
  };
  for (const Case& c : cases) {
    TRunOptions options;
    std::string error;
    const bool read = ParseRunOptions(c.Args, options, error);
    EXPECT_EQ(error, c.Error) << c.Name;
    EXPECT_EQ(read, *c.Error == '\0') << c.Name;
    if (!read) continue;
    EXPECT_EQ(options.Command, TOption::Run) << c.Name;
    EXPECT_EQ(options.Positional, c.Positional) << c.Name;
    EXPECT_EQ(options.Job, c.Job) << c.Name;
    EXPECT_EQ(options.Has(TOption::FailuresOnly), c.FailuresOnly) << c.Name;
  }
}

}  // namespace
}  // namespace trelvo
