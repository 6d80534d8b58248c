// The date and time texts stamped on a notification, in the user's locale.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace trelvo {

/// Date and time text of one reading of the clock, UTF-8.
struct TClockText {
  std::string Date;  ///< "dd/mm/yyyy" with the locale's date separator in place of "/"
  std::string Time;  ///< the locale's own time format, e.g. "14:05:09" or "02:05:09 PM"
};

/// True when `clock` is text a clock gives: neither value empty, no control character, and none
/// of the characters that would end or add a field of an address ("&", "#", "%", "?", "="). A
/// "+" stays: time formats with a zone write one ("kl. 14.05 +0100", "02:05:09 PM +04"). False
/// with `problem` (one line, naming the value) otherwise: an entry kept for later was edited by
/// hand.
bool CheckClockText(const TClockText& clock, std::string& problem);

/// Reads the local clock once and formats it in the process's time locale (LC_TIME; on Windows
/// the user's locale).
TClockText ReadClockText();

/// Formats a broken-down local time in the named time locale ("pt_BR.UTF-8"; on Windows
/// "pt-BR"); an empty name means the process's own. An unknown locale name formats as the "C"
/// locale does.
TClockText FormatClockText(const std::tm& local, std::string_view locale_name);

/// A time as the outbox keeps it, UTC ("2026-12-18T17:05:09Z"), as local time with the offset
/// from UTC that held then ("2026-12-18T14:05:09-03:00"), as the run log and the message show
/// times; `utc` as it is when it is no such time.
std::string LocalTimeOfUtc(std::string_view utc);

/// The local time and its offset from UTC, in minutes east, at `when` (-posix / -win32); false
/// when the system cannot say.
bool LocalTimeAt(std::time_t when, std::tm& local, long& offset_minutes);

/// "dd", "mm" and "yyyy" of `local`, joined by `separator`.
std::string FormatDate(const std::tm& local, std::string_view separator);

/// The date separator of a date pattern in strftime form ("%m/%d/%Y" gives "/",
/// "%d.%m.%Y" gives "."): the text between its first two fields; "/" when there is none.
std::string DateSeparatorFromPattern(std::string_view pattern);

/// The date separator of a Windows short date pattern ("dd/MM/yyyy" gives "/", "d. M. yyyy"
/// gives ". ", "yyyy'年'M'月'd'日'" gives "年"): the literal text between its first two day,
/// month or year fields, quotes removed; era fields (g) are skipped; "/" when there is none.
std::string DateSeparatorFromWindowsPattern(std::string_view pattern);

}  // namespace trelvo
