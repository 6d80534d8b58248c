// One outbox entry as a small text file: its six values and the date and time it was first
// composed, one "key: value" line each, readable (and removable) with a text editor.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "request/clock_text.h"
#include "request/notification_fields.h"

namespace trelvo {

/// The most bytes an entry's file may hold: several times what six values of any command line
/// make (Linux takes at most 128 KiB an argument, Windows 32 767 characters a command line). A
/// larger file in the outbox is no entry and is not read: a run would otherwise hold all of it
/// in memory and spend its deadline reading it.
inline constexpr size_t kMaxSpoolEntryBytes = size_t{4} << 20;

/// One kept notification. Nothing of the gateway's settings is kept, the secrets least of all.
struct TSpoolEntry {
  TNotificationFields Fields;
  TClockText Clock;
  std::string Queued;    ///< when it was written (or sent again by --requeue), UTC
                         ///< ("2026-12-18T14:05:09Z"): its age counts from then
  std::string Failed;    ///< when and why it was set aside (entries in failed/ only)
  std::string Attempts;  ///< sends that no answer confirmed or refused, a whole number; empty: none
  std::string Next{};    ///< not sent again before this time, UTC (as Queued); empty: at once
};

/// One value of an entry's file: its key, the field that holds it, and whether an entry needs it.
struct TSpoolEntryKey {
  std::string_view Key;
  std::string& (*Field)(TSpoolEntry& entry);
  bool Required;  ///< a file without it is not an entry; an optional value is written when set
};

/// Every key of the file, in the order it is written: headline1, headline2, module, task,
/// status, phone, date, time (required), queued, attempts, next and failed (optional). A version
/// that knows fewer keys skips the others, so the first line stays "trelvo-outbox 1".
std::span<const TSpoolEntryKey> SpoolEntryKeys();

/// The file's text: a first line "trelvo-outbox 1", then one "key: value" line for each key of
/// SpoolEntryKeys() (an optional one only when set). A backslash, a line feed and a carriage
/// return inside a value are written as \\, \n and \r; every other byte as it is.
std::string FormatSpoolEntry(const TSpoolEntry& entry);

/// Reads a file's text back. False with `error` when it is not an entry: another first line, a
/// line without ": ", an unknown escape, a value given twice, or a required value missing.
/// Unknown keys are skipped, so a later version's additions do not make an entry unreadable.
bool ParseSpoolEntry(std::string_view text, TSpoolEntry& entry, std::string& error);

/// The name of the entry with place `sequence` in the queue (one more than any entry the outbox
/// holds), written by process `pid` as its `count`-th: "q000000000042-4242-1.txt". Names sort in
/// the order of their places, whatever the clock says, and after every name of the form earlier
/// versions wrote ("20261218-140509-123456-4242-1.txt", by the time), which keep their order.
std::string SpoolEntryName(unsigned long long sequence, unsigned long pid, unsigned count);

/// The place in the queue of an entry's name (its stem or its file name); 0 for a name of the
/// earlier form, which comes before every place.
unsigned long long SpoolEntrySequence(std::string_view name);

/// The whole number of `attempts` (0 when empty or not a number).
int SpoolEntryAttempts(const TSpoolEntry& entry);

/// "2026-12-18T14:05:09Z" for `unix_micros`.
std::string UtcStamp(long long unix_micros);

/// The seconds since 1970 of a stamp UtcStamp writes; false when `stamp` is not one.
bool ParseUtcStamp(std::string_view stamp, long long& unix_seconds);

/// The reason of the last "failed: " line of a file's text, even one that is no entry (a damaged
/// file moved aside gets that line appended); empty when it has none.
std::string FailedLineOf(std::string_view text);

}  // namespace trelvo
