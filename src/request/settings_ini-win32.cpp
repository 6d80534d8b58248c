// The settings file's INI dialect, read the way the Linux build's inih reads it, so that one
// file means the same on both systems:
// - lines of at most 199 bytes (a longer one goes on as the next line), "\r\n" or "\n";
// - a UTF-8 byte order mark at the start is skipped;
// - a line starting with ";" or "#" is a comment; so is " ;..." after a key's value;
// - "[name]" opens a section; "key = value" or "key: value" sets a key, both sides trimmed;
// - an indented line after a key continues it: the key is set once more, to that line.
#include <string>

#include "request/gateway_settings.h"

namespace trelvo {

namespace {

constexpr size_t kMaxLine = 199;  // inih's line buffer of 200 bytes, less the NUL
constexpr size_t kMaxName = 49;   // inih's section and key buffers of 50 bytes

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

bool ParseSettingsIni(std::string_view text,
                      std::vector<std::pair<std::string, std::string>>& values,
                      std::string& error) {
  if (text.find('\0') != std::string_view::npos) {
    error = "it holds a NUL byte";
    return false;
  }
  std::string section;
  std::string previous_key;
  int number = 0;
  auto fail = [&](const std::string& problem) {
    error = "line " + std::to_string(number) + ": " + problem;
    return false;
  };
  auto set = [&](const std::string& key, std::string_view value) {
    if (section != "gateway") return fail("key \"" + key + "\" is outside section [gateway]");
    if (key.find_first_of(" \t") != std::string::npos) return fail("expected \"key = value\"");
    values.emplace_back(key, std::string(value));
    return true;
  };

  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    end = std::min(end, pos + kMaxLine);
    std::string_view raw = text.substr(pos, end - pos);
    pos = end;
    ++number;
    if (number == 1 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    const bool indented = !raw.empty() && IsSpace(raw.front());
    const std::string_view line = TrimSpace(raw);

    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (indented && !previous_key.empty()) {
      if (!set(previous_key, line)) return false;
    } else if (line.front() == '[') {
      const size_t close = FindStopOrComment(line.substr(1), "]");
      if (close == line.size() - 1 || line[close + 1] != ']') {
        return fail("expected \"[section]\" or \"key = value\"");
      }
      section = std::string(line.substr(1, close)).substr(0, kMaxName);
      previous_key.clear();
    } else {
      const size_t equals = FindStopOrComment(line, "=:");
      if (equals == line.size() || (line[equals] != '=' && line[equals] != ':')) {
        return fail("expected \"[section]\" or \"key = value\"");
      }
      const std::string key(TrimSpace(line.substr(0, equals)));
      std::string_view value = line.substr(equals + 1);
      value = TrimSpace(value.substr(0, FindStopOrComment(value, "")));
      previous_key = key.substr(0, kMaxName);
      if (!set(key, value)) return false;
    }
  }
  return true;
}

}  // namespace trelvo
