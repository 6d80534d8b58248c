// The documents say what the program says: trelvo(1) as the build writes it has the README's and
// `trelvo --help`'s usage lines and --help's options; the settings of the README, the man page,
// --help and the sample settings file are the rows of settings/setting_rows.cpp; the exit
// statuses of the README, the man page, --help and the Windows zip's README are the table's in
// run/exit_status.cpp; the failure-handling table of docs/failure-handling.md is the rows of
// run/failure_table.cpp; the outbox's rules of docs/failure-handling.md and the man page are
// outbox_rules_doc.cpp's, and the sample settings file's commented-out values are the rows'
// defaults. A change to one of them that is not made in the others fails here.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "failure_table_doc.h"
#include "outbox/outbox.h"
#include "outbox_rules_doc.h"
#include "run/exit_status.h"
#include "settings/setting_rows.h"
#include "whole_file.h"

namespace {

using trelvo::ReadWholeFile;

std::string HelpText() {
  std::string text;
  FILE* pipe = popen((std::string("'") + TRELVO_BIN + "' --help").c_str(), "r");
  if (pipe == nullptr) return text;
  std::array<char, 4096> buffer{};
  size_t read = 0;
  while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    text.append(buffer.data(), read);
  pclose(pipe);
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string CollapseSpaces(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\n';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Man page source to the text a reader sees: no font changes, escapes resolved.
std::string ManText(std::string text) {
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) text = ReplaceAll(text, font, "");
  text = ReplaceAll(text, "\\-", "-");
  text = ReplaceAll(text, "\\(em", "\xE2\x80\x94");
  text = ReplaceAll(text, "\\e", "\\");
  if (text.rfind(".B ", 0) == 0) text = text.substr(3);
  return CollapseSpaces(text);
}

// Markdown table cell to its text: no code marks.
std::string MarkdownText(const std::string& cell) {
  return CollapseSpaces(ReplaceAll(ReplaceAll(cell, "`", ""), "\\|", "|"));
}

// The part of `text` from the line `heading` to the next line starting with `next_prefix`, or
// to the next empty line when `next_prefix` is empty.
std::string Section(const std::string& text, const std::string& heading,
                    const std::string& next_prefix) {
  std::string out;
  bool inside = false;
  for (const std::string& line : Lines(text)) {
    const bool ends = next_prefix.empty() ? line.empty() : line.rfind(next_prefix, 0) == 0;
    if (inside && ends) break;
    if (inside) out += line + "\n";
    if (line == heading) inside = true;
  }
  return out;
}

// The rows of the first Markdown table in `text`, header and rule left out, cells trimmed and,
// unless `raw`, without code marks.
std::vector<std::vector<std::string>> TableRows(const std::string& text, bool raw = false) {
  std::vector<std::vector<std::string>> rows;
  int seen = 0;
  for (const std::string& line : Lines(text)) {
    if (line.rfind('|', 0) != 0) {
      if (seen > 0) break;
      continue;
    }
    if (++seen <= 2) continue;
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
        cell += "\\|";
        ++i;
      } else if (line[i] == '|') {
        cells.push_back(raw ? CollapseSpaces(cell) : MarkdownText(cell));
        cell.clear();
      } else {
        cell += line[i];
      }
    }
    rows.push_back(cells);
  }
  return rows;
}

// The first Markdown table in `text` as its rows read, header and rule left out: "| a | b |" each,
// cells trimmed, code marks kept.
std::string TableText(const std::string& text) {
  std::string table;
  for (const std::vector<std::string>& row : TableRows(text, true)) {
    table += "|";
    for (const std::string& cell : row) table += " " + cell + " |";
    table += "\n";
  }
  return table;
}

// The .TP entries of a man page section: tag line, then the body up to the next request.
std::vector<std::pair<std::string, std::string>> TaggedParagraphs(const std::string& section) {
  std::vector<std::pair<std::string, std::string>> entries;
  const std::vector<std::string> lines = Lines(section);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != ".TP" || i + 1 >= lines.size()) continue;
    std::string body;
    size_t j = i + 2;
    for (; j < lines.size() && lines[j].rfind('.', 0) != 0; ++j) body += lines[j] + "\n";
    entries.emplace_back(ManText(lines[i + 1]), ManText(body));
    i = j - 1;
  }
  return entries;
}

