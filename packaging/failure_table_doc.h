// The table "What becomes of an entry, per fault" of docs/failure-handling.md, written from the
// rows of run/failure_table.cpp: `trelvo_man_page --failure-table` prints it, and
// trelvo_man_page_tests holds the page to it.
#pragma once

#include <string>

namespace trelvo {

/// The table's rows in Markdown, one line per row of the failure table, in its order: the
/// outcome, whether it is retried at once, the exit status and log word without an outbox, and
/// what becomes of the entry with one.
std::string FailureTableDocRows();

}  // namespace trelvo
