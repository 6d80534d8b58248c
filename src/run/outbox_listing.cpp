/*
 * Renders outbox entries as text in the order given, without sorting them or reading files. An
 * entry takes one line in padded columns, with an indented line below it when there is a failure
 * or an unconfirmed send to explain, and the totals close the text. Strings from the entries are
 * masked first, so a line break inside a value cannot start a new row.
 */
#include "run/outbox_listing.h"

#include "request/text.h"

namespace trelvo {

namespace {

// Counts bytes, and never cuts: a longer text pushes the later columns to the right.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

std::string Times(int count) { return std::to_string(count) + (count == 1 ? " time" : " times"); }

}  // namespace

std::string FormatOutboxListing(
    const std::vector<TListedEntry>& entries, const std::string& name,
    const std::function<std::string(std::string_view utc)>& local_time) {
  int waiting = 0;
  int failed = 0;
  std::string text;
  for (const TListedEntry& listed : entries) {
    (listed.Failed ? failed : waiting) += 1;
    const TSpoolEntry& entry = listed.Entry;
    // A failed entry shows as failed even if claimed. One being sent is still counted as waiting
    // in the totals.
    const std::string state = listed.Failed ? "failed" : listed.Claimed ? "sending" : "waiting";
    std::string line = Padded(state, 9);
    if (listed.Readable) {
      line +=
          Padded(entry.Queued.empty() ? "-" : MaskControlCharacters(local_time(entry.Queued)), 27) +
          Padded(MaskControlCharacters(entry.Fields.Phone), 13) +
          MaskControlCharacters(entry.Fields.Module) + " / " +
          MaskControlCharacters(entry.Fields.Task);
    } else {
      line += "(cannot be read: " + MaskControlCharacters(listed.Problem) + ")";
    }
    text += line + "  [" + MaskControlCharacters(listed.Name) + "]\n";
    const int attempts = SpoolEntryAttempts(entry);
    // A recorded failure takes the place of the send count, and is shown for unreadable entries
    // too.
    if (!entry.Failed.empty()) {
      text += "         " + MaskControlCharacters(entry.Failed) + "\n";
    } else if (attempts > 0) {
      text +=
          "         sent " + Times(attempts) + ", never confirmed" +
          (entry.Next.empty() ? ""
                              : "; next send " + MaskControlCharacters(local_time(entry.Next))) +
          "\n";
    }
  }
  if (entries.empty()) return "outbox " + name + ": nothing waiting, nothing failed\n";
  return text + "outbox " + name + ": " + std::to_string(waiting) + " waiting, " +
         std::to_string(failed) + " failed\n";
}

}  // namespace trelvo
