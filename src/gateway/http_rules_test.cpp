#include "gateway/http_rules.h"

#include <gtest/gtest.h>

namespace trelvo::gateway {
namespace {

// Version stays at its default of 11 and HasContentLength at false. A test that needs other values
// sets them on the returned head.
THeadFacts Facts(std::vector<std::string> transfer_encodings = {},
                 std::vector<std::string> hosts = {"127.0.0.1:8443"},
                 std::vector<std::string> expects = {}) {
  THeadFacts facts;
  facts.Method = "GET";
  facts.Target = "/api/stats";
  facts.TransferEncodings = std::move(transfer_encodings);
  facts.Hosts = std::move(hosts);
  facts.Expects = std::move(expects);
  return facts;
}

// Each way a body's framing could be read two ways is refused, so that a request hidden in a
// "body" is never run (request smuggling through a proxy that reads the framing otherwise).
TEST(CheckHead, TransferEncodingIsChunkedAloneOrRefused) {
  struct TCase {
    const char* Name;
    THeadFacts Facts;
    int Status;
  } cases[] = {
      {.Name = "none", .Facts = Facts(), .Status = 0},
      {.Name = "chunked", .Facts = Facts({"chunked"}), .Status = 0},
      {.Name = "any letter case, spaces around", .Facts = Facts({" Chunked "}), .Status = 0},
      {.Name = "xchunked", .Facts = Facts({"xchunked"}), .Status = 400},
      {.Name = "chunked, gzip", .Facts = Facts({"chunked, gzip"}), .Status = 400},
      {.Name = "gzip, chunked", .Facts = Facts({"gzip, chunked"}), .Status = 400},
      {.Name = "identity", .Facts = Facts({"identity"}), .Status = 400},
      {.Name = "chunked twice in one line", .Facts = Facts({"chunked, chunked"}), .Status = 400},
      {.Name = "chunked on two lines", .Facts = Facts({"chunked", "chunked"}), .Status = 400},
      {.Name = "empty", .Facts = Facts({""}), .Status = 400},
      {.Name = "chunked with a parameter", .Facts = Facts({"chunked;x=1"}), .Status = 400},
      {.Name = "chunked and a vertical tab", .Facts = Facts({"chunked\v"}), .Status = 400},
      {.Name = "a tab before", .Facts = Facts({"\tchunked"}), .Status = 0},
  };
  for (TCase& c : cases) EXPECT_EQ(CheckHead(c.Facts).Status, c.Status) << c.Name;

  THeadFacts with_length = Facts({"chunked"});
  with_length.HasContentLength = true;
  EXPECT_EQ(CheckHead(with_length).Status, 400) << "Content-Length beside chunked";
  THeadFacts old = Facts({"chunked"});
  old.Version = 10;
  EXPECT_EQ(CheckHead(old).Status, 400) << "Transfer-Encoding in HTTP/1.0";
}

TEST(CheckHead, OneWellFormedHostInEveryHttp11Request) {
  struct TCase {
    const char* Name;
    unsigned Version;
    std::vector<std::string> Hosts;
    int Status;
  } cases[] = {
      {.Name = "one", .Version = 11, .Hosts = {"127.0.0.1:8443"}, .Status = 0},
      {.Name = "a name", .Version = 11, .Hosts = {"localhost"}, .Status = 0},
      {.Name = "IPv6 with a port", .Version = 11, .Hosts = {"[::1]:8443"}, .Status = 0},
      {.Name = "empty value", .Version = 11, .Hosts = {""}, .Status = 0},
      {.Name = "none", .Version = 11, .Hosts = {}, .Status = 400},
      {.Name = "two", .Version = 11, .Hosts = {"127.0.0.1", "127.0.0.1"}, .Status = 400},
      {.Name = "two, one empty", .Version = 11, .Hosts = {"", "evil.example"}, .Status = 400},
      {.Name = "a space inside", .Version = 11, .Hosts = {"a b"}, .Status = 400},
      {.Name = "a path", .Version = 11, .Hosts = {"host/x"}, .Status = 400},
      {.Name = "user information", .Version = 11, .Hosts = {"user@host"}, .Status = 400},
      {.Name = "none in HTTP/1.0", .Version = 10, .Hosts = {}, .Status = 0},
      {.Name = "two in HTTP/1.0", .Version = 10, .Hosts = {"a", "b"}, .Status = 400},
  };
  for (const TCase& c : cases) {
    THeadFacts facts = Facts({}, c.Hosts);
    facts.Version = c.Version;
    EXPECT_EQ(CheckHead(facts).Status, c.Status) << c.Name;
  }
}

TEST(CheckHead, ExpectHundredContinueOnlyAndOnlyInHttp11) {
  EXPECT_FALSE(CheckHead(Facts()).ExpectsContinue);
  EXPECT_TRUE(CheckHead(Facts({}, {"h"}, {"100-continue"})).ExpectsContinue);
  // Expectations are lower-cased before they are compared.
  EXPECT_TRUE(CheckHead(Facts({}, {"h"}, {"100-Continue"})).ExpectsContinue);
  EXPECT_EQ(CheckHead(Facts({}, {"h"}, {"200-ok"})).Status, 417);
  // A known expectation does not excuse an unknown one beside it, even on a separate line.
  EXPECT_EQ(CheckHead(Facts({}, {"h"}, {"100-continue", "x"})).Status, 417);
  THeadFacts old = Facts({}, {"h"}, {"100-continue"});
  old.Version = 10;
  // The request goes on as if the field were absent; only the flag is held back.
  EXPECT_EQ(CheckHead(old).Status, 0);
  EXPECT_FALSE(CheckHead(old).ExpectsContinue) << "an HTTP/1.0 client cannot wait for 100";
}

TEST(CheckHead, TargetsInOriginAbsoluteOrAsteriskForm) {
  struct TCase {
    const char* Method;
    const char* Target;
    int Status;
    const char* Origin;
  } cases[] = {
      {.Method = "GET",
       .Target = "/send/abc/?cmd=chat",
       .Status = 0,
       .Origin = "/send/abc/?cmd=chat"},
      {.Method = "GET",
       .Target = "https://127.0.0.1:8443/send/abc/?cmd=chat",
       .Status = 0,
       .Origin = "/send/abc/?cmd=chat"},
      {.Method = "GET",
       .Target = "HTTPS://localhost/api/stats",
       .Status = 0,
       .Origin = "/api/stats"},
      {.Method = "GET", .Target = "http://[::1]:8443/", .Status = 0, .Origin = "/"},
      {.Method = "GET", .Target = "https://127.0.0.1:8443", .Status = 0, .Origin = "/"},
      {.Method = "GET", .Target = "https://127.0.0.1:8443?x=1", .Status = 0, .Origin = "/?x=1"},
      {.Method = "GET", .Target = "https:///api/stats", .Status = 400, .Origin = ""},
      {.Method = "GET", .Target = "https://user@host/api/stats", .Status = 400, .Origin = ""},
      {.Method = "GET", .Target = "ftp://host/api/stats", .Status = 400, .Origin = ""},
      {.Method = "GET", .Target = "127.0.0.1:8443", .Status = 400, .Origin = ""},
      {.Method = "GET", .Target = "api/stats", .Status = 400, .Origin = ""},
      {.Method = "GET", .Target = "", .Status = 400, .Origin = ""},
      {.Method = "OPTIONS", .Target = "*", .Status = 0, .Origin = "*"},
      {.Method = "GET", .Target = "*", .Status = 400, .Origin = ""},
      {.Method = "OPTIONS", .Target = "/api/stats", .Status = 0, .Origin = "/api/stats"},
  };
  for (const TCase& c : cases) {
    THeadFacts facts = Facts();
    facts.Method = c.Method;
    facts.Target = c.Target;
    const THeadVerdict verdict = CheckHead(facts);
    EXPECT_EQ(verdict.Status, c.Status) << c.Method << " " << c.Target;
    if (c.Status == 0) {
      EXPECT_EQ(verdict.Target, c.Origin) << c.Target;
    }
  }
}

}  // namespace
}  // namespace trelvo::gateway
