/*
 * Turns the failure table, the outbox's bounds and the settings' defaults into sentences for the
 * documents. OutboxRules has the failure table judge each HTTP status from 100 to 599, gathers the
 * numbers whose row matches a condition, and lets ListOf join them into phrases. Waits, ages and
 * sizes are worked out from constants and default settings, and OutboxRulesDocRows wraps the
 * finished rules as table rows. Nothing is kept between calls. The inserted numbers follow the
 * code by themselves, but the fixed sentences around them must be edited by hand when the
 * behaviour they describe changes.
 */
#include "outbox_rules_doc.h"

#include <chrono>
#include <set>
#include <vector>

#include "outbox/outbox.h"
#include "outbox/spool_entry.h"
#include "run/exit_status.h"
#include "run/failure_table.h"
#include "run/run_deadline.h"
#include "settings/setting_rows.h"
#include "settings/settings.h"

namespace trelvo {

namespace {

// The statuses a gateway can answer, as the failure table is asked about them.
constexpr long kFirstStatus = 100;
constexpr long kLastStatus = 599;

const TFailureRow& RowOfAnswer(long status) {
  // Just the kind and the status are set and the other members keep their defaults, so the row
  // found depends on the status alone.
  browser::THttpResult answer;
  answer.Kind = browser::THttpResult::TKind::Answered;
  answer.Status = status;
  return FailureRowOf(answer);
}

// "400, 413 and 422"; a long run as "500 to 599".
std::string ListOf(const std::vector<long>& numbers, const char* last_joint = " and ") {
  // The numbers must be ascending and without duplicates, or neighbours are not seen as a run. An
  // empty list gives an empty text.
  std::vector<std::string> parts;
  for (size_t i = 0; i < numbers.size();) {
    size_t end = i;
    while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1) ++end;
    // A run is shortened from ten numbers on: 500 to 509 has end - i = 9 and becomes "500 to 509",
    // while 500 to 508 is written out number by number.
    if (end - i >= 9) {
      parts.push_back(std::to_string(numbers[i]) + " to " + std::to_string(numbers[end]));
      i = end + 1;
    } else {
      parts.push_back(std::to_string(numbers[i]));
      // Moves on by one number, not past the run. What is left of a short run is shorter still, so
      // it cannot turn into a range on a later turn.
      ++i;
    }
  }
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The last joint stands before the final part only, so two parts give "400 and 413" with no
    // comma, and a single part gets no joint. A shortened run counts as one part here.
    if (i > 0) text += i + 1 == parts.size() ? last_joint : ", ";
    text += parts[i];
  }
  return text;
}

// A plain function pointer, so the conditions passed in are lambdas that capture nothing. Counting
// upwards gives ListOf the ascending order it needs.
std::string StatusesWhere(bool (*wanted)(const TFailureRow&)) {
  std::vector<long> statuses;
  for (long status = kFirstStatus; status <= kLastStatus; ++status) {
    if (wanted(RowOfAnswer(status))) statuses.push_back(status);
  }
  return ListOf(statuses);
}

// The gateway's answers that would meet any notification and time may mend, said briefly when
// they are every status the other lists leave (but 2xx).
std::string OtherSharedStatuses() {
  // Stays true while each status is either named by another list, marked as no fault, or shared
  // without a settings fix. One status with a different scope makes the short phrase untrue, and
  // the statuses are then listed by number instead.
  bool all_others = true;
  for (long status = kFirstStatus; status <= kLastStatus; ++status) {
    const TFailureRow& row = RowOfAnswer(status);
    const bool listed = row.Scope == TFaultScope::None || row.Scope == TFaultScope::Content ||
                        (row.Scope == TFaultScope::Shared && row.SettingsFix);
    // A shared status without a settings fix is not listed elsewhere, but it is just what the
    // phrase stands for, so it does not clear the flag.
    if (!listed && row.Scope != TFaultScope::Shared) all_others = false;
  }
  if (all_others) return "every other status but 2xx";
  return StatusesWhere(
      [](const TFailureRow& row) { return row.Scope == TFaultScope::Shared && !row.SettingsFix; });
}

