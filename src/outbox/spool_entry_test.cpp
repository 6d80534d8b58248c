/*
 * Checks the text form of an outbox entry by writing entries, reading them back and comparing
 * field by field. Sample() supplies a complete entry that tests then alter, lengthen or format, so
 * the line counts expected further down depend on which of its values are set. Other tests feed
 * hand-written text to the parser, to show what it tolerates and what it refuses. The rest cover
 * entry names, UTC stamps, the attempts number and the reason of a "failed: " line, which work on
 * plain strings or a single field.
 */
#include "outbox/spool_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace trelvo {
namespace {

// Sets the eight required values and Queued, and leaves Failed, Attempts and Next empty. It
// therefore formats to ten lines: the first line, eight required ones and "queued".
TSpoolEntry Sample() {
  TSpoolEntry entry;
  entry.Fields = {.Headline1 = "Backup concluído",
                  .Headline2 = "Servidor 1",
                  .Module = "ERP",
                  .Task = "Importação noturna",
                  .Status = "OK ✅",
                  .Phone = "11987654321"};
  entry.Clock = {"18/12/2026", "14:05:09"};
  // Three hours apart from the clock above: the composed time and the queue time are separate
  // values, and neither is derived from the other.
  entry.Queued = "2026-12-18T17:05:09Z";
  return entry;
}

TEST(SpoolEntry, IsReadableTextWithOneLinePerValue) {
  EXPECT_EQ(FormatSpoolEntry(Sample()),
            "trelvo-outbox 1\n"
            "headline1: Backup concluído\n"
            "headline2: Servidor 1\n"
            "module: ERP\n"
            "task: Importação noturna\n"
            "status: OK ✅\n"
            "phone: 11987654321\n"
            "date: 18/12/2026\n"
            "time: 14:05:09\n"
            "queued: 2026-12-18T17:05:09Z\n");
}

TEST(SpoolEntry, EveryValueComesBackAsItWas) {
  // Values that would break a line-based file if written as they are.
  for (const std::string& value :
       {std::string(""), std::string("a\nb"), std::string("c:\\dir\\n"), std::string("x\r\ny"),
        std::string("key: value"), std::string("\\"), std::string("  spaced  "),
        std::string("tab\there"), std::string("\xC3\xA9\xF0\x9F\x98\x80")}) {
    // Status and Headline1 lie inside the file and Time just before the optional lines, so a value
    // that spilled over would damage a neighbouring key. The value c:\dir\n holds a backslash and
    // the letter n, which would come back as a line feed if its backslash were not doubled.
    TSpoolEntry entry = Sample();
    entry.Fields.Status = value;
    entry.Fields.Headline1 = value;
    entry.Clock.Time = value;
    // The prefix keeps Failed non-empty even for the empty value, so its optional line is written
    // on every pass and the count below stays the same.
    entry.Failed = "HTTP 401 " + value;
    const std::string text = FormatSpoolEntry(entry);
    // The first line, eight required values, "queued" and "failed" make 11 line feeds; a twelfth
    // would mean that one inside a value was written unescaped.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11) << text;
    TSpoolEntry back;
    std::string error;
    ASSERT_TRUE(ParseSpoolEntry(text, back, error)) << error << "\n" << text;
    EXPECT_EQ(back.Fields.Status, value);
    EXPECT_EQ(back.Fields.Headline1, value);
    EXPECT_EQ(back.Clock.Time, value);
    EXPECT_EQ(back.Failed, entry.Failed);
    EXPECT_EQ(back.Fields.Phone, "11987654321");
  }
}

// An entry as earlier runs wrote it, its lines in another order: each key lands in its own field,
// and the optional values left out stay out when it is written again.
TEST(SpoolEntry, EachKeyReachesItsOwnField) {
  // Every value is different, so two keys bound to each other's fields would show up here, which a
  // round trip alone would not reveal.
  const std::string text =
      "trelvo-outbox 1\nfailed: F\nqueued: Q\ntime: TI\ndate: D\nphone: P\nstatus: S\n"
      "task: TA\nmodule: M\nheadline2: H2\nheadline1: H1\n";
  TSpoolEntry entry;
  std::string error;
  ASSERT_TRUE(ParseSpoolEntry(text, entry, error)) << error;
  EXPECT_EQ(entry.Fields.Headline1, "H1");
  EXPECT_EQ(entry.Fields.Headline2, "H2");
  EXPECT_EQ(entry.Fields.Module, "M");
  EXPECT_EQ(entry.Fields.Task, "TA");
  EXPECT_EQ(entry.Fields.Status, "S");
  EXPECT_EQ(entry.Fields.Phone, "P");
  EXPECT_EQ(entry.Clock.Date, "D");
  EXPECT_EQ(entry.Clock.Time, "TI");
  EXPECT_EQ(entry.Queued, "Q");
  EXPECT_EQ(entry.Failed, "F");
  entry.Queued.clear();
  entry.Failed.clear();
  EXPECT_EQ(FormatSpoolEntry(entry),
            "trelvo-outbox 1\nheadline1: H1\nheadline2: H2\nmodule: M\ntask: TA\nstatus: S\n"
            "phone: P\ndate: D\ntime: TI\n");
}

TEST(SpoolEntry, AcceptsWhatAnEditorMayHaveDone) {
  // Saved with \r\n and a byte order mark, a key of a later version, an empty value as "key:".
  const std::string text =
      "\xEF\xBB\xBFtrelvo-outbox 1\r\nheadline1: A\r\nheadline2:\r\nmodule: M\r\ntask: T\r\n"
      "status: S\r\nphone: 11\r\ndate: d\r\ntime: t\r\npriority: high\r\n\r\n";
  TSpoolEntry entry;
  std::string error;
  // The text ends in a blank line, which has no colon and must still pass. The comparison of Time
  // with "t" also shows that the carriage return is not kept as part of the value.
  ASSERT_TRUE(ParseSpoolEntry(text, entry, error)) << error;
  EXPECT_EQ(entry.Fields.Headline1, "A");
  EXPECT_EQ(entry.Fields.Headline2, "");
  EXPECT_EQ(entry.Fields.Phone, "11");
  EXPECT_EQ(entry.Clock.Time, "t");
}

TEST(SpoolEntry, RefusesWhatIsNotAnEntry) {
  const std::string good = FormatSpoolEntry(Sample());
  struct TCase {
    std::string Text;
    std::string Error;
  };
  const TCase cases[] = {
      {.Text = "", .Error = "the file is empty"},
      {.Text = "SQLite format 3\n", .Error = "not an outbox entry"},
      {.Text = "trelvo-outbox 2\n" + good.substr(good.find('\n') + 1),
       .Error = "not an outbox entry"},
      {.Text = good + "status: again\n", .Error = "status is given twice"},
      {.Text = good + "garbage\n", .Error = "line 11 is not \"key: value\""},
      {.Text = "trelvo-outbox 1\nheadline1: A\n", .Error = "headline2 is missing"},
      {.Text = "trelvo-outbox 1\nheadline1: a\\x\n", .Error = "headline1 has a backslash"},
      {.Text = "trelvo-outbox 1\nheadline1: a\\\n", .Error = "headline1 has a backslash"},
  };
  for (const TCase& c : cases) {
    TSpoolEntry entry;
    std::string error;
    EXPECT_FALSE(ParseSpoolEntry(c.Text, entry, error)) << c.Text;
    // Looks for a part of the message, so wording around it may change without breaking the test.
    EXPECT_NE(error.find(c.Error), std::string::npos) << error << " for " << c.Text;
  }
}

TEST(SpoolEntry, NamesSortByTheirPlaceAfterThoseOfEarlierVersions) {
  EXPECT_EQ(SpoolEntryName(42, 4242, 1), "q000000000042-4242-1.txt");
  EXPECT_EQ(SpoolEntrySequence("q000000000042-4242-1.txt"), 42u);
  EXPECT_EQ(SpoolEntrySequence("q000000000042-4242-1"), 42u);
  EXPECT_EQ(SpoolEntrySequence("20261218-150509-123456-4242-1.txt"), 0u);
  // No digits stand between the q and the dash, so there is no place to read.
  EXPECT_EQ(SpoolEntrySequence("q-1.txt"), 0u);
  std::vector<std::string> names = {SpoolEntryName(10, 7, 1), SpoolEntryName(9, 99999, 3),
                                    "20991231-235959-000000-1-1.txt", SpoolEntryName(123456, 1, 1),
                                    "20261218-150509-123456-4242-1.txt"};
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  // Digits sort before the letter q, so both dated names come first, in date order. Padding to
  // twelve digits then puts 9 before 10 and 123456 last; unpadded, "q10" would sort before "q9".
  EXPECT_EQ(sorted, (std::vector<std::string>{names[4], names[2], names[1], names[0], names[3]}));
}

TEST(SpoolEntry, StampsReadBackAsTheirSeconds) {
  const long long t = 1797606309123456LL;  // 2026-12-18T15:05:09.123456Z
  EXPECT_EQ(UtcStamp(t), "2026-12-18T15:05:09Z");
  long long seconds = 0;
  ASSERT_TRUE(ParseUtcStamp(UtcStamp(t), seconds));
  // The stamp drops the fraction: 1797606309123456 microseconds read back as 1797606309 seconds.
  EXPECT_EQ(seconds, t / 1000000);
  // A leap day's last second; adding one to 1709251199 gives the start of 1 March 2024.
  ASSERT_TRUE(ParseUtcStamp("2024-02-29T23:59:59Z", seconds));
  EXPECT_EQ(seconds, 1709251199);
  ASSERT_TRUE(ParseUtcStamp("1970-01-01T00:00:00Z", seconds));
  EXPECT_EQ(seconds, 0);
  // In turn: nothing at all, a space for the T, a thirteenth month, no final Z, and a letter among
  // the digits.
  for (const char* bad : {"", "2026-12-18 15:05:09Z", "2026-13-18T15:05:09Z", "2026-12-18T15:05:09",
                          "2026-12-1xT15:05:09Z"}) {
    EXPECT_FALSE(ParseUtcStamp(bad, seconds)) << bad;
  }
}

TEST(SpoolEntry, AttemptsAndTheFailedLineReadBack) {
  TSpoolEntry entry;
  std::string error;
  // The doubled backslash puts the two characters \n into the file, so the reason stays on one
  // line of it.
  ASSERT_TRUE(ParseSpoolEntry(
      "trelvo-outbox 1\nheadline1: a\nheadline2: b\nmodule: c\ntask: d\nstatus: e\nphone: 1\n"
      "date: x\ntime: y\nattempts: 2\nfailed: 2026-12-18T15:05:09Z why\\nnot\n",
      entry, error))
      << error;
  EXPECT_EQ(SpoolEntryAttempts(entry), 2);
  entry.Attempts = "many";
  EXPECT_EQ(SpoolEntryAttempts(entry), 0);
  // Two "failed" lines would make the parser refuse this text as a value given twice; the reason
  // is still found, and the later one wins.
  EXPECT_EQ(FailedLineOf("trelvo-outbox 1\nfailed: one\nfailed: the last\n"), "the last");
  // Neither a line feed before the key nor one after the reason is needed.
  EXPECT_EQ(FailedLineOf("failed: at the start"), "at the start");
  EXPECT_EQ(FailedLineOf("no reason\n"), "");
}

}  // namespace
}  // namespace trelvo