class ManPageTest : public ::testing::Test {
 protected:
  std::string Readme = ReadWholeFile(TRELVO_SOURCE_DIR "/README.md");
  std::string Man = ReadWholeFile(TRELVO_MAN_PAGE);
  std::string ZipReadme = ReadWholeFile(TRELVO_SOURCE_DIR "/src/resources/README-windows.txt");
  std::string Help = HelpText();

  void SetUp() override {
    ASSERT_FALSE(Readme.empty());
    ASSERT_FALSE(Man.empty()) << TRELVO_MAN_PAGE;
    ASSERT_FALSE(ZipReadme.empty());
    ASSERT_FALSE(Help.empty()) << "trelvo --help printed nothing";
  }
};

TEST_F(ManPageTest, SynopsisIsTheReadmesUsageAndHelpsUsage) {
  // README: the first code block of "Using it".
  std::vector<std::string> readme;
  bool in_block = false;
  for (const std::string& line : Lines(Section(Readme, "## Using it", "## "))) {
    if (line.rfind("```", 0) == 0) {
      if (in_block) break;
      in_block = true;
    } else if (in_block) {
      readme.push_back(CollapseSpaces(line));
    }
  }
  std::vector<std::string> man;
  for (const std::string& line : Lines(Section(Man, ".SH SYNOPSIS", ".SH "))) {
    if (line.rfind('.', 0) != 0) man.push_back(ManText(line));
  }
  std::vector<std::string> help;
  for (const std::string& line : Lines(Help)) {
    const std::string text = CollapseSpaces(line);
    if (text.rfind("Usage: ", 0) == 0) {
      help.push_back(text.substr(7));
    } else if (!help.empty() && line.rfind("       trelvo ", 0) == 0) {
      help.push_back(text);
    } else if (!help.empty()) {
      break;
    }
  }
  EXPECT_FALSE(readme.empty());
  EXPECT_EQ(man, readme) << "packaging/trelvo.1's SYNOPSIS differs from the README's usage";
  EXPECT_EQ(help, readme) << "trelvo --help's usage differs from the README's";
}

TEST_F(ManPageTest, ReadmesSettingsTableIsTheRows) {
  std::string expected;
  for (const trelvo::TSettingRow& row : trelvo::SettingRows()) {
    expected += std::string("| `") + row.Key + "` | `" + row.Variable + "` | " +
                trelvo::DocumentedMeaning(row) + " |\n";
  }
  const std::string found = TableText(Section(Readme, "## Settings", "## "));
  EXPECT_EQ(found, expected) << "the README's settings table differs from the rows of "
                                "src/settings/setting_rows.cpp; its rows are:\n"
                             << expected;
}

TEST_F(ManPageTest, ManPagesAndHelpsSettingsAreTheRows) {
  std::map<std::string, std::string> rows;  // "key, VARIABLE": meaning
  std::map<std::string, std::string> variables;
  for (const trelvo::TSettingRow& row : trelvo::SettingRows()) {
    rows[std::string(row.Key) + ", " + row.Variable] = MarkdownText(trelvo::DocumentedMeaning(row));
    variables[row.Key] = row.Variable;
  }
  std::map<std::string, std::string> man;
  for (const auto& [tag, body] : TaggedParagraphs(Section(Man, ".SH SETTINGS", ".SH "))) {
    man[tag] = body;
  }
  EXPECT_EQ(man, rows) << "the man page's SETTINGS differ from src/settings/setting_rows.cpp's";

  // --help: one line per setting, "  key  VARIABLE  ...".
  std::map<std::string, std::string> help;
  const std::regex setting_line(R"(^\s+([a-z_]+)\s+(TRELVO_[A-Z_]+)\b.*)");
  for (const std::string& line : Lines(Help)) {
    std::smatch match;
    if (std::regex_match(line, match, setting_line)) help[match[1]] = match[2];
  }
  EXPECT_EQ(help, variables) << "trelvo --help's settings";
}