// The exit statuses a flush stopped by a shared fault can end with: the faults' own.
std::string SharedFaultStatuses() {
  // Several rows can have the same exit status. The set names it once and sorts the numbers, as
  // ListOf requires. Rows that need a settings fix count here too, since they also stop the flush.
  std::set<int> statuses;
  for (const TFailureRow& row : FailureRows()) {
    if (row.Scope == TFaultScope::Shared) statuses.insert(ToInt(row.Status));
  }
  return ListOf(std::vector<long>(statuses.begin(), statuses.end()), " or ");
}

std::string Number(TExitStatus status) { return std::to_string(ToInt(status)); }

// The defaults, as the rows' own parsers read them.
TSettings Defaults() {
  TSettings settings;
  const TSettingContext context;
  for (const TSettingRow& row : SettingRows()) {
    // A row without a default is skipped, which leaves the value TSettings starts with. Going
    // through Apply means a default is read as text, in the same form the row gives it, so the
    // documents need no second copy of the values.
    if (!row.Default.empty()) row.Apply({row.Default, "default"}, context, settings);
  }
  return settings;
}

// Words up to three and digits after that: 3 gives "third", 4 gives "4th".
std::string Ordinal(int number) {
  switch (number) {
    case 1:
      return "first";
    case 2:
      return "second";
    case 3:
      return "third";
    default:
      return std::to_string(number) + "th";
  }
}

// When an entry sent and never confirmed goes out again, after each of its sends but the last.
std::string ResendWaits(const TSettings& defaults) {
  const std::chrono::seconds first(defaults.ResendAfterSeconds);
  std::string text;
  // The last send has no wait after it, so the loop stops one short: with a bound of 4 it would
  // describe the waits after sends 1, 2 and 3. With a bound of 1 the text is empty.
  for (int sends = 1; sends < kMostUnconfirmedSends; ++sends) {
    // Asking for the wait with a base of one second yields the multiple of `resend_after`. This
    // relies on ResendWait growing in proportion to its base. A multiple of 1 is left out of the
    // text, and a multiple of 4 reads "4 times `resend_after`".
    const long long times = ResendWait(sends, std::chrono::seconds(1)).count();
    text += std::string(sends == 1 ? "" : ", ") +
            (times == 1 ? "" : std::to_string(times) + " times ") + "`resend_after` after its " +
            Ordinal(sends) + " send (" + LengthOfTimeText(ResendWait(sends, first).count()) +
            " by default)";
  }
  return text;
}

}  // namespace

