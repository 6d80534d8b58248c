// One outbox entry as a small text file: its six values and the date and time it was first
// composed, one "key: value" line each, readable (and removable) with a text editor.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "request/clock_text.h"
#include "request/notification_fields.h"

namespace trelvo {

/// One kept notification. Nothing of the gateway's settings is kept, the secrets least of all.
struct TSpoolEntry {
  TNotificationFields Fields;
  TClockText Clock;
  std::string Queued;  ///< when it was written, UTC ("2026-12-18T14:05:09Z"); information only
  std::string Failed;  ///< why the gateway refused it for good (entries in failed/ only)
};

/// One value of an entry's file: its key, the field that holds it, and whether an entry needs it.
struct TSpoolEntryKey {
  std::string_view Key;
  std::string& (*Field)(TSpoolEntry& entry);
  bool Required;  ///< a file without it is not an entry; an optional value is written when set
};

/// Every key of the file, in the order it is written: headline1, headline2, module, task,
/// status, phone, date, time (required), queued and failed (optional).
std::span<const TSpoolEntryKey> SpoolEntryKeys();

/// The file's text: a first line "trelvo-outbox 1", then one "key: value" line for each key of
/// SpoolEntryKeys() (an optional one only when set). A backslash, a line feed and a carriage
/// return inside a value are written as \\, \n and \r; every other byte as it is.
std::string FormatSpoolEntry(const TSpoolEntry& entry);

/// Reads a file's text back. False with `error` when it is not an entry: another first line, a
/// line without ": ", an unknown escape, a value given twice, or a required value missing.
/// Unknown keys are skipped, so a later version's additions do not make an entry unreadable.
bool ParseSpoolEntry(std::string_view text, TSpoolEntry& entry, std::string& error);

/// The name of an entry written at `unix_micros` (UTC) by process `pid`, its `sequence`-th of the
/// process: "20261218-140509-123456-4242-1.txt". Names sort in the order entries were written.
std::string SpoolEntryName(long long unix_micros, unsigned long pid, unsigned sequence);

/// "2026-12-18T14:05:09Z" for `unix_micros`.
std::string UtcStamp(long long unix_micros);

}  // namespace trelvo