// The sample settings file (installed as /etc/trelvo/trelvo.ini.example, in the Windows zip as
// trelvo.ini) shows every key, given or commented out.
TEST_F(ManPageTest, SampleSettingsFileShowsEveryKey) {
  std::set<std::string> keys;
  const std::regex key_line(R"(^;?([a-z_]+) = .*)");
  for (const std::string& line : Lines(ReadWholeFile(TRELVO_SOURCE_DIR "/examples/trelvo.ini"))) {
    std::smatch match;
    if (std::regex_match(line, match, key_line)) keys.insert(match[1]);
  }
  for (const trelvo::TSettingRow& row : trelvo::SettingRows()) {
    EXPECT_TRUE(keys.count(row.Key)) << "examples/trelvo.ini lacks a line \"" << row.Key
                                     << " = ...\" (or \";" << row.Key << " = ...\")";
  }
}

// The sample's values that name no real gateway or account are the rows' placeholders, which
// --check refuses: a sample filled in only in part fails the check instead of passing it.
TEST_F(ManPageTest, SampleSettingsFilesValuesAreTheRowsPlaceholders) {
  std::map<std::string, std::string> sample;
  const std::regex given_line(R"(^([a-z_]+) = (.*)$)");
  for (const std::string& line : Lines(ReadWholeFile(TRELVO_SOURCE_DIR "/examples/trelvo.ini"))) {
    std::smatch match;
    if (std::regex_match(line, match, given_line)) sample[match[1]] = match[2];
  }
  std::map<std::string, std::string> placeholders;
  for (const trelvo::TSettingRow& row : trelvo::SettingRows()) {
    if (*row.Placeholder != '\0') placeholders[row.Key] = row.Placeholder;
  }
  EXPECT_EQ(sample, placeholders) << "the keys examples/trelvo.ini gives a value (not commented "
                                     "out) and their values, against the rows' Placeholder";
}

// A key left at its default is shown commented out with that default, so the sample says the
// number the program uses.
TEST_F(ManPageTest, SampleSettingsFilesCommentedValuesAreTheDefaults) {
  std::map<std::string, std::string> sample;
  const std::regex commented_line(R"(^;([a-z_]+) = (.*)$)");
  for (const std::string& line : Lines(ReadWholeFile(TRELVO_SOURCE_DIR "/examples/trelvo.ini"))) {
    std::smatch match;
    if (std::regex_match(line, match, commented_line)) sample[match[1]] = match[2];
  }
  std::map<std::string, std::string> defaults;
  for (const trelvo::TSettingRow& row : trelvo::SettingRows()) {
    if (!row.Default.empty()) defaults[row.Key] = row.Default;
  }
  std::map<std::string, std::string> found;
  for (const auto& [key, value] : sample) {
    if (defaults.count(key)) found[key] = value;
  }
  EXPECT_EQ(found, defaults) << "examples/trelvo.ini's commented-out lines of the keys that have "
                                "a default, against the rows' Default";
}

TEST_F(ManPageTest, FailureHandlingsOutboxRulesAreTheRules) {
  const std::string expected = trelvo::OutboxRulesDocRows();
  const std::string failures = ReadWholeFile(TRELVO_SOURCE_DIR "/docs/failure-handling.md");
  const std::string found = TableText(Section(failures, "### The outbox's rules", "#"));
  EXPECT_EQ(found, expected) << "docs/failure-handling.md's table \"The outbox's rules\" differs "
                                "from what the code applies; its rows are (trelvo_man_page "
                                "--outbox-rules):\n"
                             << expected;
}

TEST_F(ManPageTest, ManPagesOutboxRulesAreTheRules) {
  std::map<std::string, std::string> man;
  for (const auto& [tag, body] : TaggedParagraphs(Section(Man, ".SH OUTBOX", ".SH "))) {
    man[tag] = body;
  }
  std::map<std::string, std::string> rules;
  for (const trelvo::TOutboxRule& rule : trelvo::OutboxRules()) {
    rules[MarkdownText(rule.Topic)] = MarkdownText(rule.Text);
  }
  EXPECT_EQ(man, rules) << "the man page's OUTBOX differs from outbox_rules_doc.cpp's rules";
}

