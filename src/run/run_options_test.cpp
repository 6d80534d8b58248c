/*
 * Feeds argument lists to ParseRunOptions and compares what comes back: the return value, the
 * error text and the filled TRunOptions. One table runs as a parameterized suite and covers where
 * options end and values begin; two more are looped over inside a single test, for mistyped
 * options and for --run with its job. The tables hold expected results next to the arguments, so a
 * new rule for the command line is mostly a new row. Parsing is as far as these tests go: no
 * command is carried out, and the chosen one is just read from Command.
 */
#include "run/run_options.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

// One row of the suite: an argument list and what parsing it must give. When ok is false the three
// fields after it are not compared, so their values in such a row say nothing about what the
// parser leaves in the options.
struct OptionCase {
  // Becomes the end of the test's name through the lambda that closes the suite, so it must be
  // unique among the rows and keep to letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // The words after the program's own name; an empty list stands for a call without arguments,
  // which is refused.
  std::vector<std::string> args;
  // True means the parser accepts the line, not that a notification is complete: {"a",
  // "--dry-run"} passes with two values, because the count is not checked for a plain send.
  bool ok;
  // Whether the DryRun bit must be set. It is false for "--dry-run" as a first headline: with
  // "--dry-run" taken off, position 6 is "extra", while in the full list it is the phone, so the
  // parser starts over with clean options and keeps the words as values.
  bool dry_run;
  // Written as {} it is an absent value, which differs from a present but empty file name.
  std::optional<std::string> config;
  // Compared whole, so empty strings count and hold their places. {"--", "H2", "M", "T", "S", ""}
  // must give five values: no phone stands at position 6 either way, so "--" stays an option and
  // is dropped.
  std::vector<std::string> positional;
};

// Carries no state of its own; it ties OptionCase to the test body so that a row runs, passes and
// fails as a separate test.
class ParseRunOptionsTest : public testing::TestWithParam<OptionCase> {};

// Checks the return value first, since it decides which of the other expectations have a meaning.
TEST_P(ParseRunOptionsTest, TakesTheSixValuesAndTheOptionsOrRefuses) {
  const OptionCase& c = GetParam();
  TRunOptions options;
  std::string error;
  // Stops the row on a wrong result, because the fields below would then be compared against a
  // parse that went the other way; the parser's error is printed to show why it refused.
  ASSERT_EQ(ParseRunOptions(c.args, options, error), c.ok) << error;
  if (!c.ok) {
    // Asks just for some message, as the rows have no field for its text; the tests further down
    // compare exact wording.
    EXPECT_FALSE(error.empty());
    // A refused parse leaves the options partly filled: {"--flush", "a"} is turned down after "a"
    // has gone into Positional, so comparing it with the row's empty list would fail.
    return;
  }
  EXPECT_EQ(options.Has(TOption::DryRun), c.dry_run);
  EXPECT_EQ(options.ConfigFile, c.config);
  EXPECT_EQ(options.Positional, c.positional);
}

