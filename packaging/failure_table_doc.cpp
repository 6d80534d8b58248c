/*
 * Turns each row of the failure table into one Markdown table line, with the outbox cell worded
 * from the row's fault scope. Numbers and status words come from the program's own constants and
 * tables, so the text follows them when they change.
 */
#include "failure_table_doc.h"

#include "outbox/outbox.h"
#include "run/exit_status.h"
#include "run/failure_table.h"

namespace trelvo {

namespace {

// What an outcome does to an outbox entry, as the documentation says it.
std::string WithAnOutbox(const TFailureRow& row) {
  switch (row.Scope) {
    case TFaultScope::None:
      return "removed: delivered";
    // SettingsFix changes only what the entry waits for; the age limit, the stopped flush and the
    // exit status are common to both.
    case TFaultScope::Shared:
      return std::string(row.SettingsFix ? "waits until the settings are fixed"
                                         : "waits for the next run") +
             " (at most `max_age`); the flush stops there; a run's own ends with " +
             std::to_string(ToInt(TExitStatus::Queued));
    case TFaultScope::Unconfirmed:
      return "waits with the send counted; the flush goes on; " +
             std::to_string(kMostUnconfirmedSends) + " sends in all, then `failed/` (\"sent " +
             std::to_string(kMostUnconfirmedSends) + " " + kNeverConfirmed + "\")";
    case TFaultScope::Content:
      return "moves to `failed/` with the reason; the flush goes on; not sent again until "
             "`--requeue`";
  }
  // Reached only when Scope holds none of the four values above; the cell is then empty.
  return {};
}

}  // namespace

std::string FailureTableDocRows() {
  std::string rows;
  for (const TFailureRow& row : FailureRows()) {
    // One space on each side of a cell: the test rebuilds the page's rows in that form and
    // compares the strings exactly.
    rows += std::string("| ") + row.Fault + " | " +
            (row.RetriedAtOnce ? "yes, up to `retries` times" : "no") + " | " +
            std::to_string(ToInt(row.Status)) + " `" + ExitStatusTextOf(row.Status).Word + "` | " +
            WithAnOutbox(row) + " |\n";
  }
  return rows;
}

}  // namespace trelvo
