// Test helper: a broken-down local time from its calendar fields.
#pragma once

#include <ctime>

namespace trelvo::testing_support {

/// The std::tm of a local date and time, as the clock would give it.
inline std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

}  // namespace trelvo::testing_support
