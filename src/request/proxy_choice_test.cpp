/*
 * Runs ProxyFor over a table of made-up environments and compares the proxy it returns with the
 * expected one. Each row's variables sit in a map that stands in for the process environment, so
 * the variables set on the machine running the test have no effect. The first rows settle which
 * source wins, the next ones how no_proxy matches names, and the last ones how it matches
 * addresses. ProxyForUrl, with its URL splitting and real environment, is not exercised here.
 */
#include "request/proxy_choice.h"

#include <gtest/gtest.h>

#include <map>

namespace trelvo {
namespace {

using TEnvMap = std::map<std::string, std::string>;

// The order of the fields matters to the rows: designated initializers must follow the order of
// declaration, so Configured, which few rows set, comes last.
struct TProxyCase {
  const char* Name;
  // The keys are case-sensitive, so https_proxy and HTTPS_PROXY can both be present with different
  // values, as the "lower case wins" row needs.
  TEnvMap Env;
  const char* Scheme;
  const char* Host;
  // No value means a direct connection, either because no proxy was found or because no_proxy
  // withdrew it.
  std::optional<std::string> Expected;
  // Empty means the setting is not given, so rows that leave it out are decided by Env.
  const char* Configured = "";
};

// The rows follow what Debian's libcurl 7.88 does with the same variables; the end-to-end
// tests hold --check and a real send to the same choice.
TEST(ProxyForTest, FollowsTheUsualVariablesAsLibcurlDoes) {
  // Used where only the presence of a proxy matters; rows about precedence give each source its
  // own value, so that the result shows which one won.
  const std::string p = "http://p:3128";
  const std::vector<TProxyCase> cases = {
      {.Name = "none",
       .Env = {},
       .Scheme = "https",
       .Host = "gw.example",
       .Expected = std::nullopt},
      {.Name = "https_proxy",
       .Env = {{"https_proxy", p}},
       .Scheme = "https",
       .Host = "gw.example",
       .Expected = p},
      {.Name = "upper case",
       .Env = {{"HTTPS_PROXY", "http://P:1"}},
       .Scheme = "https",
       .Host = "gw.example",
       .Expected = "http://P:1"},
      {.Name = "lower case wins",
       .Env = {{"https_proxy", "http://a"}, {"HTTPS_PROXY", "http://b"}},
       .Scheme = "https",
       .Host = "gw.example",
       .Expected = "http://a"},
      {.Name = "all_proxy",
       .Env = {{"all_proxy", "socks5://s"}},
       .Scheme = "https",
       .Host = "gw.example",
       .Expected = "socks5://s"},
      {.Name = "empty counts as unset",
       .Env = {{"https_proxy", ""}, {"all_proxy", "http://x"}},
       .Scheme = "https",
       .Host = "gw.example",
       .Expected = "http://x"},
      {.Name = "http ignores HTTP_PROXY",
       .Env = {{"HTTP_PROXY", "http://x"}},
       .Scheme = "http",
       .Host = "127.0.0.1",
       .Expected = std::nullopt},
      {.Name = "the setting wins",
       .Env = {{"https_proxy", "http://env"}},
       .Scheme = "https",
       .Host = "gw.example",
       .Expected = "set:1",
       .Configured = "set:1"},
      {.Name = "no_proxy exact",
       .Env = {{"https_proxy", p}, {"no_proxy", "gw.example"}},
       .Scheme = "https",
       .Host = "gw.example",
       .Expected = std::nullopt},
      {.Name = "no_proxy any letter case",
       .Env = {{"https_proxy", p}, {"no_proxy", "GW.Example"}},
       .Scheme = "https",
       .Host = "gw.example",
       .Expected = std::nullopt},
      {.Name = "no_proxy domain",
       .Env = {{"https_proxy", p}, {"no_proxy", "x.org, .example"}},
       .Scheme = "https",
       .Host = "api.gw.example",
       .Expected = std::nullopt},
      {.Name = "no_proxy split at blanks",
       .Env = {{"https_proxy", p}, {"no_proxy", "x.org example"}},
       .Scheme = "https",
       .Host = "api.example",
       .Expected = std::nullopt},
      {.Name = "no_proxy trailing dots",
       .Env = {{"https_proxy", p}, {"no_proxy", "gw.example."}},
       .Scheme = "https",
       .Host = "gw.example.",
       .Expected = std::nullopt},
      {.Name = "no_proxy not a suffix of a label",
       .Env = {{"https_proxy", p}, {"no_proxy", "example"}},
       .Scheme = "https",
       .Host = "gwexample",
       .Expected = p},
      {.Name = "no_proxy star",
       .Env = {{"https_proxy", p}, {"NO_PROXY", "*"}},
       .Scheme = "https",
       .Host = "gw.example",
       .Expected = std::nullopt},
      {.Name = "a star among others is no wildcard",
       .Env = {{"https_proxy", p}, {"no_proxy", "x.org,*"}},
       .Scheme = "https",
       .Host = "gw.example",
       .Expected = p},
      {.Name = "no_proxy exempts the setting's proxy too",
       .Env = {{"no_proxy", "gw.example"}},
       .Scheme = "https",
       .Host = "gw.example",
       .Expected = std::nullopt,
       .Configured = "set:1"},
      // An IPv4 host matches addresses and networks only.
      {.Name = "a network",
       .Env = {{"https_proxy", p}, {"no_proxy", "127.0.0.0/8"}},
       .Scheme = "https",
       .Host = "127.0.0.1",
       .Expected = std::nullopt},
      {.Name = "outside the network",
       .Env = {{"https_proxy", p}, {"no_proxy", "10.0.0.0/8"}},
       .Scheme = "https",
       .Host = "127.0.0.1",
       .Expected = p},
      {.Name = "a /24",
       .Env = {{"https_proxy", p}, {"no_proxy", "192.168.7.0/24"}},
       .Scheme = "https",
       .Host = "192.168.7.42",
       .Expected = std::nullopt},
      {.Name = "just outside a /24",
       .Env = {{"https_proxy", p}, {"no_proxy", "192.168.7.0/24"}},
       .Scheme = "https",
       .Host = "192.168.8.1",
       .Expected = p},
      {.Name = "an address",
       .Env = {{"https_proxy", p}, {"no_proxy", "127.0.0.1"}},
       .Scheme = "https",
       .Host = "127.0.0.1",
       .Expected = std::nullopt},
      {.Name = "another address",
       .Env = {{"https_proxy", p}, {"no_proxy", "127.0.0.2"}},
       .Scheme = "https",
       .Host = "127.0.0.1",
       .Expected = p},
      {.Name = "a name never matches an address",
       .Env = {{"https_proxy", p}, {"no_proxy", "localhost"}},
       .Scheme = "https",
       .Host = "127.0.0.1",
       .Expected = p},
      {.Name = "nor a domain-like tail of it",
       .Env = {{"https_proxy", p}, {"no_proxy", "0.0.1"}},
       .Scheme = "https",
       .Host = "127.0.0.1",
       .Expected = p},
      {.Name = "more than 32 bits",
       .Env = {{"https_proxy", p}, {"no_proxy", "127.0.0.0/33"}},
       .Scheme = "https",
       .Host = "127.0.0.1",
       .Expected = p},
      {.Name = "/0 is the address itself",
       .Env = {{"https_proxy", p}, {"no_proxy", "127.0.0.0/0"}},
       .Scheme = "https",
       .Host = "127.0.0.1",
       .Expected = p},
      {.Name = "an address does not match a name",
       .Env = {{"https_proxy", p}, {"no_proxy", "127.0.0.0/8"}},
       .Scheme = "https",
       .Host = "localhost",
       .Expected = p},
      {.Name = "IPv6 matches itself",
       .Env = {{"https_proxy", p}, {"no_proxy", "::1"}},
       .Scheme = "https",
       .Host = "::1",
       .Expected = std::nullopt},
  };
  for (const TProxyCase& c : cases) {
    const TEnvMap env = c.Env;
    // The lambda holds its own copy of the map and has the same signature as the lookup that
    // ProxyForUrl builds on getenv.
    const auto get_env = [env](const char* name) -> std::optional<std::string> {
      const auto it = env.find(name);
      // A missing name must give no value, while a variable set to an empty string is returned as
      // it is; it is then up to ProxyFor to treat the two alike, which the "empty counts as unset"
      // row checks.
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    // Compares optionals, so a missing proxy and an empty proxy string would count as different
    // results. The row's name is printed on failure, and the remaining rows still run.
    EXPECT_EQ(ProxyFor(c.Scheme, c.Host, c.Configured, get_env), c.Expected) << c.Name;
  }
}

}  // namespace
}  // namespace trelvo
