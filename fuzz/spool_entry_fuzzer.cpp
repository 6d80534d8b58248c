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

// Every value of the file's key table alike.
bool Same(trelvo::TSpoolEntry a, trelvo::TSpoolEntry b) {
  for (const trelvo::TSpoolEntryKey& key : trelvo::SpoolEntryKeys()) {
    if (key.Field(a) != key.Field(b)) return false;
  }
  return true;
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

  // The bytes as values, one per key of the file: split at 0x1F, written, read back unchanged.
  trelvo::TSpoolEntry written;
  const auto keys = trelvo::SpoolEntryKeys();
  size_t at = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    const size_t end = i + 1 == keys.size() ? text.size() : text.find('\x1f', at);
    keys[i].Field(written) =
        std::string(text.substr(at, (end == std::string_view::npos ? text.size() : end) - at));
    at = end == std::string_view::npos || end >= text.size() ? text.size() : end + 1;
  }
  const std::string file = trelvo::FormatSpoolEntry(written);
  trelvo::TSpoolEntry back;
  FUZZ_CHECK(trelvo::ParseSpoolEntry(file, back, error), error + "\n" + file);
  FUZZ_CHECK(Same(written, back), file);
  return 0;
}