// Designated initializers must follow the order of OptionCase's fields. Two rows show both sides
// of the phone rule. In {"--config", "H2", "M", "T", "S", "11987654321"} the option would take
// "H2" as its file and leave four values, yet the full list has a phone at position 6, so it is
// kept as six values. With "--dry-run", "--config", "/x.ini" and "--" in front of six values, the
// six that remain still end in the phone, so the options stand.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRunOptionsTest,
    testing::Values(
        OptionCase{.name = "no_arguments",
                   .args = {},
                   .ok = false,
                   .dry_run = false,
                   .config = {},
                   .positional = {}},
        OptionCase{.name = "six_values",
                   .args = {"a", "b", "c", "d", "e", "1"},
                   .ok = true,
                   .dry_run = false,
                   .config = {},
                   .positional = {"a", "b", "c", "d", "e", "1"}},
        OptionCase{.name = "dashed_headline_stays",
                   .args = {"--- Relatório ---", "b"},
                   .ok = true,
                   .dry_run = false,
                   .config = {},
                   .positional = {"--- Relatório ---", "b"}},
        // An option-shaped headline stays a headline when a notification's values follow it
        // (here with an empty phone, as a batch file's unset variable gives it).
        OptionCase{.name = "unknown_option_before_five_values_is_a_value",
                   .args = {"--verbose", "b", "c", "d", "e", ""},
                   .ok = true,
                   .dry_run = false,
                   .config = {},
                   .positional = {"--verbose", "b", "c", "d", "e", ""}},
        // Five values, the phone left out: a headline that only starts with dashes stays one.
        OptionCase{.name = "dashed_headline_of_five_values",
                   .args = {"--Backup--", "b", "c", "d", "e"},
                   .ok = true,
                   .dry_run = false,
                   .config = {},
                   .positional = {"--Backup--", "b", "c", "d", "e"}},
        OptionCase{.name = "unknown_option_before_six_values_is_a_value",
                   .args = {"--dry-run", "-c", "b", "c", "d", "e", ""},
                   .ok = true,
                   .dry_run = true,
                   .config = {},
                   .positional = {"-c", "b", "c", "d", "e", ""}},
        OptionCase{.name = "options_then_values",
                   .args = {"--dry-run", "--config", "/x.ini", "a", "1"},
                   .ok = true,
                   .dry_run = true,
                   .config = "/x.ini",
                   .positional = {"a", "1"}},
        OptionCase{.name = "option_after_value_is_a_value",
                   .args = {"a", "--dry-run"},
                   .ok = true,
                   .dry_run = false,
                   .config = {},
                   .positional = {"a", "--dry-run"}},
        OptionCase{.name = "double_dash_ends_options",
                   .args = {"--", "--dry-run", "b"},
                   .ok = true,
                   .dry_run = false,
                   .config = {},
                   .positional = {"--dry-run", "b"}},
        OptionCase{.name = "config_without_file",
                   .args = {"--config"},
                   .ok = false,
                   .dry_run = false,
                   .config = {},
                   .positional = {}},
        OptionCase{.name = "empty_values_keep_position",
                   .args = {"a", "", "", "", "", "1"},
                   .ok = true,
                   .dry_run = false,
                   .config = {},
                   .positional = {"a", "", "", "", "", "1"}},
        OptionCase{.name = "flush_with_values",
                   .args = {"--flush", "a"},
                   .ok = false,
                   .dry_run = false,
                   .config = {},
                   .positional = {}},
        // Six values that bring a phone number are never lost to option parsing.
        OptionCase{.name = "double_dash_as_first_headline",
                   .args = {"--", "H2", "M", "T", "S", "11987654321"},
                   .ok = true,
                   .dry_run = false,
                   .config = {},
                   .positional = {"--", "H2", "M", "T", "S", "11987654321"}},
        OptionCase{.name = "config_as_first_headline",
                   .args = {"--config", "H2", "M", "T", "S", "11987654321"},
                   .ok = true,
                   .dry_run = false,
                   .config = {},
                   .positional = {"--config", "H2", "M", "T", "S", "11987654321"}},
        OptionCase{.name = "dry_run_as_first_headline",
                   .args = {"--dry-run", "H2", "M", "T", "S", "(11) 98765-4321", "extra"},
                   .ok = true,
                   .dry_run = false,
                   .config = {},
                   .positional = {"--dry-run", "H2", "M", "T", "S", "(11) 98765-4321", "extra"}},
        OptionCase{.name = "help_as_first_headline",
                   .args = {"--help", "H2", "M", "T", "S", "11987654321"},
                   .ok = true,
                   .dry_run = false,
                   .config = {},
                   .positional = {"--help", "H2", "M", "T", "S", "11987654321"}},
        // A number the numbering plan has not is still what the caller meant as the phone: the
        // six values stay values, and the run refuses the number instead of sending nothing.
        OptionCase{.name = "impossible_number_still_holds_the_phone",
                   .args = {"--dry-run", "H2", "M", "T", "S", "0800 123 4567"},
                   .ok = true,
                   .dry_run = false,
                   .config = {},
                   .positional = {"--dry-run", "H2", "M", "T", "S", "0800 123 4567"}},
        OptionCase{.name = "options_before_six_values_stay_options",
                   .args = {"--dry-run", "--config", "/x.ini", "--", "H1", "H2", "M", "T", "S",
                            "11987654321"},
                   .ok = true,
                   .dry_run = true,
                   .config = "/x.ini",
                   .positional = {"H1", "H2", "M", "T", "S", "11987654321"}},
        OptionCase{.name = "seventh_value_is_not_taken_for_the_phone",
                   .args = {"--", "H2", "M", "T", "S", "11987654321", "x"},
                   .ok = true,
                   .dry_run = false,
                   .config = {},
                   .positional = {"--", "H2", "M", "T", "S", "11987654321", "x"}},
        OptionCase{.name = "no_phone_either_way_keeps_the_options",
                   .args = {"--dry-run", "a", "b", "c", "d", "e"},
                   .ok = true,
                   .dry_run = true,
                   .config = {},
                   .positional = {"a", "b", "c", "d", "e"}},
        OptionCase{.name = "empty_phone_keeps_the_options",
                   .args = {"--", "H2", "M", "T", "S", ""},
                   .ok = true,
                   .dry_run = false,
                   .config = {},
                   .positional = {"H2", "M", "T", "S", ""}}),
    [](const testing::TestParamInfo<OptionCase>& p) { return p.param.name; });

