#include "gateway/answer_backlog.h"

#include <algorithm>

namespace trelvo::gateway {

std::vector<TAnswerBacklog::TConnection> TAnswerBacklog::Hold(TConnection connection, size_t bytes,
                                                              TClock::time_point since) {
  std::lock_guard lock(Mutex);
  THeld& held = Held[connection];
  // A new entry starts at 0 bytes, so one formula also serves replacement: 30 in place of 60
  // lowers the total by 30.
  Sum = Sum - held.Bytes + bytes;
  held = {bytes, since};
  std::vector<TConnection> closed;
  if (Sum <= Ceiling) return closed;
  // The longest waits first: a reader that takes nothing is the one holding memory for nobody.
  std::vector<std::pair<TClock::time_point, TConnection>> oldest;
  for (const auto& [other, one] : Held) {
    if (other != connection) oldest.emplace_back(one.Since, other);
  }
  std::sort(oldest.begin(), oldest.end());
  for (const auto& [ignored, other] : oldest) {
    if (Sum <= Ceiling) break;
    Sum -= Held[other].Bytes;
    Held.erase(other);
    closed.push_back(other);
  }
  return closed;
}

void TAnswerBacklog::Release(TConnection connection) {
  std::lock_guard lock(Mutex);
  const auto it = Held.find(connection);
  if (it == Held.end()) return;
  Sum -= it->second.Bytes;
  Held.erase(it);
}

}  // namespace trelvo::gateway
