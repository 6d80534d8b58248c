#include "gateway/http_rules.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "request/text.h"

namespace trelvo::gateway {
namespace {

THeadVerdict Bad(int status, std::string error) {
  THeadVerdict verdict;
  verdict.Status = status;
  verdict.Error = std::move(error);
  return verdict;
}

/// `text` without the spaces and tabs around it: HTTP's optional white space, nothing else.
std::string_view TrimSpaces(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

/// The comma-separated items of every line of a field, each without the spaces around it, in
/// lower case; empty items (", ,") are dropped as the list syntax allows.
std::vector<std::string> ListItems(const std::vector<std::string>& lines) {
  std::vector<std::string> items;
  for (const std::string& line : lines) {
    std::string_view rest = line;
    while (true) {
      const size_t comma = rest.find(',');
      const std::string_view item = TrimSpaces(rest.substr(0, comma));
      if (!item.empty()) items.push_back(LowerAsciiName(item));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return items;
}

/// A Host value: a name or address and an optional port, nothing that ends the authority
/// (spaces, '/', '?', '#', '@') or could not stand in one.
bool IsHostValue(std::string_view host) {
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("-._~!$&'()*+,;=:[]%").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

/// The origin form of a target, or nothing when it has none.
std::optional<std::string> OriginForm(const std::string& target) {
  if (!target.empty() && target[0] == '/') return target;
  const std::string lower = LowerAsciiName(target.substr(0, 8));
  size_t start = 0;
  if (lower.rfind("https://", 0) == 0) {
    start = 8;
  } else if (lower.rfind("http://", 0) == 0) {
    start = 7;
  } else {
    return std::nullopt;
  }
  const size_t end = target.find_first_of("/?#", start);
  const std::string_view authority = std::string_view(target).substr(start, end - start);
  if (authority.empty() || !IsHostValue(authority)) return std::nullopt;
  if (end == std::string::npos) return "/";
  if (target[end] == '#') return std::nullopt;
  return target[end] == '/' ? target.substr(end) : "/" + target.substr(end);
}

}  // namespace

THeadVerdict CheckHead(const THeadFacts& facts) {
  // A method no server knows is most likely the end of a body read otherwise ("oGET").
  constexpr std::string_view kMethods[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                           "CONNECT", "OPTIONS", "TRACE", "PATCH"};
  if (std::find(std::begin(kMethods), std::end(kMethods), facts.Method) == std::end(kMethods)) {
    return Bad(400,
               "unknown method: methods are GET, HEAD, POST and the others of HTTP, in "
               "upper case");
  }
  if (!facts.TransferEncodings.empty()) {
    // Only a body framed one way can be read as the client meant it: a coding the gateway does
    // not know, or chunked beside another, could hide a second request in the "body".
    if (facts.Version < 11) return Bad(400, "Transfer-Encoding is not HTTP/1.0");
    const std::vector<std::string> codings = ListItems(facts.TransferEncodings);
    if (codings.size() != 1 || codings[0] != "chunked") {
      return Bad(400, "the only Transfer-Encoding taken is chunked, alone");
    }
    if (facts.HasContentLength) {
      return Bad(400, "a request has Content-Length or Transfer-Encoding, not both");
    }
  }
  if (facts.Hosts.size() > 1) return Bad(400, "a request has one Host field, not several");
  if (facts.Hosts.empty() && facts.Version >= 11) return Bad(400, "an HTTP/1.1 request needs Host");
  if (!facts.Hosts.empty() && !IsHostValue(TrimSpaces(facts.Hosts[0]))) {
    return Bad(400, "the Host field is not a host name or address");
  }

  THeadVerdict verdict;
  if (!facts.Expects.empty()) {
    const std::vector<std::string> expectations = ListItems(facts.Expects);
    if (expectations.size() != 1 || expectations[0] != "100-continue") {
      return Bad(417, "the only expectation met is 100-continue");
    }
    // An HTTP/1.0 client cannot have meant it.
    verdict.ExpectsContinue = facts.Version >= 11;
  }
  // Raw bytes of any other kind could be read one way here and another by the next reader.
  for (const char c : facts.Target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      return Bad(400,
                 "the request target holds a control byte or one that is not ASCII; "
                 "send it %-encoded");
    }
  }
  const std::string_view path = std::string_view(facts.Target).substr(0, facts.Target.find('?'));
  if (path.find("%00") != std::string_view::npos) return Bad(400, "the path holds a NUL (%00)");
  if (facts.Target == "*") {
    if (facts.Method != "OPTIONS") return Bad(400, "the target * is for OPTIONS only");
    verdict.Target = "*";
    return verdict;
  }
  const std::optional<std::string> origin = OriginForm(facts.Target);
  if (!origin) {
    return Bad(400, "malformed request target: a path, an http(s) address, or * for OPTIONS");
  }
  verdict.Target = *origin;
  return verdict;
}

}  // namespace trelvo::gateway