// The rules' numbers stand in docs/failure-handling.md alone; another page that writes one by
// hand drifts when the code changes. These are the ways the pages used to say them.
TEST_F(ManPageTest, OtherPagesWriteNoOutboxNumberByHand) {
  const std::string most = std::to_string(trelvo::kMostUnconfirmedSends);
  const std::string factor = std::to_string(trelvo::ResendWait(2, std::chrono::seconds(1)).count());
  const std::vector<std::string> phrases = {
      "sent " + most + " times",
      most + " times in all",
      most + " sends in all",
      factor + " times as long",
      factor + " times that",
      "third and last send",
      "400, 413, 414, 422",
      std::to_string(trelvo::kDefaultMaxAgeSeconds / 86400) + " days by default"};
  for (const char* page :
       {"/README.md", "/CONTRIBUTING.md", "/docs/design.md", "/docs/gateway.md", "/docs/host.md",
        "/docs/install.md", "/docs/jobs.md", "/docs/settings.md", "/docs/troubleshooting.md",
        "/docs/upgrading.md", "/docs/usage.md", "/docs/windows.md", "/examples/trelvo.ini",
        "/packaging/trelvo.1", "/src/resources/README-windows.txt"}) {
    const std::string text = CollapseSpaces(ReadWholeFile(std::string(TRELVO_SOURCE_DIR) + page));
    ASSERT_FALSE(text.empty()) << page;
    for (const std::string& phrase : phrases) {
      EXPECT_EQ(text.find(phrase), std::string::npos)
          << page << " says \"" << phrase << "\": link docs/failure-handling.md#the-outboxs-rules "
          << "instead";
    }
  }
}

// How often a waiting entry is tried is how often the flush runs: the systemd timer's interval on
// Linux, the scheduled task's default on Windows. A page that says how often the flush, the timer
// or the outbox runs says one of those two.
TEST_F(ManPageTest, PagesSayTheFlushsIntervals) {
  std::smatch match;
  const std::string timer =
      ReadWholeFile(TRELVO_SOURCE_DIR "/packaging/systemd/trelvo-flush.timer");
  ASSERT_TRUE(std::regex_search(timer, match, std::regex(R"(\nOnUnitActiveSec=(\d+)min\n)")));
  const int linux_minutes = std::stoi(match[1]);
  const std::string task =
      ReadWholeFile(TRELVO_SOURCE_DIR "/packaging/windows/register-flush-task.ps1");
  ASSERT_TRUE(std::regex_search(task, match, std::regex(R"(\[int\]\$Minutes = (\d+))")));
  const int windows_minutes = std::stoi(match[1]);

  const std::map<std::string, int> words = {{"two", 2},    {"three", 3}, {"four", 4},
                                            {"five", 5},   {"ten", 10},  {"fifteen", 15},
                                            {"thirty", 30}};
  const std::regex every(R"(every (minute|(\w+) minutes)\b)");
  const std::regex schtasks(R"(/SC MINUTE /MO (\d+))");
  const std::regex about_the_flush(R"(flush|timer|outbox)");
  for (const char* page :
       {"/README.md", "/docs/host.md", "/docs/install.md", "/docs/usage.md", "/docs/windows.md",
        "/docs/jobs.md", "/packaging/trelvo.1", "/src/resources/README-windows.txt"}) {
    for (const std::string& line : Lines(ReadWholeFile(std::string(TRELVO_SOURCE_DIR) + page))) {
      if (!std::regex_search(line, about_the_flush)) continue;
      for (auto it = std::sregex_iterator(line.begin(), line.end(), every);
           it != std::sregex_iterator(); ++it) {
        const std::string count = (*it)[2];
        if (count == "few") continue;
        int minutes = -1;
        if (count.empty()) {
          minutes = 1;
        } else if (std::isdigit(static_cast<unsigned char>(count[0])) != 0) {
          minutes = std::stoi(count);
        } else if (words.count(count) != 0) {
          minutes = words.at(count);
        }
        EXPECT_TRUE(minutes == linux_minutes || minutes == windows_minutes)
            << page << ": \"" << it->str() << "\", where trelvo-flush.timer runs every "
            << linux_minutes << " min and register-flush-task.ps1 every " << windows_minutes
            << " min: " << line;
      }
      if (std::regex_search(line, match, schtasks)) {
        EXPECT_EQ(std::stoi(match[1]), windows_minutes) << page << ": " << line;
      }
    }
  }
}

