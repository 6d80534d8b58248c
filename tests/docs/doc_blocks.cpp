/*
 * Splits a Markdown page into fenced blocks and compares a command's real output with the lines
 * shown for it. ReadDocBlocks checks each opening fence, gathers the body up to the closing one
 * and hands console bodies to ReadSteps, which cuts them into commands and expected lines. Those
 * lines are what OutputMatches takes, trying wildcards by recursion. Reading stops at the first
 * error, with the page's line number in the message.
 */
#include "doc_blocks.h"

#include <algorithm>
#include <sstream>

namespace trelvo::docs {

namespace {

// A final newline adds no empty line: "a\n" and "a" both give one line, and empty text gives none.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether `line` opens or closes a fence: spaces, then ```; `indent` and `info` get what stands
// before and after the backticks.
bool IsFence(const std::string& line, std::string& indent, std::string& info) {
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos || line.compare(start, 3, "```") != 0) return false;
  indent = line.substr(0, start);
  info = line.substr(start + 3);
  return true;
}

bool ReadSteps(TDocBlock& block, std::string& error) {
  const std::vector<std::string> lines = SplitLines(block.Body);
  bool continued = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const int line_number = block.Line + 1 + static_cast<int>(i);
    // Tested before the "$ " prefix, so a continued line that itself begins with "$ " stays in the
    // command.
    if (continued) {
      block.Steps.back().Command += "\n" + line;
    } else if (line.rfind("$ ", 0) == 0) {
      block.Steps.push_back({line.substr(2), {}, line_number});
    } else if (block.Steps.empty()) {
      error = "line " + std::to_string(line_number) +
              ": a console block begins with a command (`$ ...`)";
      return false;
    } else {
      block.Steps.back().Expected.push_back(line);
    }
    // Only a command line can continue: once output is recorded, a trailing backslash there is
    // plain text. Steps cannot be empty here, as the branch above has returned in that case.
    continued = !block.Steps.back().Command.empty() && block.Steps.back().Expected.empty() &&
                !line.empty() && line.back() == '\\';
  }
  return true;
}

// Whether `actual` matches `pattern`, where "…" stands for any text.
bool LineMatches(const std::string& pattern, const std::string& actual) {
  static const std::string kAny = "…";
  const size_t any = pattern.find(kAny);
  if (any == std::string::npos) return pattern == actual;
  if (actual.compare(0, any, pattern, 0, any) != 0) return false;
  const std::string rest = pattern.substr(any + kAny.size());
  // Tries every tail, the empty one included, so the mark may stand for nothing. For "took … ms"
  // against "took 12 ms", the rest " ms" is tried on "12 ms", "2 ms" and then " ms", which
  // matches.
  for (size_t from = any; from <= actual.size(); ++from) {
    if (LineMatches(rest, actual.substr(from))) return true;
  }
  return false;
}

bool LinesMatch(const std::vector<std::string>& expected, size_t e,
                const std::vector<std::string>& actual, size_t a, size_t& deepest) {
  // Kept across all backtracking: the furthest expected index any attempt reached, which
  // OutputMatches turns into its message.
  deepest = std::max(deepest, e);
  if (e == expected.size()) return a == actual.size();
  if (expected[e] == "...") {
    // Skips zero lines first, then one more each time; going up to actual.size() lets a closing
    // "..." take all that is left.
    for (size_t skip = a; skip <= actual.size(); ++skip) {
      if (LinesMatch(expected, e + 1, actual, skip, deepest)) return true;
    }
    return false;
  }
  return a < actual.size() && LineMatches(expected[e], actual[a]) &&
         LinesMatch(expected, e + 1, actual, a + 1, deepest);
}

}  // namespace

const std::vector<std::string>& KnownHosts() {
  // package: the installed Debian package, as root; systemd: a booted systemd; windows: cmd or
  // PowerShell on Windows; build: a clone of the repository with its build tools.
  static const std::vector<std::string> hosts = {"package", "systemd", "windows", "build"};
  return hosts;
}

bool ReadDocBlocks(const std::string& page, std::vector<TDocBlock>& blocks, std::string& error) {
  blocks.clear();
  const std::vector<std::string> lines = SplitLines(page);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string indent;
    std::string info;
    if (!IsFence(lines[i], indent, info)) continue;
    TDocBlock block;
    block.Line = static_cast<int>(i) + 1;
    std::istringstream words(info);
    words >> block.Language;
    for (std::string word; words >> word;) {
      // Other words are ignored, and a repeated key keeps its last value.
      if (word.rfind("host=", 0) == 0) block.Host = word.substr(5);
      if (word.rfind("test=", 0) == 0) block.Test = word.substr(5);
    }
    if (block.Language.empty()) {
      error = "line " + std::to_string(block.Line) +
              ": a fence without its kind (```console, ```text, ```ini, ...)";
      return false;
    }
    if (!block.Host.empty() &&
        std::find(KnownHosts().begin(), KnownHosts().end(), block.Host) == KnownHosts().end()) {
      error = "line " + std::to_string(block.Line) + ": unknown host=" + block.Host;
      return false;
    }
    // A host block is run elsewhere: it says where, so that one no test runs is found.
    if (block.Host.empty() != block.Test.empty()) {
      error = "line " + std::to_string(block.Line) +
              (block.Host.empty()
                   ? ": test= belongs to a host block (host=NAME test=FILE)"
                   : ": a host=" + block.Host + " block names the test that runs it (test=FILE)");
      return false;
    }
    size_t end = i + 1;
    for (; end < lines.size(); ++end) {
      std::string closing_indent;
      std::string rest;
      // Only a bare fence closes the block; one with an info string, such as ```text, is kept as
      // body text.
      if (IsFence(lines[end], closing_indent, rest) &&
          rest.find_first_not_of(' ') == std::string::npos)
        break;
      // An indented block's lines lose the fence's indentation.
      const std::string& line = lines[end];
      // Takes off at most the fence's indentation: under a fence indented by 3, a line with 5
      // spaces keeps 2 and one with 1 loses just that. For a blank line the search gives npos, and
      // line.size() keeps the cut in range.
      const size_t cut =
          std::min(indent.size(), std::min(line.size(), line.find_first_not_of(' ')));
      block.Body += line.substr(cut) + "\n";
    }
    if (end == lines.size()) {
      error = "line " + std::to_string(block.Line) + ": the fence is never closed";
      return false;
    }
    if (block.Language == "console" && !ReadSteps(block, error)) return false;
    blocks.push_back(std::move(block));
    // The loop's own increment then steps past the closing fence, which would otherwise be read as
    // an opening one without a kind.
    i = end;
  }
  return true;
}

bool OutputMatches(const std::vector<std::string>& expected, const std::string& actual,
                   std::string& why) {
  const std::vector<std::string> lines = SplitLines(actual);
  size_t deepest = 0;
  if (LinesMatch(expected, 0, lines, 0, deepest)) return true;
  why = deepest < expected.size() ? "no output matches the shown line " +
                                        std::to_string(deepest + 1) + ": " + expected[deepest]
                                  : "the output goes on past the last shown line";
  return false;
}

}  // namespace trelvo::docs
