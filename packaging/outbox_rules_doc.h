// The outbox's rules as the documents state them, written from the code that applies them: the
// failure table's scopes (run/failure_table.cpp), the outbox's bounds (outbox/outbox.h,
// outbox/spool_entry.h) and the settings' defaults (settings/setting_rows.cpp). The table "The
// outbox's rules" of docs/failure-handling.md is `trelvo_man_page --outbox-rules`, held to it by
// trelvo_man_page_tests, and trelvo(1)'s OUTBOX section is written from the same rules.
#pragma once

#include <string>
#include <vector>

namespace trelvo {

/// One rule: what it is about, and what the program does. Text between backquotes is a literal.
struct TOutboxRule {
  std::string Topic;
  std::string Text;
};

/// Every rule, in the order the documents show them.
std::vector<TOutboxRule> OutboxRules();

/// The rules as the rows of a Markdown table, "| topic | text |" each.
std::string OutboxRulesDocRows();

}  // namespace trelvo
