// Writes trelvo(1) from packaging/trelvo.1: the line ".\" @SETTINGS@" becomes the settings of
// the rows in settings/setting_rows.cpp and ".\" @EXIT_STATUS@" the exit statuses of the table
// in run/exit_status.cpp, one .TP entry each, so the man page lists what --help lists;
// ".\" @OUTBOX@" becomes the outbox's rules (outbox_rules_doc.h); @PROJECT_VERSION@ becomes the
// version --version shows. With --failure-table it prints the table "What becomes of an entry,
// per fault" of docs/failure-handling.md instead, and with --outbox-rules its table "The
// outbox's rules".
// Usage: trelvo_man_page SOURCE OUTPUT VERSION | trelvo_man_page --failure-table | --outbox-rules
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "failure_table_doc.h"
#include "outbox_rules_doc.h"
#include "run/exit_status.h"
#include "settings/setting_rows.h"

namespace {

// Plain text to roff: backslashes and hyphens escaped, `literal` in bold, and a line that
// would start with a control character kept as text.
std::string Roff(const std::string& text) {
  std::string out;
  bool bold = false;
  for (const char c : text) {
    if (c == '`') {
      out += bold ? "\\fR" : "\\fB";
      bold = !bold;
    } else if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string ExitStatusEntries() {
  std::string entries;
  for (const trelvo::TExitStatusText& text : trelvo::ExitStatusTexts()) {
    entries += ".TP\n.B " + std::to_string(trelvo::ToInt(text.Status)) + "\n" +
               Roff(trelvo::FullExitStatusText(text)) + "\n";
  }
  return entries;
}

std::string SettingEntries() {
  std::string entries;
  for (const trelvo::TSettingRow& row : trelvo::SettingRows()) {
    entries += ".TP\n" + Roff("`" + std::string(row.Key) + "`, `" + row.Variable + "`") + "\n" +
               Roff(trelvo::DocumentedMeaning(row)) + "\n";
  }
  return entries;
}

std::string OutboxRuleEntries() {
  std::string entries;
  for (const trelvo::TOutboxRule& rule : trelvo::OutboxRules()) {
    std::string topic;
    for (const char c : rule.Topic) {
      if (c != '`') topic += c;
    }
    entries += ".TP\n\\fB" + Roff(topic) + "\\fR\n" + Roff(rule.Text) + "\n";
  }
  return entries;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--failure-table") {
    std::cout << trelvo::FailureTableDocRows();
    return std::cout.flush() ? 0 : 1;
  }
  if (argc == 2 && std::string(argv[1]) == "--outbox-rules") {
    std::cout << trelvo::OutboxRulesDocRows();
    return std::cout.flush() ? 0 : 1;
  }
  if (argc != 4) {
    std::cerr
        << "usage: trelvo_man_page SOURCE OUTPUT VERSION, or trelvo_man_page --failure-table or "
           "--outbox-rules\n";
    return 2;
  }
  std::ifstream source(argv[1]);
  if (!source) {
    std::cerr << "trelvo_man_page: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream page;
  int placed = 0;
  for (std::string line; std::getline(source, line);) {
    if (line == ".\\\" @SETTINGS@") {
      page << SettingEntries();
      ++placed;
    } else if (line == ".\\\" @EXIT_STATUS@") {
      page << ExitStatusEntries();
      ++placed;
    } else if (line == ".\\\" @OUTBOX@") {
      page << OutboxRuleEntries();
      ++placed;
    } else {
      static const std::string kVersion = "@PROJECT_VERSION@";
      for (size_t at = line.find(kVersion); at != std::string::npos; at = line.find(kVersion))
        line.replace(at, kVersion.size(), argv[3]);
      page << line << "\n";
    }
  }
  if (placed != 3) {
    std::cerr << "trelvo_man_page: " << argv[1]
              << " must hold the lines .\\\" @SETTINGS@, .\\\" @EXIT_STATUS@ and .\\\" @OUTBOX@ "
                 "once each\n";
    return 1;
  }
  std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
  output << page.str();
  output.close();
  if (!output) {
    std::cerr << "trelvo_man_page: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
