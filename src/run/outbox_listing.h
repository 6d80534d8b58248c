// What `trelvo --outbox` shows: every entry waiting, in the order it goes out, then every entry
// set aside, with when it was queued, its phone, module and task, and why it waits or failed, as
// mailq shows a mail queue.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "outbox/spool.h"
#include "request/clock_text.h"

namespace trelvo {

/// The listing of `entries` (ListOutbox's) of the outbox `name`. The phone is shown in full, as
/// --dry-run shows it: the outbox is its owner's to read. Values are shown on one line each, a
/// control character as "?". When an entry was queued is shown as `local_time` gives it (local
/// time with its offset, as the run log shows times; the entry keeps UTC).
std::string FormatOutboxListing(
    const std::vector<TListedEntry>& entries, const std::string& name,
    const std::function<std::string(std::string_view utc)>& local_time = LocalTimeOfUtc);

}  // namespace trelvo
