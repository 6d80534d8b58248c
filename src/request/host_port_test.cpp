#include "request/host_port.h"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(SplitAddress, KeepsTheSchemeAndTheHostPortWithoutCredentialsOrPath) {
  struct Case {
    const char* name;
    const char* address;
    const char* scheme;
    const char* host_port;
  } cases[] = {
      {.name = "scheme, port and path",
       .address = "https://gw.example:8443/base",
       .scheme = "https",
       .host_port = "gw.example:8443"},
      {.name = "the scheme in any case",
       .address = "HTTP://gw",
       .scheme = "http",
       .host_port = "gw"},
      {.name = "no scheme is http",
       .address = "proxy:3128",
       .scheme = "http",
       .host_port = "proxy:3128"},
      {.name = "credentials end at the last @",
       .address = "http://ops:p@ss@proxy:3128",
       .scheme = "http",
       .host_port = "proxy:3128"},
      {.name = "an @ in the query is no credential",
       .address = "https://gw/send?to=a@b",
       .scheme = "https",
       .host_port = "gw"},
      {.name = "a fragment ends it",
       .address = "https://gw#x",
       .scheme = "https",
       .host_port = "gw"},
      {.name = "IPv6",
       .address = "socks5h://[::1]:1080",
       .scheme = "socks5h",
       .host_port = "[::1]:1080"},
      {.name = "nothing after the scheme",
       .address = "https://",
       .scheme = "https",
       .host_port = ""},
  };
  for (const Case& c : cases) {
    const TAddressParts parts = SplitAddress(c.address);
    EXPECT_EQ(parts.Scheme, c.scheme) << c.name;
    EXPECT_EQ(parts.HostPort, c.host_port) << c.name;
  }
}

TEST(SplitHostPort, EndsTheHostAtItsBracketOrItsFirstColon) {
  struct Case {
    const char* name;
    const char* text;
    bool split;
    const char* host = "";
    const char* written = "";
    const char* after_host = "";
  } cases[] = {
      {.name = "name alone",
       .text = "gw.example",
       .split = true,
       .host = "gw.example",
       .written = "gw.example"},
      {.name = "name and port",
       .text = "gw.example:8443",
       .split = true,
       .host = "gw.example",
       .written = "gw.example",
       .after_host = ":8443"},
      {.name = "IPv6 and port",
       .text = "[::1]:9",
       .split = true,
       .host = "::1",
       .written = "[::1]",
       .after_host = ":9"},
      {.name = "IPv6 alone",
       .text = "[fe80::1]",
       .split = true,
       .host = "fe80::1",
       .written = "[fe80::1]"},
      {.name = "text after the bracket is the caller's",
       .text = "[::1]x",
       .split = true,
       .host = "::1",
       .written = "[::1]",
       .after_host = "x"},
      {.name = "an empty port stays visible",
       .text = "gw:",
       .split = true,
       .host = "gw",
       .written = "gw",
       .after_host = ":"},
      {.name = "an unbracketed IPv6 address has no host before its first colon",
       .text = "::1:3128",
       .split = true,
       .after_host = "::1:3128"},
      {.name = "empty brackets",
       .text = "[]:80",
       .split = true,
       .written = "[]",
       .after_host = ":80"},
      {.name = "a bracket never closed", .text = "[::1:80", .split = false},
      {.name = "empty", .text = "", .split = true},
  };
  for (const Case& c : cases) {
    const std::optional<THostPort> split = SplitHostPort(c.text);
    ASSERT_EQ(split.has_value(), c.split) << c.name;
    if (!split) continue;
    EXPECT_EQ(split->Host, c.host) << c.name;
    EXPECT_EQ(split->Written, c.written) << c.name;
    EXPECT_EQ(split->Bracketed, c.text[0] == '[') << c.name;
    EXPECT_EQ(split->AfterHost, c.after_host) << c.name;
  }
}

TEST(ParsePort, TakesDecimalDigitsFrom1To65535Only) {
  struct Case {
    const char* digits;
    std::optional<int> port;
  } cases[] = {
      {.digits = "1", .port = 1},
      {.digits = "443", .port = 443},
      {.digits = "65535", .port = 65535},
      {.digits = "08080", .port = 8080},
      {.digits = "0", .port = {}},
      {.digits = "65536", .port = {}},
      {.digits = "99999999999", .port = {}},
      {.digits = "", .port = {}},
      {.digits = "-1", .port = {}},
      {.digits = "+80", .port = {}},
      {.digits = "80x", .port = {}},
      {.digits = " 80", .port = {}},
      {.digits = "80/", .port = {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePort(c.digits), c.port) << '"' << c.digits << '"';
}

}  // namespace
}  // namespace trelvo
