/*
 * Handles date and time text without asking the system for locale data. The two pattern readers
 * reduce a locale's date pattern to the separator between its first two fields, and FormatDate
 * sets it between day, month and year, whatever order the pattern had. CheckClockText judges
 * finished texts. LocalTimeOfUtc computes the moment of a UTC stamp itself and leaves the step to
 * local time to LocalTimeAt.
 */
#include "request/clock_text.h"

#include <cstdio>
#include <utility>

#include "request/text.h"

namespace trelvo {

bool CheckClockText(const TClockText& clock, std::string& problem) {
  const std::pair<const char*, const std::string*> values[] = {{"date", &clock.Date},
                                                               {"time", &clock.Time}};
  // The date is tested before the time and the first bad character ends the check, so `problem`
  // names one fault: a time of "14:05&" gives: its time holds "&", which no clock writes.
  for (const auto& [name, value] : values) {
    if (value->empty()) {
      problem = std::string("its ") + name + " is empty";
      return false;
    }
    for (const char c : *value) {
      // A "+" is a clock's own: a zone offset or a zone named by its offset ("+0100", "+04").
      if (IsControlCharacter(c) || std::string_view("&#%?=").find(c) != std::string_view::npos) {
        const std::string shown = IsControlCharacter(c) ? std::string("a control character")
                                                        : "\"" + std::string(1, c) + "\"";
        problem = std::string("its ") + name + " holds " + shown + ", which no clock writes";
        return false;
      }
    }
  }
  return true;
}

std::string DateSeparatorFromPattern(std::string_view pattern) {
  // Expand the composite fields that stand for a whole date.
  if (pattern.find("%D") != std::string_view::npos) return "/";
  if (pattern.find("%F") != std::string_view::npos) return "-";
  // Where the text after the first field begins. With "%d.%m.%Y" it becomes 2, the next "%" is
  // found at 3, and the one character between them is ".".
  size_t first = std::string_view::npos;
  for (size_t i = 0; i + 1 < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    size_t field_end = i + 1;
    // Skip strftime flags and modifiers (%Ey, %Od, %-d, %_m, ...).
    while (field_end < pattern.size() &&
           std::string_view("EO-_0^#").find(pattern[field_end]) != std::string_view::npos) {
      ++field_end;
    }
    if (field_end >= pattern.size()) break;
    if (first == std::string_view::npos) {
      first = field_end + 1;
      i = field_end;
      continue;
    }
    std::string separator(pattern.substr(first, i - first));
    return separator.empty() ? "/" : separator;
  }
  return "/";
}

std::string DateSeparatorFromWindowsPattern(std::string_view pattern) {
  auto is_field = [](char c) { return c == 'd' || c == 'M' || c == 'y'; };
  bool seen_field = false;
  // Tells a repeated letter from a new field: at the second "d" of "dd" it is still set, while at
  // the "M" after "dd/" it is not, which ends the search.
  bool in_field = false;
  std::string separator;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (is_field(c)) {
      if (seen_field && !in_field) return separator.empty() ? "/" : separator;
      seen_field = in_field = true;
      continue;
    }
    in_field = false;
    if (c == 'g') continue;
    if (c == '\'') {
      // Quoted literal text; two quotes in a row, inside or outside it, stand for one quote.
      if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        if (seen_field) separator += '\'';
        ++i;
        continue;
      }
      // Stops on the closing quote, which the outer loop's increment then steps over.
      for (++i; i < pattern.size(); ++i) {
        if (pattern[i] != '\'') {
          if (seen_field) separator += pattern[i];
        } else if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
          if (seen_field) separator += '\'';
          ++i;
        } else {
          break;
        }
      }
      continue;
    }
    // Literal text ahead of the first field is dropped, as it separates nothing.
    if (seen_field) separator += c;
  }
  return "/";
}

std::string FormatDate(const std::tm& local, std::string_view separator) {
  char text[64];
  // The separator is a view that need not end in a NUL, so its size is given as the precision.
  const int length =
      std::snprintf(text, sizeof text, "%02d%.*s%02d%.*s%04d", local.tm_mday,
                    static_cast<int>(separator.size()), separator.data(), local.tm_mon + 1,
                    static_cast<int>(separator.size()), separator.data(), local.tm_year + 1900);
  if (length > 0 && static_cast<size_t>(length) < sizeof text) return std::string(text, length);
  return std::to_string(local.tm_mday) + std::string(separator) + std::to_string(local.tm_mon + 1) +
         std::string(separator) + std::to_string(local.tm_year + 1900);
}

std::string LocalTimeOfUtc(std::string_view utc) {
  std::tm parts{};
  int year = 0;
  int month = 0;
  char zone = 0;
  char rest = 0;
  std::string text(utc);
  // Seven conversions mean that the zone letter was read and nothing came after it: the eighth,
  // `rest`, has to fail.
  if (text.size() != 20 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%c", &year, &month, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone, &rest) != 7 ||
      zone != 'Z' || month < 1 || month > 12 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
      parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60) {
    return text;
  }
  // Days from 1970-01-01 to the date (the proleptic Gregorian calendar), without the C
  // library's time zone.
  const int y = year - (month <= 2 ? 1 : 0);
  // Years are counted from March, which puts the leap day last. 2026-12-18 is year 26 of era 5 and
  // day 292 of that year, so day 9788 of the era and 20805 days after 1970-01-01.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + parts.tm_mday - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const long long days = static_cast<long long>(era) * 146097 + day_of_era - 719468;
  const auto when = static_cast<std::time_t>(days * 86400 + parts.tm_hour * 3600 +
                                             parts.tm_min * 60 + parts.tm_sec);
  std::tm local{};
  long offset = 0;
  if (!LocalTimeAt(when, local, offset)) return text;
  // The sign is written apart from the hours: an offset of -30 minutes has 0 whole hours, which
  // would lose it.
  const long magnitude = offset < 0 ? -offset : offset;
  char stamp[96];  // room for any int the fields could hold
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return stamp;
}

}  // namespace trelvo
