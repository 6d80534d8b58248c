#include "outbox/spool_entry.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace trelvo {

namespace {

constexpr std::string_view kFirstLine = "trelvo-outbox 1";

constexpr TSpoolEntryKey kKeys[] = {
    {"headline1", [](TSpoolEntry& e) -> std::string& { return e.Fields.Headline1; }, true},
    {"headline2", [](TSpoolEntry& e) -> std::string& { return e.Fields.Headline2; }, true},
    {"module", [](TSpoolEntry& e) -> std::string& { return e.Fields.Module; }, true},
    {"task", [](TSpoolEntry& e) -> std::string& { return e.Fields.Task; }, true},
    {"status", [](TSpoolEntry& e) -> std::string& { return e.Fields.Status; }, true},
    {"phone", [](TSpoolEntry& e) -> std::string& { return e.Fields.Phone; }, true},
    {"date", [](TSpoolEntry& e) -> std::string& { return e.Clock.Date; }, true},
    {"time", [](TSpoolEntry& e) -> std::string& { return e.Clock.Time; }, true},
    {"queued", [](TSpoolEntry& e) -> std::string& { return e.Queued; }, false},
    {"failed", [](TSpoolEntry& e) -> std::string& { return e.Failed; }, false},
};

void AppendEscaped(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

bool Unescape(std::string_view value, std::string& out) {
  out.clear();
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return false;
    switch (value[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

std::tm UtcTime(long long unix_micros) {
  const std::time_t seconds = static_cast<std::time_t>(unix_micros / 1000000);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  return utc;
}

}  // namespace

std::span<const TSpoolEntryKey> SpoolEntryKeys() { return kKeys; }

std::string FormatSpoolEntry(const TSpoolEntry& entry) {
  // The fields are only read: the table's accessors serve the parser too.
  auto& values = const_cast<TSpoolEntry&>(entry);
  std::string text(kFirstLine);
  text += '\n';
  for (const TSpoolEntryKey& key : kKeys) {
    const std::string& value = key.Field(values);
    if (!key.Required && value.empty()) continue;
    text += key.Key;
    text += ": ";
    AppendEscaped(text, value);
    text += '\n';
  }
  return text;
}

bool ParseSpoolEntry(std::string_view text, TSpoolEntry& entry, std::string& error) {
  entry = TSpoolEntry{};
  std::array<bool, std::size(kKeys)> seen{};
  size_t at = 0;
  int line_number = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    // An editor on Windows may have saved the file with \r\n.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line_number == 1) {
      // A byte order mark from an editor is not part of the first line.
      if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
      if (line != kFirstLine) {
        error = "not an outbox entry (its first line is not \"" + std::string(kFirstLine) + "\")";
        return false;
      }
      continue;
    }
    if (line.empty()) continue;
    const size_t colon = line.find(": ");
    const std::string_view key = line.substr(0, colon);
    if (colon == std::string_view::npos) {
      // "key:" with nothing after it is an empty value.
      if (line.back() != ':') {
        error = "line " + std::to_string(line_number) + " is not \"key: value\"";
        return false;
      }
    }
    const std::string_view raw =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 2);
    const std::string_view name =
        colon == std::string_view::npos ? line.substr(0, line.size() - 1) : key;
    for (size_t i = 0; i < std::size(kKeys); ++i) {
      if (kKeys[i].Key != name) continue;
      if (seen[i]) {
        error = std::string(name) + " is given twice";
        return false;
      }
      if (!Unescape(raw, kKeys[i].Field(entry))) {
        error = std::string(name) + " has a backslash that is not \\\\, \\n or \\r";
        return false;
      }
      seen[i] = true;
    }
  }
  if (line_number == 0) {
    error = "the file is empty";
    return false;
  }
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    if (kKeys[i].Required && !seen[i]) {
      error = std::string(kKeys[i].Key) + " is missing";
      return false;
    }
  }
  return true;
}

std::string SpoolEntryName(long long unix_micros, unsigned long pid, unsigned sequence) {
  const std::tm utc = UtcTime(unix_micros);
  char name[96];
  std::snprintf(name, sizeof name, "%04d%02d%02d-%02d%02d%02d-%06lld-%lu-%u.txt",
                utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                utc.tm_sec, unix_micros % 1000000, pid, sequence);
  return name;
}

std::string UtcStamp(long long unix_micros) {
  const std::tm utc = UtcTime(unix_micros);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return stamp;
}

}  // namespace trelvo