std::vector<TOutboxRule> OutboxRules() {
  const TSettings defaults = Defaults();
  const std::string most = std::to_string(kMostUnconfirmedSends);
  // Shared faults are split in two by SettingsFix, because the text promises different things:
  // these wait until the settings are fixed, those of OtherSharedStatuses for the next run. The
  // two conditions must stay opposites, or a status would appear twice or not at all.
  const std::string settings_fix = StatusesWhere(
      [](const TFailureRow& row) { return row.Scope == TFaultScope::Shared && row.SettingsFix; });
  const std::string content =
      StatusesWhere([](const TFailureRow& row) { return row.Scope == TFaultScope::Content; });
  // The cast drops any fraction, so a bound of 2500 ms would be printed as 2 s.
  const long long least_request =
      std::chrono::duration_cast<std::chrono::seconds>(kLeastRequestTime).count();
  // The order of the exit statuses under "the flush" is prose: the numbers come from TExitStatus,
  // but which one wins is stated here by hand and must match the code that picks it. The entry
  // size is shifted by 20 bits to get whole MiB, so 1048576 bytes give 1 and a remainder is
  // dropped.
  return {
      {"what is kept",
       "with the `outbox` setting, every notification: written before its first attempt, removed "
       "only once the gateway confirmed it. Without it nothing is kept, and each fault ends the "
       "run "
       "with its own status"},
      {"every entry waits",
       "a fault every notification would meet: HTTP " + settings_fix +
           ", a refused redirect or certificate, a proxy's refusal (it waits until the settings "
           "are fixed); " +
           OtherSharedStatuses() +
           ", a failure to connect before the request went out (it waits for the next run). The "
           "flush stops at the first entry that meets it and nothing is set aside; a run whose own "
           "notification waits so ends with status " +
           Number(TExitStatus::Queued) + ", a `--flush` with the fault's own (" +
           SharedFaultStatuses() + ")"},
      {"one entry is set aside",
       "HTTP " + content +
           " (the gateway refused that notification's own content), an entry that cannot be read "
           "as one, or one that fails the command line's checks: it moves to `failed/` with its "
           "`failed:` reason, and the flush goes on with the next"},
      {"sent, never confirmed",
       "the request went out and no answer confirmed or refused it, so it may have arrived: the "
       "entry waits with the send counted (`attempts:`) and the flush goes on. It is sent again "
       "by the first run or flush after its wait: " +
           ResendWaits(defaults) + "; `resend_after = 0` sends it with the next run. Its " +
           Ordinal(kMostUnconfirmedSends) + " send is its last: then it moves to `failed/` as " +
           "\"sent " + most + " " + kNeverConfirmed + "\""},
      {"expired",
       "an entry queued longer ago than `max_age` (" + LengthOfTimeText(defaults.MaxAgeSeconds) +
           " by default, at most " + std::to_string(kMostMaxAgeDays) +
           " days) moves to `failed/` as expired instead of being sent; its age counts from its "
           "`queued:` time, so a clock set back expires nothing"},
      {"skipped",
       "an entry that cannot be read or claimed (another user's, one another program holds open, "
       "a file over " +
           std::to_string(kMaxSpoolEntryBytes >> 20) +
           " MiB) stays as it is, unsent, with a warning; it never stops the run's own "
           "notification, and the flush goes on with the next"},
      {"the flush",
       "every run that sends first delivers what waits, in the order it was queued, then its own; "
       "`trelvo --flush` does only that and prints `outbox: N delivered, M waiting, K failed`, or "
       "nothing at all when nothing waits. No entry starts with less than " +
           std::to_string(least_request) +
           " s of the run's deadline left (or its whole deadline, with a shorter `timeout`); "
           "those not reached wait. A `--flush` ends with the first of these that holds: " +
           Number(TExitStatus::OutboxFailed) +
           " when the outbox itself failed; the status of a fault every entry meets; " +
           Number(TExitStatus::Queued) +
           " when it sent entries that no answer confirmed, or entries wait for their next "
           "send, for another run that holds the outbox's `lock`, or for the next run past the "
           "deadline; " +
           Number(TExitStatus::OutboxFailed) + " when it skipped an entry; " +
           Number(TExitStatus::Refused) + " when it set an entry's content aside or one expired; " +
           Number(TExitStatus::TimedOut) + " when it set entries aside only as sent " + most +
           " times; else " + Number(TExitStatus::Done)},
      {"`--outbox`",
       "lists each entry waiting, in the order it goes out, then each one in `failed/`, with when "
       "it was queued and why it waits or was set aside; it changes nothing"},
      {"`--requeue`",
       "moves every entry of `failed/` back to waiting, its attempts and age reset and its place "
       "in the queue kept; the next run or `--flush` sends it. Files in `failed/` that are no "
       "entries stay there"},
  };
}

std::string OutboxRulesDocRows() {
  std::string rows;
  // Nothing is escaped, so a topic or text must hold no "|" and no line break, which would split
  // its row. No heading row is written.
  for (const TOutboxRule& rule : OutboxRules())
    rows += "| " + rule.Topic + " | " + rule.Text + " |\n";
  return rows;
}

}  // namespace trelvo
