/*
 * Compares whole listings with entries built in memory, so no outbox folder is needed. Both tests
 * pass their own local_time function, which keeps the expected text independent of the machine's
 * time zone. Column widths, masking and totals are part of the comparison, so a change to the
 * layout shows up here.
 */
#include "run/outbox_listing.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

// Builds a readable entry; `attempts` is text, as the entry stores it, and empty stands for never
// sent.
TListedEntry Listed(bool failed, const std::string& name, const std::string& attempts,
                    const std::string& reason) {
  TListedEntry listed;
  listed.Failed = failed;
  listed.Name = name;
  listed.Readable = true;
  // The module is third, the task fourth and the phone last, as the expected lines confirm. The
  // line break in the task is there to be shown as "?".
  listed.Entry.Fields = {"Backup", "S1", "ERP", "Importação\nnoturna", "FAILED", "11987654321"};
  listed.Entry.Queued = "2026-12-18T17:05:09Z";
  listed.Entry.Attempts = attempts;
  listed.Entry.Failed = reason;
  return listed;
}

TEST(OutboxListing, ShowsEachEntryWithWhyItWaitsOrFailed) {
  // Readable is left at its default, and the expected row relies on that being false: the problem
  // replaces the time, phone and task.
  TListedEntry damaged;
  damaged.Failed = true;
  damaged.Name = "q000000000003-9-1.txt";
  damaged.Problem = "the file is empty";
  damaged.Entry.Failed = "2026-12-18T17:06:00Z not sent: the file is not an outbox entry";
  // The third name would sort first, yet its row stays third, which shows that the given order is
  // kept.
  const std::vector<TListedEntry> entries = {
      Listed(false, "q000000000001-9-1.txt", "", ""),
      Listed(false, "q000000000002-9-1.txt", "2", ""),
      Listed(true, "q000000000000-9-1.txt", "",
             "2026-12-18T17:05:10Z not sent: the gateway refused the notification (HTTP 400)"),
      damaged,
  };
  // When each was queued, in local time with its offset, as the run log shows times.
  const auto local_time = [](std::string_view utc) {
    // Runs inside the formatter and checks that the stored UTC text reaches it unchanged. The time
    // within a failure reason is not converted, so it keeps its Z in the expected text.
    EXPECT_EQ(utc, "2026-12-18T17:05:09Z");
    return std::string("2026-12-18T14:05:09-03:00");
  };
  EXPECT_EQ(FormatOutboxListing(entries, "/var/spool/trelvo", local_time),
            "waiting  2026-12-18T14:05:09-03:00  11987654321  ERP / Importação?noturna  "
            "[q000000000001-9-1.txt]\n"
            "waiting  2026-12-18T14:05:09-03:00  11987654321  ERP / Importação?noturna  "
            "[q000000000002-9-1.txt]\n"
            "         sent 2 times, never confirmed\n"
            "failed   2026-12-18T14:05:09-03:00  11987654321  ERP / Importação?noturna  "
            "[q000000000000-9-1.txt]\n"
            "         2026-12-18T17:05:10Z not sent: the gateway refused the notification (HTTP "
            "400)\n"
            "failed   (cannot be read: the file is empty)  [q000000000003-9-1.txt]\n"
            "         2026-12-18T17:06:00Z not sent: the file is not an outbox entry\n"
            "outbox /var/spool/trelvo: 2 waiting, 2 failed\n");
  // Without entries a fixed sentence replaces the totals.
  EXPECT_EQ(FormatOutboxListing({}, "/o", local_time),
            "outbox /o: nothing waiting, nothing failed\n");
}

// An entry sent and never confirmed shows when it goes out again, in local time too.
TEST(OutboxListing, ShowsWhenAnUnconfirmedEntryIsSentAgain) {
  // One attempt also covers the singular, "1 time".
  TListedEntry waiting = Listed(false, "q000000000001-9-1.txt", "1", "");
  waiting.Entry.Next = "2026-12-18T17:06:09Z";
  const auto local_time = [](std::string_view utc) {
    // The two times get different answers, so a listing that mixed up Queued and Next would fail.
    return utc == "2026-12-18T17:06:09Z" ? std::string("2026-12-18T14:06:09-03:00")
                                         : std::string("2026-12-18T14:05:09-03:00");
  };
  EXPECT_EQ(FormatOutboxListing({waiting}, "/o", local_time),
            "waiting  2026-12-18T14:05:09-03:00  11987654321  ERP / Importação?noturna  "
            "[q000000000001-9-1.txt]\n"
            "         sent 1 time, never confirmed; next send 2026-12-18T14:06:09-03:00\n"
            "outbox /o: 1 waiting, 0 failed\n");
}

}  // namespace
}  // namespace trelvo
