/*
 * Checks the choice of proxy as a table: each row supplies its own environment, a scheme, a host
 * and the result it must give. The one test turns a row's map into the lookup function that
 * ProxyFor takes, so the process's real variables play no part and no connection is made. Hosts
 * are given already split from their address.
 */
#include "request/proxy_choice.h"

#include <gtest/gtest.h>

#include <map>

namespace trelvo {
namespace {

using TEnvMap = std::map<std::string, std::string>;

// Rows fill the members by position. Configured comes last with a default, so a row that leaves it
// out runs without a proxy setting.
struct TProxyCase {
  const char* Name;
  TEnvMap Env;
  const char* Scheme;
  const char* Host;
  // nullopt means a direct connection, whether no variable named a proxy or no_proxy discarded it.
  std::optional<std::string> Expected;
  const char* Configured = "";
};

// The rows follow what Debian's libcurl 7.88 does with the same variables; the end-to-end
// tests hold --check and a real send to the same choice.
TEST(ProxyForTest, FollowsTheUsualVariablesAsLibcurlDoes) {
  // Compared as text only; in a row with no_proxy, getting it back means the host was not
  // exempted.
  const std::string p = "http://p:3128";
  const std::vector<TProxyCase> cases = {
      {"none", {}, "https", "gw.example", std::nullopt},
      {"https_proxy", {{"https_proxy", p}}, "https", "gw.example", p},
      {"upper case", {{"HTTPS_PROXY", "http://P:1"}}, "https", "gw.example", "http://P:1"},
      {"lower case wins",
       {{"https_proxy", "http://a"}, {"HTTPS_PROXY", "http://b"}},
       "https",
       "gw.example",
       "http://a"},
      {"all_proxy", {{"all_proxy", "socks5://s"}}, "https", "gw.example", "socks5://s"},
      {"empty counts as unset",
       {{"https_proxy", ""}, {"all_proxy", "http://x"}},
       "https",
       "gw.example",
       "http://x"},
      {"http ignores HTTP_PROXY", {{"HTTP_PROXY", "http://x"}}, "http", "127.0.0.1", std::nullopt},
      {"the setting wins",
       {{"https_proxy", "http://env"}},
       "https",
       "gw.example",
       "set:1",
       "set:1"},
      {"no_proxy exact",
       {{"https_proxy", p}, {"no_proxy", "gw.example"}},
       "https",
       "gw.example",
       std::nullopt},
      {"no_proxy any letter case",
       {{"https_proxy", p}, {"no_proxy", "GW.Example"}},
       "https",
       "gw.example",
       std::nullopt},
      {"no_proxy domain",
       {{"https_proxy", p}, {"no_proxy", "x.org, .example"}},
       "https",
       "api.gw.example",
       std::nullopt},
      {"no_proxy split at blanks",
       {{"https_proxy", p}, {"no_proxy", "x.org example"}},
       "https",
       "api.example",
       std::nullopt},
      {"no_proxy trailing dots",
       {{"https_proxy", p}, {"no_proxy", "gw.example."}},
       "https",
       "gw.example.",
       std::nullopt},
      {"no_proxy not a suffix of a label",
       {{"https_proxy", p}, {"no_proxy", "example"}},
       "https",
       "gwexample",
       p},
      {"no_proxy star",
       {{"https_proxy", p}, {"NO_PROXY", "*"}},
       "https",
       "gw.example",
       std::nullopt},
      {"a star among others is no wildcard",
       {{"https_proxy", p}, {"no_proxy", "x.org,*"}},
       "https",
       "gw.example",
       p},
      {"no_proxy exempts the setting's proxy too",
       {{"no_proxy", "gw.example"}},
       "https",
       "gw.example",
       std::nullopt,
       "set:1"},
      // An IPv4 host matches addresses and networks only.
      {"a network",
       {{"https_proxy", p}, {"no_proxy", "127.0.0.0/8"}},
       "https",
       "127.0.0.1",
       std::nullopt},
      {"outside the network",
       {{"https_proxy", p}, {"no_proxy", "10.0.0.0/8"}},
       "https",
       "127.0.0.1",
       p},
      {"a /24",
       {{"https_proxy", p}, {"no_proxy", "192.168.7.0/24"}},
       "https",
       "192.168.7.42",
       std::nullopt},
      {"just outside a /24",
       {{"https_proxy", p}, {"no_proxy", "192.168.7.0/24"}},
       "https",
       "192.168.8.1",
       p},
      {"an address",
       {{"https_proxy", p}, {"no_proxy", "127.0.0.1"}},
       "https",
       "127.0.0.1",
       std::nullopt},
      {"another address", {{"https_proxy", p}, {"no_proxy", "127.0.0.2"}}, "https", "127.0.0.1", p},
      {"a name never matches an address",
       {{"https_proxy", p}, {"no_proxy", "localhost"}},
       "https",
       "127.0.0.1",
       p},
      {"nor a domain-like tail of it",
       {{"https_proxy", p}, {"no_proxy", "0.0.1"}},
       "https",
       "127.0.0.1",
       p},
      {"more than 32 bits",
       {{"https_proxy", p}, {"no_proxy", "127.0.0.0/33"}},
       "https",
       "127.0.0.1",
       p},
      {"/0 is the address itself",
       {{"https_proxy", p}, {"no_proxy", "127.0.0.0/0"}},
       "https",
       "127.0.0.1",
       p},
      {"an address does not match a name",
       {{"https_proxy", p}, {"no_proxy", "127.0.0.0/8"}},
       "https",
       "localhost",
       p},
      {"IPv6 matches itself",
       {{"https_proxy", p}, {"no_proxy", "::1"}},
       "https",
       "::1",
       std::nullopt},
  };
  for (const TProxyCase& c : cases) {
    const TEnvMap env = c.Env;
    const auto get_env = [env](const char* name) -> std::optional<std::string> {
      const auto it = env.find(name);
      // Missing and empty stay distinct here: the row with an empty https_proxy hands back an
      // empty string, which ProxyFor itself has to pass over.
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    // The row's name is printed on failure, since the source line is the same for every row.
    EXPECT_EQ(ProxyFor(c.Scheme, c.Host, c.Configured, get_env), c.Expected) << c.Name;
  }
}

}  // namespace
}  // namespace trelvo
