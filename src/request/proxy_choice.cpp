/*
 * Picks the proxy in two steps: the setting or the environment proposes one, then no_proxy may
 * withdraw it. ProxyForUrl takes the URL apart and supplies the process environment, while
 * ProxyFor does the choosing through a lookup function, so it can run on any set of variables. The
 * host is classed once as IPv4, IPv6 or name, and that class decides how the no_proxy entries are
 * compared with it.
 */
#include "request/proxy_choice.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "request/host_port.h"
#include "request/text.h"

namespace trelvo {

namespace {

// The order of `names` is the priority: the first one with a non-empty value wins, and an empty
// one lets the search go on.
std::optional<std::string> Variable(
    std::initializer_list<const char*> names,
    const std::function<std::optional<std::string>(const char* name)>& get_env) {
  for (const char* name : names) {
    if (auto value = get_env(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

// A dotted IPv4 address as inet_pton reads one: four decimal numbers up to 255, no leading zero.
std::optional<uint32_t> Ipv4(std::string_view text) {
  uint32_t address = 0;
  int parts = 0;
  size_t at = 0;
  while (parts < 4) {
    const size_t start = at;
    unsigned value = 0;
    // At most three digits are taken, so the value cannot pass 999; a fourth digit is left over
    // and fails the check for a dot or the end.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    if (at == start || value > 255 || (at - start > 1 && text[start] == '0')) return std::nullopt;
    address = (address << 8) | value;
    ++parts;
    if (parts < 4) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
  }
  if (at != text.size()) return std::nullopt;
  return address;
}

// One no_proxy entry against an IPv4 host: an address, or a network with /bits.
bool MatchesIpv4(uint32_t host, std::string_view entry) {
  unsigned bits = 0;
  if (const size_t slash = entry.find('/'); slash != std::string_view::npos) {
    // As atoi reads it: the leading digits.
    for (size_t i = slash + 1; i < entry.size() && entry[i] >= '0' && entry[i] <= '9'; ++i) {
      bits = bits * 10 + static_cast<unsigned>(entry[i] - '0');
      // Stops a long run of digits from overflowing; anything above 32 is refused below anyway.
      if (bits > 1000) break;
    }
    entry = entry.substr(0, slash);
  }
  if (bits > 32) return false;
  const std::optional<uint32_t> network = Ipv4(entry);
  if (!network) return false;
  // No bits, or "/0", means the address itself. Both 0 and 32 must leave here: a shift by 32 is
  // undefined.
  if (bits == 0 || bits == 32) return host == *network;
  const uint32_t mask = 0xFFFFFFFFU << (32 - bits);
  return ((host ^ *network) & mask) == 0;
}

// One no_proxy entry against a host name: the name itself or a domain it is in.
bool MatchesName(std::string_view name, std::string_view entry) {
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.empty()) return false;
  const std::string lower_name = LowerAsciiName(name);
  const std::string lower_entry = LowerAsciiName(entry);
  if (lower_entry.size() == lower_name.size()) return lower_entry == lower_name;
  // The entry must be strictly shorter, or the index of the dot would wrap below zero. The dot
  // keeps "example" from matching "gwexample" while "api.example" matches.
  return lower_entry.size() < lower_name.size() &&
         lower_name[lower_name.size() - lower_entry.size() - 1] == '.' &&
         lower_name.compare(lower_name.size() - lower_entry.size(), lower_entry.size(),
                            lower_entry) == 0;
}

bool Exempted(std::string_view host, const std::string& no_proxy) {
  if (no_proxy == "*") return true;
  // Also guards host.back() below, which needs at least one character.
  if (host.empty()) return false;
  const std::optional<uint32_t> ipv4 = Ipv4(host);
  const bool ipv6 = !ipv4 && host.find(':') != std::string_view::npos;
  if (!ipv4 && !ipv6 && host.back() == '.') host.remove_suffix(1);
  size_t at = 0;
  while (at < no_proxy.size()) {
    const size_t end = no_proxy.find_first_of(", \t", at);
    const std::string_view entry = std::string_view(no_proxy).substr(
        at, end == std::string::npos ? std::string::npos : end - at);
    // A comma followed by a blank yields an empty entry, which is skipped.
    if (!entry.empty()) {
      if (ipv4   ? MatchesIpv4(*ipv4, entry)
          : ipv6 ? LowerAsciiName(entry.substr(0, entry.find('/'))) == LowerAsciiName(host)
                 : MatchesName(host, entry)) {
        return true;
      }
    }
    // Needed before the step below: npos + 1 wraps to 0 and the scan would start over.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> ProxyFor(
    const std::string& scheme, const std::string& host, const std::string& configured,
    const std::function<std::optional<std::string>(const char* name)>& get_env) {
  std::optional<std::string> proxy;
  if (!configured.empty()) {
    proxy = configured;
  } else {
    proxy = scheme == "https" ? Variable({"https_proxy", "HTTPS_PROXY"}, get_env)
                              : Variable({"http_proxy"}, get_env);
    if (!proxy) proxy = Variable({"all_proxy", "ALL_PROXY"}, get_env);
  }
  if (!proxy) return std::nullopt;
  const std::optional<std::string> no_proxy = Variable({"no_proxy", "NO_PROXY"}, get_env);
  // Comes after the choice, so the configured proxy is subject to no_proxy as well.
  if (no_proxy && Exempted(host, *no_proxy)) return std::nullopt;
  return proxy;
}

std::optional<std::string> ProxyForUrl(const std::string& url, const std::string& configured) {
  const TAddressParts parts = SplitAddress(url);
  const std::optional<THostPort> split = SplitHostPort(parts.HostPort);
  // A host that cannot be split off becomes empty, and then only a no_proxy of "*" exempts it.
  const std::string host = split ? std::string(split->Host) : std::string();
  return ProxyFor(parts.Scheme, host, configured,
                  [](const char* name) -> std::optional<std::string> {
                    const char* value = std::getenv(name);
                    if (value == nullptr) return std::nullopt;
                    return std::string(value);
                  });
}

}  // namespace trelvo