// A mistyped option with too few values after it to be a notification's headline.
TEST(ParseRunOptions, UnknownOption) {
  // The limit counts the values after the suspicious word: {"--dry-run", "--x2", "a", "b", "c"}
  // leaves three after "--x2", fewer than five, so it is an error.
  struct Case {
    // Must not be empty, since the failure messages below read its first word.
    std::vector<std::string> args;
    const char* error;  // empty: not an unknown option
  } cases[] = {
      {.args = {"--flsuh"}, .error = "unknown option --flsuh"},
      {.args = {"--chek"}, .error = "unknown option --chek"},
      {.args = {"-c"}, .error = "unknown option -c"},
      {.args = {"-C"}, .error = "unknown option -C"},
      {.args = {"--dry_run"}, .error = "unknown option --dry_run"},
      {.args = {"--Flush"}, .error = "unknown option --Flush"},
      {.args = {"--verbose", "b"}, .error = "unknown option --verbose"},
      {.args = {"--config", "/x.ini", "--chek"}, .error = "unknown option --chek"},
      {.args = {"--dry-run", "--x2", "a", "b", "c"}, .error = "unknown option --x2"},
      {.args = {"--verbose", "b", "c", "d"}, .error = "unknown option --verbose"},
      // The value is not shown: it could be anything, a secret too.
      {.args = {"--token=s3cr3t"}, .error = "unknown option --token=..."},
      {.args = {"--config=/x.ini", "--flush"}, .error = "unknown option --config=..."},
      {.args = {"--type"}, .error = "unknown option --type"},
      // Not option-shaped: headlines, even with fewer values.
      {.args = {"--- Relatório ---", "b", "c", "d"}, .error = ""},
      {.args = {"-", "b"}, .error = ""},
      {.args = {"-5"}, .error = ""},
      {.args = {"-cx"}, .error = ""},
      {.args = {"--Backup--"}, .error = ""},
      {.args = {"--x-"}, .error = ""},
      {.args = {"--"}, .error = ""},
      {.args = {"--5"}, .error = ""},
      {.args = {"--a b"}, .error = ""},
      {.args = {"—flush"}, .error = ""},
      // After "--", and after a first value, everything is a value.
      {.args = {"--", "--flsuh"}, .error = ""},
      {.args = {"a", "--flsuh"}, .error = ""},
  };
  // The checks in the loop do not abort, so one failing row does not hide the rows after it.
  for (const Case& c : cases) {
    TRunOptions options;
    std::string error;
    const bool ok = ParseRunOptions(c.args, options, error);
    // An empty text doubles as the expectation that the line is accepted, so a row refused for
    // some other reason does not fit this table.
    const std::string expected = c.error;
    EXPECT_EQ(ok, expected.empty()) << c.args.front() << ": " << error;
    // Checked on accepted rows too: the flag must stay off when the word was kept as a headline.
    EXPECT_EQ(options.UnknownOption, !expected.empty()) << c.args.front();
    if (!ok) {
      EXPECT_EQ(error, expected);
    }
  }
}

// Parses twice into the same options on purpose of the check's value: ParseRunOptions resets them
// at the start, so the bit set by --help is gone before --version is read and cannot affect which
// command is chosen.
TEST(ParseRunOptions, HelpAndVersion) {
  TRunOptions options;
  std::string error;
  ASSERT_TRUE(ParseRunOptions({"--help"}, options, error));
  EXPECT_EQ(options.Command, TOption::Help);
  ASSERT_TRUE(ParseRunOptions({"--version"}, options, error));
  EXPECT_EQ(options.Command, TOption::Version);
  // Looks for a heading that UsageText adds near its end, after the option and settings texts; the
  // rest of the wording is left free to change.
  EXPECT_NE(UsageText().find("Exit status:"), std::string::npos);
}

}  // namespace
}  // namespace trelvo

namespace trelvo {
namespace {

// --run takes five values, "--" and a job; what it refuses says what it needs.
TEST(ParseRunOptions, RunTakesFiveValuesThenTheJob) {
  // The rows "no_double_dash" and "no_job" have a phone at position 6 when --run itself is
  // counted. They would be accepted as six plain values if the parser did not exempt --run from
  // that rule, and the job would silently become part of a notification.
  struct Case {
    // Printed with a failed check; the rows share one test, so this is what tells them apart.
    const char* Name;
    std::vector<std::string> Args;
    const char* Error = "";  // empty: read
    // Six entries from five given values: SplitJob puts an empty STATUS before the phone, so
    // {"H1", "H2", "M", "T", "11987654321"} becomes {"H1", "H2", "M", "T", "", "11987654321"}.
    std::vector<std::string> Positional{};
    // Starts after the "--" that directly follows the fifth value. A later "--" belongs to the
    // job, which is why {"backup", "--", "-x"} arrives whole.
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
    // Compared for accepted rows as well, where it must still be empty; the parser does not clear
    // it, hence a new string per row. When options clash, the message comes from the first
    // refusing row in the command table's order, not from the order typed: "--check" before
    // "--run" still gives --run's message.
    EXPECT_EQ(error, c.Error) << c.Name;
    EXPECT_EQ(read, *c.Error == '\0') << c.Name;
    // After a refusal the options are not a usable result: in "with_a_status" Command is already
    // Run, but position 6 holds the phone instead of "--", so the values were not split.
    if (!read) continue;
    EXPECT_EQ(options.Command, TOption::Run) << c.Name;
    EXPECT_EQ(options.Positional, c.Positional) << c.Name;
    EXPECT_EQ(options.Job, c.Job) << c.Name;
    EXPECT_EQ(options.Has(TOption::FailuresOnly), c.FailuresOnly) << c.Name;
  }
}

}  // namespace
}  // namespace trelvo
