#include <windows.h>

#include <cstdio>

#include "request/clock_text.h"
#include "request/wide_text-win32.h"

namespace trelvo {

namespace {

// One locale value as UTF-8, or empty when the locale does not have it.
std::string LocaleValue(const wchar_t* locale, LCTYPE type) {
  wchar_t value[128];
  const int length = GetLocaleInfoEx(locale, type, value, static_cast<int>(std::size(value)));
  // The length counts the closing null, so 1 means an empty value and 0 a failure.
  return length > 1 ? WideToUtf8(std::wstring_view(value, length - 1)) : std::string();
}

}  // namespace

TClockText FormatClockText(const std::tm& local, std::string_view locale_name) {
  // An empty name is the user's own locale, with the user's changes to its formats.
  std::wstring name = Utf8ToWide(locale_name);
  const wchar_t* locale = LOCALE_NAME_USER_DEFAULT;
  // `locale` may point into `name`, which has to live until the last call that uses it. An unknown
  // name gets the invariant locale, not the user's, so its result does not depend on the machine.
  if (!name.empty())
    locale = IsValidLocaleName(name.c_str()) ? name.c_str() : LOCALE_NAME_INVARIANT;

  const std::string separator =
      DateSeparatorFromWindowsPattern(LocaleValue(locale, LOCALE_SSHORTDATE));

  std::string time_format = LocaleValue(locale, LOCALE_STIMEFORMAT);
  if (time_format.empty()) time_format = "HH:mm:ss";
  SYSTEMTIME time{};
  // std::tm counts years from 1900 and months from 0: 126 and 11 become 2026 and 12.
  time.wYear = static_cast<WORD>(local.tm_year + 1900);
  time.wMonth = static_cast<WORD>(local.tm_mon + 1);
  time.wDay = static_cast<WORD>(local.tm_mday);
  time.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time.wHour = static_cast<WORD>(local.tm_hour);
  time.wMinute = static_cast<WORD>(local.tm_min);
  time.wSecond = static_cast<WORD>(local.tm_sec);
  const std::wstring format = Utf8ToWide(time_format);
  wchar_t text[128];
  const int length =
      GetTimeFormatEx(locale, 0, &time, format.c_str(), text, static_cast<int>(std::size(text)));
  if (length > 1) {
    return TClockText{FormatDate(local, separator),
                      WideToUtf8(std::wstring_view(text, length - 1))};
  }
  // Reached when the locale's format could not be applied or gave no text; the time is then plain
  // 24-hour digits.
  char fallback[16];
  std::snprintf(fallback, sizeof fallback, "%02d:%02d:%02d", local.tm_hour, local.tm_min,
                local.tm_sec);
  return TClockText{FormatDate(local, separator), fallback};
}

TClockText ReadClockText() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  std::tm local{};
  local.tm_year = now.wYear - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay;
  local.tm_wday = now.wDayOfWeek;
  local.tm_hour = now.wHour;
  local.tm_min = now.wMinute;
  local.tm_sec = now.wSecond;
  return FormatClockText(local, {});
}

bool LocalTimeAt(std::time_t when, std::tm& local, long& offset_minutes) {
  if (localtime_s(&local, &when) != 0) return false;
  // The offset that held then: the local time read back as if it were UTC, less the moment.
  std::tm copy = local;
  const std::time_t as_utc = _mkgmtime(&copy);
  if (as_utc == -1) return false;
  offset_minutes = static_cast<long>((as_utc - when) / 60);
  return true;
}

}  // namespace trelvo
