// Which proxy a request to the gateway goes through, chosen once for both the request and
// trelvo --check, by the rules Debian's libcurl (7.88) applies to its environment variables, so
// that the check never follows a path a send would not take.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace trelvo {

/// The proxy a request to `scheme`://`host` goes through: `configured` (the proxy setting) when
/// it is given, else https_proxy or HTTPS_PROXY (for http only http_proxy: HTTP_PROXY may be set
/// by a web server's client), then all_proxy or ALL_PROXY; an empty variable counts as unset.
/// Either is dropped when no_proxy (or NO_PROXY) exempts the host: "*" alone exempts every host;
/// else its entries, split at commas and blanks, are host names that match the host or a domain
/// it is in (a leading or trailing dot ignored, any letter case) and, for a host given as an IPv4
/// address, addresses or networks (127.0.0.1, 127.0.0.0/8; a name never matches an address);
/// an IPv6 address matches only itself. `host` is without brackets.
std::optional<std::string> ProxyFor(
    const std::string& scheme, const std::string& host, const std::string& configured,
    const std::function<std::optional<std::string>(const char* name)>& get_env);

/// The same for `url` ("https://host:port/..."), with the process's environment.
std::optional<std::string> ProxyForUrl(const std::string& url, const std::string& configured);

}  // namespace trelvo
