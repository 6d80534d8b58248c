// How often the UI password may be tried: a few wrong guesses are free, then each further one
// makes the guesser wait twice as long before its next guess is even checked. Counted per peer
// address, and once more over all peers together, so that guesses spread over many addresses
// are held too.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace trelvo::gateway {

/// Wrong passwords counted per peer address and over all of them. Safe to use from several
/// threads.
class TLoginThrottle {
 public:
  using TClock = std::chrono::steady_clock;

  /// Wrong guesses a peer may make before it has to wait.
  static constexpr int kFreeFailures = 5;
  /// Wrong guesses all peers together may make before every peer has to wait.
  static constexpr int kGlobalFreeFailures = 20;
  /// The wait after the first failure beyond the free ones; it doubles with each further one.
  static constexpr std::chrono::seconds kFirstWait{1};
  static constexpr std::chrono::seconds kLongestWait{60};
  /// A peer's failures are forgotten this long after its last one.
  static constexpr std::chrono::minutes kMemory{15};
  /// Peers remembered at most; when full, the one whose last failure is oldest is forgotten.
  static constexpr size_t kMaxPeers = 4096;

  explicit TLoginThrottle(int global_free_failures = kGlobalFreeFailures)
      : GlobalFreeFailures(global_free_failures) {}

  /// How long `peer` must still wait before its next password may be checked: the longer of its
  /// own wait and the one over all peers; zero when now.
  std::chrono::seconds WaitFor(const std::string& peer, TClock::time_point now);
  /// Counts a wrong password from `peer`.
  void Failed(const std::string& peer, TClock::time_point now);
  /// Forgets the failures of `peer` after a right password (not those counted over all peers).
  void Succeeded(const std::string& peer);

 private:
  struct TPeer {
    int Failures = 0;
    TClock::time_point LastFailure;
    TClock::time_point NotBefore;
  };
  /// Counts one failure in `entry` at `now`, after `free_failures` free ones.
  static void Count(TPeer& entry, int free_failures, TClock::time_point now);

  const int GlobalFreeFailures;
  std::mutex Mutex;
  std::map<std::string, TPeer> Peers;
  TPeer All;
};

}  // namespace trelvo::gateway
