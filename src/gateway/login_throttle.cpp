#include "gateway/login_throttle.h"

#include <algorithm>

namespace trelvo::gateway {

std::chrono::seconds TLoginThrottle::WaitFor(const std::string& peer, TClock::time_point now) {
  std::lock_guard lock(Mutex);
  const auto it = Peers.find(peer);
  if (it == Peers.end() || it->second.NotBefore <= now) return std::chrono::seconds(0);
  // Rounded up, so that a client waiting the time given is not refused again.
  return std::chrono::ceil<std::chrono::seconds>(it->second.NotBefore - now);
}

void TLoginThrottle::Failed(const std::string& peer, TClock::time_point now) {
  std::lock_guard lock(Mutex);
  auto it = Peers.find(peer);
  if (it != Peers.end() && now - it->second.LastFailure > kMemory) {
    Peers.erase(it);
    it = Peers.end();
  }
  if (it == Peers.end()) {
    if (Peers.size() >= kMaxPeers) {
      Peers.erase(std::min_element(Peers.begin(), Peers.end(), [](const auto& a, const auto& b) {
        return a.second.LastFailure < b.second.LastFailure;
      }));
    }
    it = Peers.emplace(peer, TPeer{}).first;
  }
  TPeer& entry = it->second;
  ++entry.Failures;
  entry.LastFailure = now;
  const int beyond = entry.Failures - kFreeFailures;
  if (beyond > 0) {
    // 1, 2, 4, ... seconds, at most the longest wait (the shift is bounded before it can overflow).
    const auto wait =
        beyond > 7 ? kLongestWait : std::min(kFirstWait * (1 << (beyond - 1)), kLongestWait);
    entry.NotBefore = now + wait;
  }
}

void TLoginThrottle::Succeeded(const std::string& peer) {
  std::lock_guard lock(Mutex);
  Peers.erase(peer);
}

}  // namespace trelvo::gateway
