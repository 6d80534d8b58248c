#include "browser/retry_rules.h"

#include <algorithm>
#include <charconv>

namespace trelvo::browser {

long RetryAfterSeconds(const std::string& value) {
  long seconds = -1;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec == std::errc::result_out_of_range && end == value.data() + value.size() &&
      value.front() != '-') {
    return kMaxRetryAfterSeconds;
  }
  if (ec != std::errc() || end != value.data() + value.size() || seconds < 0) return -1;
  // Beyond any deadline; held to a day so that it stays a number of milliseconds.
  return std::min(seconds, kMaxRetryAfterSeconds);
}

}  // namespace trelvo::browser
