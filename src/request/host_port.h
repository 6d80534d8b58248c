// The host and port of an address, as "host:port" and "[IPv6]:port" write them: one reading for
// the settings that name the gateway and the proxy, --check's path to them, and the choice of
// proxy for a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trelvo {

/// An address's scheme and the part that names its host and port.
struct TAddressParts {
  std::string Scheme;         ///< in lower case; "http" when the address names none
  std::string_view HostPort;  ///< after "://" and any "user:password@", before a path or query
};

/// Splits "scheme://user:password@host:port/path?query#fragment"; every part but the host may be
/// missing. The credentials end at the last "@" before the path.
TAddressParts SplitAddress(std::string_view address);

/// A host and what follows it in a "host[:port]" text.
struct THostPort {
  std::string_view Host;       ///< without the brackets of an IPv6 literal
  std::string_view Written;    ///< the host as written, brackets included
  bool Bracketed = false;      ///< written as "[...]", as an IPv6 address is
  std::string_view AfterHost;  ///< empty, or ":" and the port; any other text is the caller's to
                               ///< refuse
};

/// "[v6]..." ends the host at its "]", any other host ends at the first ':'. Nothing when a "["
/// is never closed.
std::optional<THostPort> SplitHostPort(std::string_view host_port);

/// The port that `digits` name: decimal digits alone, from 1 to 65535; nothing for any other
/// text, the empty one included.
std::optional<int> ParsePort(std::string_view digits);

}  // namespace trelvo
