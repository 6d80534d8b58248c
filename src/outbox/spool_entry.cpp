/*
 * Converts queued notifications to and from the text kept in outbox files, along with the numbers,
 * attempt counts and UTC times that go with them. One key table drives both directions: formatting
 * walks it to write "key: value" lines, and parsing looks up each line's key in it and then checks
 * that the required ones were seen. Escaping keeps a value on one line, so line breaks alone
 * separate the fields. Nothing here touches the disk or keeps state between calls; failures come
 * back as false with a message, or as 0 or empty text.
 */
#include "outbox/spool_entry.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace trelvo {

namespace {

constexpr std::string_view kFirstLine = "trelvo-outbox 1";

// Table order is the order of the lines in a file. The last column marks keys that must be present
// when read; the others are written only when they hold something. Each accessor returns a
// reference into the entry, so the parser can write through it.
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
    {"attempts", [](TSpoolEntry& e) -> std::string& { return e.Attempts; }, false},
    {"next", [](TSpoolEntry& e) -> std::string& { return e.Next; }, false},
    {"failed", [](TSpoolEntry& e) -> std::string& { return e.Failed; }, false},
};

// The backslash is escaped too, so a typed backslash followed by "n" does not come back as a line
// break. A carriage return is escaped because the parser drops a raw one at the end of a line.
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

// Reverses AppendEscaped. On false, `out` holds only the part before the bad escape.
bool Unescape(std::string_view value, std::string& out) {
  out.clear();
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    // Steps onto the character after the backslash; a backslash that ends the value has none.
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

// Required keys are written even when their value is empty, since ParseSpoolEntry rejects an entry
// that lacks one.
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

namespace {

using TSeenKeys = std::array<bool, std::size(kKeys)>;

// One "key: value" line after the first ("key:" with nothing after it is an empty value);
// unknown keys are skipped.
bool ParseEntryLine(std::string_view line, int line_number, TSpoolEntry& entry, TSeenKeys& seen,
                    std::string& error) {
  // The first ": " splits the line, so a value may itself contain ": ". `line` must not be empty
  // because back() is read; the caller skips blank lines.
  const size_t colon = line.find(": ");
  if (colon == std::string_view::npos && line.back() != ':') {
    error = "line " + std::to_string(line_number) + " is not \"key: value\"";
    return false;
  }
  const std::string_view raw =
      colon == std::string_view::npos ? std::string_view() : line.substr(colon + 2);
  // Without ": " the line ends in a colon, which is cut off: "phone:" gives the key "phone" and an
  // empty value, as when an editor strips the trailing space.
  const std::string_view name =
      colon == std::string_view::npos ? line.substr(0, line.size() - 1) : line.substr(0, colon);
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
  return true;
}

}  // namespace

// Resets `entry` first, so optional keys that are absent end up empty. On false it may be partly
// filled.
bool ParseSpoolEntry(std::string_view text, TSpoolEntry& entry, std::string& error) {
  entry = TSpoolEntry{};
  TSeenKeys seen{};
  size_t at = 0;
  int line_number = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The last line may lack its newline; `at` then moves past the end and the loop stops.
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
    if (!line.empty() && !ParseEntryLine(line, line_number, entry, seen, error)) return false;
  }
  if (line_number == 0) {
    error = "the file is empty";
    return false;
  }
  // Presence counts here, not content: a required key with an empty value passes.
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    if (kKeys[i].Required && !seen[i]) {
      error = std::string(kKeys[i].Key) + " is missing";
      return false;
    }
  }
  return true;
}

// Zero padding makes names sort as text in numeric order for up to 12 digits: 41, 4242 and 1 give
// "q000000000041-4242-1.txt".
std::string SpoolEntryName(unsigned long long sequence, unsigned long pid, unsigned count) {
  char name[96];
  std::snprintf(name, sizeof name, "q%012llu-%lu-%u.txt", sequence, pid, count);
  return name;
}

// Reading stops at the first non-digit, so "q000000000041-4242-1.txt" gives 41. Names without the
// "q", without digits after it or with a number too large give 0.
unsigned long long SpoolEntrySequence(std::string_view name) {
  if (name.size() < 2 || name[0] != 'q') return 0;
  unsigned long long sequence = 0;
  const auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), sequence);
  return ec == std::errc() && end != name.data() + 1 ? sequence : 0;
}

// The whole text must be a positive number that fits an int: "3" gives 3, while "", "3x" and "-1"
// count as 0.
int SpoolEntryAttempts(const TSpoolEntry& entry) {
  int attempts = 0;
  const std::string& text = entry.Attempts;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), attempts);
  return ec == std::errc() && end == text.data() + text.size() && attempts > 0 ? attempts : 0;
}

// Fractions of a second are dropped. Years of four digits give the 20 characters ParseUtcStamp
// expects.
std::string UtcStamp(long long unix_micros) {
  const std::tm utc = UtcTime(unix_micros);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return stamp;
}

bool ParseUtcStamp(std::string_view stamp, long long& unix_seconds) {
  // "YYYY-MM-DDTHH:MM:SSZ"
  if (stamp.size() != 20 || stamp[4] != '-' || stamp[7] != '-' || stamp[10] != 'T' ||
      stamp[13] != ':' || stamp[16] != ':' || stamp[19] != 'Z') {
    return false;
  }
  const auto number = [&](size_t at, size_t length, int& out) {
    const auto [end, ec] = std::from_chars(stamp.data() + at, stamp.data() + at + length, out);
    // The number must fill its whole field, so "1x" is refused.
    return ec == std::errc() && end == stamp.data() + at + length;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
      !number(14, 2, minute) || !number(17, 2, second) || month < 1 || month > 12 || day < 1 ||
      day > 31 || hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  // Days from 1970-01-01 to the civil date (proleptic Gregorian).
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const long long days = static_cast<long long>(era) * 146097 + day_of_era - 719468;
  unix_seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

// Searches the raw text instead of parsing it, so a reason can be found even in a damaged entry.
// The last such line wins, and the leading newline in the search keeps it from matching inside
// another line.
std::string FailedLineOf(std::string_view text) {
  constexpr std::string_view kKey = "failed: ";
  size_t at = text.rfind("\nfailed: ");
  if (at != std::string_view::npos) {
    ++at;
  } else if (text.substr(0, kKey.size()) == kKey) {
    at = 0;
  } else {
    return {};
  }
  std::string_view value = text.substr(at + kKey.size());
  value = value.substr(0, value.find('\n'));
  if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
  std::string out;
  // A reason with a bad escape is returned as it stands rather than lost.
  return Unescape(value, out) ? out : std::string(value);
}

}  // namespace trelvo
