/*
 * Cuts raw response text into one piece per status line, and looks up single figures in the
 * gateway's stats JSON.
 */
#include "raw_connection.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace trelvo::gateway::e2e {

std::vector<std::pair<int, std::string>> Answers(const std::string& raw) {
  std::vector<std::pair<int, std::string>> answers;
  // A status line starts the text or follows a line feed.
  auto next_after = [&raw](size_t from) {
    for (size_t at = raw.find("HTTP/1.", from); at != std::string::npos;
         at = raw.find("HTTP/1.", at + 1)) {
      // Twelve characters cover "HTTP/1.1 200", so a status line cut short starts no answer.
      if ((at == 0 || raw[at - 1] == '\n') && at + 12 <= raw.size()) return at;
    }
    return std::string::npos;
  };
  for (size_t at = next_after(0); at != std::string::npos;) {
    const size_t next = next_after(at + 1);
    // For the last answer `next` is npos, and substr stops at the end of `raw`.
    answers.emplace_back(std::atoi(raw.substr(at + 9, 3).c_str()), raw.substr(at, next - at));
    at = next;
  }
  return answers;
}

int64_t Stat(const TGatewayProcess& gateway, const char* name) {
  const THttpsResponse stats = gateway.Get("/api/stats");
  // -1 means a status other than 200 or an absent name; malformed JSON throws.
  return stats.Status == 200 ? nlohmann::json::parse(stats.Body).value(name, int64_t{-1}) : -1;
}

}  // namespace trelvo::gateway::e2e