TEST_F(ManPageTest, ReadmesExitStatusTableIsTheTable) {
  std::string expected;
  for (const trelvo::TExitStatusText& text : trelvo::ExitStatusTexts()) {
    const std::string words =
        "`" + std::string(text.Word) + "`" +
        (text.OtherWord == nullptr ? "" : ", `" + std::string(text.OtherWord) + "`");
    expected += "| " + std::to_string(trelvo::ToInt(text.Status)) + " | " + words + " | " +
                trelvo::FullExitStatusText(text) + " |\n";
  }
  const std::string found = TableText(Section(Readme, "## Exit statuses", "## "));
  EXPECT_EQ(found, expected) << "the README's exit-status table (status, word in the log, "
                                "meaning) differs from src/run/exit_status.cpp's; its rows are:\n"
                             << expected;
}

TEST_F(ManPageTest, FailureHandlingTableIsTheFailureRows) {
  const std::string expected = trelvo::FailureTableDocRows();
  const std::string failures = ReadWholeFile(TRELVO_SOURCE_DIR "/docs/failure-handling.md");
  const std::string found =
      TableText(Section(failures, "### What becomes of an entry, per fault", "#"));
  EXPECT_EQ(found, expected) << "docs/failure-handling.md's table \"What becomes of an entry, per "
                                "fault\" differs from the rows of src/run/failure_table.cpp; its "
                                "rows are (trelvo_man_page --failure-table):\n"
                             << expected;
}

TEST_F(ManPageTest, ManPagesExitStatusesAreTheTable) {
  std::map<std::string, std::string> man;
  for (const auto& [tag, body] : TaggedParagraphs(Section(Man, ".SH EXIT STATUS", ".SH "))) {
    man[tag] = body;
  }
  std::map<std::string, std::string> table;
  for (const trelvo::TExitStatusText& text : trelvo::ExitStatusTexts()) {
    table[std::to_string(trelvo::ToInt(text.Status))] =
        MarkdownText(trelvo::FullExitStatusText(text));
  }
  EXPECT_EQ(man, table) << "the man page's EXIT STATUS differs from src/run/exit_status.cpp's";
}

// The zip's README is checked in (the Windows build cannot run a program of its own): its list
// is the lines --help shows, and those are one per status of the table, with its meaning.
TEST_F(ManPageTest, ZipReadmesAndHelpsExitStatusesAreTheTable) {
  const std::string help = Section(Help, "Exit status:", "");
  std::map<std::string, std::string> help_meanings;
  const std::regex status_line(R"(^  (\d+) +(\S.*)$)");
  for (const std::string& line : Lines(help)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, status_line)) << "in --help: " << line;
    help_meanings[match[1]] = match[2];
  }
  std::map<std::string, std::string> table;
  for (const trelvo::TExitStatusText& text : trelvo::ExitStatusTexts()) {
    table[std::to_string(trelvo::ToInt(text.Status))] = text.Meaning;
  }
  EXPECT_EQ(help_meanings, table) << "trelvo --help's exit statuses";

  std::string zip;
  const std::vector<std::string> lines = Lines(ZipReadme);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != "Exit status" || lines[i + 1].find_first_not_of('-') != std::string::npos) {
      continue;
    }
    for (size_t j = i + 2; j < lines.size() && !lines[j].empty(); ++j) zip += lines[j] + "\n";
  }
  EXPECT_EQ(zip, help) << "src/resources/README-windows.txt's section \"Exit status\" must "
                          "hold exactly these lines of trelvo --help:\n"
                       << help;
}

TEST_F(ManPageTest, OptionsAreHelpsOptions) {
  std::set<std::string> help;
  const std::regex option_line(R"(^\s+(--[a-z-]+)\b.*)");
  for (const std::string& line : Lines(Section(Help, "Options:", ""))) {
    std::smatch match;
    if (std::regex_match(line, match, option_line)) help.insert(match[1]);
  }
  ASSERT_FALSE(help.empty());
  std::set<std::string> man;
  for (const auto& [tag, body] : TaggedParagraphs(Section(Man, ".SH OPTIONS", ".SH "))) {
    man.insert(tag.substr(0, tag.find(' ')));
  }
  EXPECT_EQ(man, help) << "packaging/trelvo.1's OPTIONS differ from trelvo --help's";
}

}  // namespace
