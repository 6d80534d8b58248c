// The bytes of answers that wait for their readers, over all connections, and which connections
// give way when they pass a ceiling: memory is bounded by what is written as well as by what is
// read, whatever clients ask for and then leave unread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace trelvo::gateway {

/// Bytes held for answers being written, per connection. Safe to use from several threads.
class TAnswerBacklog {
 public:
  using TClock = std::chrono::steady_clock;
  using TConnection = uint64_t;

  explicit TAnswerBacklog(size_t ceiling) : Ceiling(ceiling) {}

  /// Counts `bytes` for `connection`, waiting for its reader since `since` (in place of what it
  /// held before), and returns the connections to close so that the total fits the ceiling
  /// again: those whose answer has waited longest first, never `connection` itself. A connection
  /// returned no longer counts.
  std::vector<TConnection> Hold(TConnection connection, size_t bytes, TClock::time_point since);

  /// Forgets what `connection` held: its answer was written, or it ended.
  void Release(TConnection connection);

 private:
  struct THeld {
    size_t Bytes = 0;
    TClock::time_point Since;
  };
  const size_t Ceiling;
  std::mutex Mutex;
  std::map<TConnection, THeld> Held;
  size_t Sum = 0;
};

}  // namespace trelvo::gateway
