// The settings file's INI dialect: one reader, the same on every system. It reads a file as the
// inih library does with its default options, which a fuzz target holds it to
// (fuzz/settings_ini_fuzzer.cpp):
// - UTF-8, UTF-16 with a byte order mark, or the ANSI code page (settings_text.h); "\r\n" or "\n";
// - a line longer than kMaxSettingsLineBytes is an error of its own;
// - a line starting with ";" or "#" is a comment; so is " ;..." after a key's value;
// - "[name]" opens a section; "key = value" or "key: value" sets a key, both sides trimmed;
//   section and key names match regardless of letter case; a key given twice is an error;
// - an indented line after a key would continue it (inih's multi-line values): an error.
#include <map>
#include <string>

#include "request/text.h"
#include "settings/settings.h"
#include "settings/settings_text.h"

namespace trelvo {

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The position of the first of `stops`, or of a ";" that follows white space; the end if none.
size_t FindStopOrComment(std::string_view text, std::string_view stops) {
  bool after_space = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (stops.find(text[i]) != std::string_view::npos || (after_space && text[i] == ';')) return i;
    after_space = IsSpace(text[i]);
  }
  return text.size();
}

}  // namespace

bool ParseSettingsIni(std::string_view bytes,
                      std::vector<std::pair<std::string, std::string>>& values, std::string& error,
                      std::string* read_as) {
  std::string utf8;
  if (!SettingsTextToUtf8(bytes, utf8, error, read_as)) return false;
  const std::string_view text = utf8;
  std::string section;
  std::string previous_key;  // the last key since the last section line, as written
  int previous_key_line = 0;
  std::map<std::string, int> key_lines;  // each key (in lower case) and the line that set it
  int number = 0;
  auto fail = [&](const std::string& problem) {
    error = "line " + std::to_string(number) + ": " + problem;
    return false;
  };
  auto set = [&](const std::string& key, std::string_view value) {
    if (LowerAsciiName(section) != "gateway") {
      return fail("key \"" + key + "\" is outside section [gateway]");
    }
    if (key.find_first_of(" \t") != std::string::npos) return fail("expected \"key = value\"");
    const std::string lower = LowerAsciiName(key);
    if (const auto first = key_lines.find(lower); first != key_lines.end()) {
      return fail("key \"" + key + "\" is given twice (lines " + std::to_string(first->second) +
                  " and " + std::to_string(number) + "); keep one");
    }
    key_lines.emplace(lower, number);
    values.emplace_back(lower, std::string(value));
    return true;
  };

  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    pos = next;
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.size() > kMaxSettingsLineBytes) {
      return fail("longer than " + std::to_string(kMaxSettingsLineBytes) +
                  " bytes; shorten it (a path may be given relative to the settings file)");
    }
    // A second byte order mark at the start is skipped too, after the first was taken off.
    if (number == 1 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    const bool indented = !raw.empty() && IsSpace(raw.front());
    const std::string_view line = TrimSpace(raw);

    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (indented && !previous_key.empty()) {
      return fail("it is indented, so it would continue key \"" + previous_key + "\" of line " +
                  std::to_string(previous_key_line) + "; remove the indentation");
    }
    if (line.front() == '[') {
      const size_t close = FindStopOrComment(line.substr(1), "]");
      if (close == line.size() - 1 || line[close + 1] != ']') {
        return fail("expected \"[section]\" or \"key = value\"");
      }
      section = std::string(line.substr(1, close));
      previous_key.clear();
    } else {
      const size_t equals = FindStopOrComment(line, "=:");
      if (equals == line.size() || (line[equals] != '=' && line[equals] != ':')) {
        return fail("expected \"[section]\" or \"key = value\"");
      }
      const std::string key(TrimSpace(line.substr(0, equals)));
      std::string_view value = line.substr(equals + 1);
      value = TrimSpace(value.substr(0, FindStopOrComment(value, "")));
      previous_key = key;
      previous_key_line = number;
      if (!set(key, value)) return false;
    }
  }
  return true;
}

}  // namespace trelvo
