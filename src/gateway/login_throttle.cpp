/*
 * Holds back password guessing by keeping a failure count and an earliest next time for each peer,
 * plus one such entry for all peers together. A caller asks WaitFor before checking a password,
 * then reports the outcome through Failed or Succeeded; WaitFor itself changes nothing. One mutex
 * guards both the map and the shared entry.
 */
#include "gateway/login_throttle.h"

#include <algorithm>

namespace trelvo::gateway {

std::chrono::seconds TLoginThrottle::WaitFor(const std::string& peer, TClock::time_point now) {
  std::lock_guard lock(Mutex);
  TClock::time_point not_before = All.NotBefore;
  if (const auto it = Peers.find(peer); it != Peers.end()) {
    not_before = std::max(not_before, it->second.NotBefore);
  }
  if (not_before <= now) return std::chrono::seconds(0);
  // Rounded up, so that a client waiting the time given is not refused again.
  return std::chrono::ceil<std::chrono::seconds>(not_before - now);
}

void TLoginThrottle::Count(TPeer& entry, int free_failures, TClock::time_point now) {
  // The shared entry expires only here, since Failed drops stale peer entries itself.
  if (entry.Failures > 0 && now - entry.LastFailure > kMemory) entry = TPeer{};
  ++entry.Failures;
  entry.LastFailure = now;
  const int beyond = entry.Failures - free_failures;
  if (beyond > 0) {
    // 1, 2, 4, ... seconds, at most the longest wait (the shift is bounded before it can overflow).
    const auto wait =
        beyond > 7 ? kLongestWait : std::min(kFirstWait * (1 << (beyond - 1)), kLongestWait);
    entry.NotBefore = now + wait;
  }
}

void TLoginThrottle::Failed(const std::string& peer, TClock::time_point now) {
  std::lock_guard lock(Mutex);
  auto it = Peers.find(peer);
  if (it != Peers.end() && now - it->second.LastFailure > kMemory) {
    Peers.erase(it);
    it = Peers.end();
  }
  if (it == Peers.end()) {
    // Only a new peer can evict another, so the map never exceeds kMaxPeers.
    if (Peers.size() >= kMaxPeers) {
      Peers.erase(std::min_element(Peers.begin(), Peers.end(), [](const auto& a, const auto& b) {
        return a.second.LastFailure < b.second.LastFailure;
      }));
    }
    it = Peers.emplace(peer, TPeer{}).first;
  }
  Count(it->second, kFreeFailures, now);
  Count(All, GlobalFreeFailures, now);
}

void TLoginThrottle::Succeeded(const std::string& peer) {
  std::lock_guard lock(Mutex);
  Peers.erase(peer);
}

}  // namespace trelvo::gateway
