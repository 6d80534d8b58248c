#include "request/host_port.h"

#include <charconv>

#include "request/text.h"

namespace trelvo {

TAddressParts SplitAddress(std::string_view address) {
  TAddressParts parts{.Scheme = "http", .HostPort = address};
  if (const size_t end = address.find("://"); end != std::string_view::npos) {
    parts.Scheme = LowerAsciiName(address.substr(0, end));
    parts.HostPort = address.substr(end + 3);
  }
  parts.HostPort = parts.HostPort.substr(0, parts.HostPort.find_first_of("/?#"));
  if (const size_t at = parts.HostPort.rfind('@'); at != std::string_view::npos) {
    parts.HostPort.remove_prefix(at + 1);
  }
  return parts;
}

std::optional<THostPort> SplitHostPort(std::string_view host_port) {
  THostPort split;
  if (!host_port.empty() && host_port.front() == '[') {
    const size_t close = host_port.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    split.Host = host_port.substr(1, close - 1);
    split.Written = host_port.substr(0, close + 1);
    split.Bracketed = true;
  } else {
    split.Host = host_port.substr(0, host_port.find(':'));
    split.Written = split.Host;
  }
  split.AfterHost = host_port.substr(split.Written.size());
  return split;
}

std::optional<int> ParsePort(std::string_view digits) {
  // from_chars alone would take a sign.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  int port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

}  // namespace trelvo
