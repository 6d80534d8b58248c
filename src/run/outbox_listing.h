// What `trelvo --outbox` shows: every entry waiting, in the order it goes out, then every entry
// set aside, with when it was queued, its phone, module and task, and why it waits or failed, as
// mailq shows a mail queue.
#pragma once

#include <string>
#include <vector>

#include "outbox/spool.h"

namespace trelvo {

/// The listing of `entries` (ListOutbox's) of the outbox `name`. The phone is shown in full, as
/// --dry-run shows it: the outbox is its owner's to read. Values are shown on one line each, a
/// control character as "?".
std::string FormatOutboxListing(const std::vector<TListedEntry>& entries, const std::string& name);

}  // namespace trelvo
