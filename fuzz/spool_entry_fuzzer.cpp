// The outbox entry format over any bytes, as an administrator's editor (or a damaged disk) may
// leave a file: parsing never crashes and gives one line of error or an entry; an entry that
// parses is written back in the canonical form, which parses to the same values and writes the
// same text again; any values written parse back to themselves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "outbox/spool_entry.h"

namespace {

bool Same(const trelvo::TSpoolEntry& a, const trelvo::TSpoolEntry& b) {
  return a.Fields.Headline1 == b.Fields.Headline1 && a.Fields.Headline2 == b.Fields.Headline2 &&
         a.Fields.Module == b.Fields.Module && a.Fields.Task == b.Fields.Task &&
         a.Fields.Status == b.Fields.Status && a.Fields.Phone == b.Fields.Phone &&
         a.Clock.Date == b.Clock.Date && a.Clock.Time == b.Clock.Time && a.Queued == b.Queued &&
         a.Failed == b.Failed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  trelvo::TSpoolEntry entry;
  std::string error;
  if (trelvo::ParseSpoolEntry(text, entry, error)) {
    const std::string canonical = trelvo::FormatSpoolEntry(entry);
    trelvo::TSpoolEntry again;
    FUZZ_CHECK(trelvo::ParseSpoolEntry(canonical, again, error), canonical);
    FUZZ_CHECK(Same(entry, again), canonical);
    FUZZ_CHECK(trelvo::FormatSpoolEntry(again) == canonical, canonical);
  } else {
    FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos, error);
  }

  // The bytes as values: split into ten, written, read back unchanged.
  trelvo::TSpoolEntry written;
  std::string* values[] = {&written.Fields.Headline1, &written.Fields.Headline2,
                           &written.Fields.Module,    &written.Fields.Task,
                           &written.Fields.Status,    &written.Fields.Phone,
                           &written.Clock.Date,       &written.Clock.Time,
                           &written.Queued,           &written.Failed};
  size_t at = 0;
  for (size_t i = 0; i < std::size(values); ++i) {
    const size_t end = i + 1 == std::size(values) ? text.size() : text.find('\x1f', at);
    *values[i] =
        std::string(text.substr(at, (end == std::string_view::npos ? text.size() : end) - at));
    at = end == std::string_view::npos || end >= text.size() ? text.size() : end + 1;
  }
  const std::string file = trelvo::FormatSpoolEntry(written);
  trelvo::TSpoolEntry back;
  FUZZ_CHECK(trelvo::ParseSpoolEntry(file, back, error), error + "\n" + file);
  FUZZ_CHECK(Same(written, back), file);
  return 0;
}
