// Whether SQLite's write-ahead log beside the message store will replay to its end. SQLite
// replays a log up to its first damaged frame and drops the rest without a word, messages that
// were answered 200 among them; the gateway reads the log first and refuses to start on one that
// would lose any. Pure functions over the files' bytes.
#pragma once

#include <string>
#include <string_view>

namespace trelvo::gateway {

/// Why the log `wal` would not replay whole, or empty when it would: its header is damaged, or a
/// frame of this log stands after the first one that fails its checksum, or the log's index
/// `shm` (its last writer's, when it matches this log) counts committed frames that no longer
/// replay. An empty or cut-off log (a write stopped by a crash before its commit) is whole.
std::string WalProblem(std::string_view wal, std::string_view shm);

}  // namespace trelvo::gateway
