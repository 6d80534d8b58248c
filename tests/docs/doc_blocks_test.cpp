/*
 * Checks, on strings alone, the two halves of testing documentation: splitting a Markdown page
 * into fenced blocks with their commands, and comparing the output shown under a command with what
 * was really written. The comparison runs from a table, one test per row, and the reader is tried
 * on one page it accepts and several it refuses. No command is executed here, so a failure points
 * at the parsing or matching itself.
 */
#include "doc_blocks.h"

#include <gtest/gtest.h>

namespace trelvo::docs {
namespace {

struct TMatchCase {
  // Becomes part of the googletest name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* Name;
  // One entry per line without its newline, whereas Actual is raw text with newlines; an empty
  // list accepts only empty output.
  std::vector<std::string> Expected;
  std::string Actual;
  bool Matches;
};

class OutputMatchesTest : public testing::TestWithParam<TMatchCase> {};

TEST_P(OutputMatchesTest, ReadsAsShown) {
  const TMatchCase& c = GetParam();
  std::string why;
  EXPECT_EQ(OutputMatches(c.Expected, c.Actual, why), c.Matches) << why;
  // A mismatch must also give its reason, since the page tests print it beside the failing
  // command.
  if (!c.Matches) {
    EXPECT_FALSE(why.empty());
  }
}

// A line of "..." stands for any number of whole lines, even none: a, ..., b matches "a\nb\n". The
// single character … stands for text within one line, and the rest of that line must still agree.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputMatchesTest,
    testing::Values(
        TMatchCase{.Name = "Exact", .Expected = {"a", "b"}, .Actual = "a\nb\n", .Matches = true},
        TMatchCase{
            .Name = "NoOutputShownNoneWritten", .Expected = {}, .Actual = "", .Matches = true},
        TMatchCase{.Name = "NoOutputShownSomeWritten",
                   .Expected = {},
                   .Actual = "trelvo: oops\n",
                   .Matches = false},
        TMatchCase{
            .Name = "ExtraLineAtTheEnd", .Expected = {"a"}, .Actual = "a\nb\n", .Matches = false},
        TMatchCase{
            .Name = "MissingLine", .Expected = {"a", "b"}, .Actual = "a\n", .Matches = false},
        TMatchCase{.Name = "DotsStandForLines",
                   .Expected = {"ok    first", "...", "all checks passed"},
                   .Actual = "ok    first\nok    second\nok    third\nall checks passed\n",
                   .Matches = true},
        TMatchCase{.Name = "DotsStandForNoLine",
                   .Expected = {"a", "...", "b"},
                   .Actual = "a\nb\n",
                   .Matches = true},
        TMatchCase{.Name = "DotsDoNotHideAWrongLastLine",
                   .Expected = {"a", "...", "all checks passed"},
                   .Actual = "a\nfail  tls\n",
                   .Matches = false},
        TMatchCase{
            .Name = "EllipsisStandsForText",
            .Expected = {"serving https://127.0.0.1:…/ with client settings in ~/…/trelvo.ini"},
            .Actual = "serving https://127.0.0.1:40123/ with client settings in "
                      "~/.local/share/trelvo-gateway/trelvo.ini\n",
            .Matches = true},
        TMatchCase{.Name = "EllipsisKeepsTheRestOfTheLine",
                   .Expected = {"ok    tls: …verified…"},
                   .Actual = "fail  tls: not verified\n",
                   .Matches = false},
        TMatchCase{
            .Name = "TrailingSpaceDiffers", .Expected = {"2"}, .Actual = "2 \n", .Matches = false}),
    [](const testing::TestParamInfo<TMatchCase>& row) { return std::string(row.param.Name); });

TEST(ReadDocBlocks, ConsoleStepsAndKinds) {
  const std::string page =
      "Text\n"
      "```console\n"
      "$ trelvo --flsuh\n"
      "trelvo: unknown option --flsuh; see trelvo --help\n"
      "$ echo $? \\\n"
      "  done\n"
      "2 done\n"
      "```\n"
      "\n"
      "1. Step:\n"
      "   ```console host=package test=scripts/test-package\n"
      "   $ dpkg -i trelvo.deb\n"
      "   ```\n"
      "```ini\n"
      "[gateway]\n"
      "```\n";
  std::vector<TDocBlock> blocks;
  std::string error;
  ASSERT_TRUE(ReadDocBlocks(page, blocks, error)) << error;
  // Fatal, because the checks below index the blocks.
  ASSERT_EQ(blocks.size(), 3U);
  EXPECT_EQ(blocks[0].Line, 2);
  ASSERT_EQ(blocks[0].Steps.size(), 2U);
  EXPECT_EQ(blocks[0].Steps[0].Command, "trelvo --flsuh");
  EXPECT_EQ(blocks[0].Steps[0].Expected,
            std::vector<std::string>{"trelvo: unknown option --flsuh; see trelvo --help"});
  // The trailing backslash, newline and indentation stay in the command, so the shell joins the
  // lines itself and "  done" is not taken for output.
  EXPECT_EQ(blocks[0].Steps[1].Command, "echo $? \\\n  done");
  EXPECT_EQ(blocks[0].Steps[1].Expected, std::vector<std::string>{"2 done"});
  // A continued command keeps the line of its "$", 5, not 6.
  EXPECT_EQ(blocks[0].Steps[1].Line, 5);
  EXPECT_EQ(blocks[1].Host, "package");
  EXPECT_EQ(blocks[1].Test, "scripts/test-package");
  EXPECT_TRUE(blocks[0].Test.empty());
  // The fence's three-space indent is stripped before the "$ " prompt is recognised.
  EXPECT_EQ(blocks[1].Steps.at(0).Command, "dpkg -i trelvo.deb");
  EXPECT_EQ(blocks[2].Language, "ini");
  EXPECT_EQ(blocks[2].Body, "[gateway]\n");
}

TEST(ReadDocBlocks, RefusesWhatItCannotClassify) {
  struct TCase {
    const char* Page;
    const char* Error;
  };
  // Host and test must come together, so each is refused without the other. An unclosed fence is
  // reported at its opening line.
  const TCase cases[] = {
      {.Page = "a\n```\ntrelvo a b\n```\n", .Error = "line 2: a fence without its kind"},
      {.Page = "```console\ntrelvo a b\n```\n",
       .Error = "line 2: a console block begins with a command"},
      {.Page = "```console host=mars test=scripts/test\n$ x\n```\n",
       .Error = "line 1: unknown host=mars"},
      {.Page = "```console host=package\n$ x\n```\n",
       .Error = "line 1: a host=package block names the test that runs it"},
      {.Page = "```console test=scripts/test-package\n$ x\n```\n",
       .Error = "line 1: test= belongs to a host block"},
      {.Page = "```text\nnever closed\n", .Error = "line 1: the fence is never closed"},
  };
  for (const TCase& c : cases) {
    // Fresh for each case, so an earlier error cannot satisfy a later check.
    std::vector<TDocBlock> blocks;
    std::string error;
    EXPECT_FALSE(ReadDocBlocks(c.Page, blocks, error)) << c.Page;
    // Searching backwards from position 0 can match only at the start, so the message may continue
    // after the expected text.
    EXPECT_EQ(error.rfind(c.Error, 0), 0U) << error;
  }
}

}  // namespace
}  // namespace trelvo::docs
