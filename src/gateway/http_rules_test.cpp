/*
 * Runs request heads through CheckHead and compares the status, the target and the wish for "100
 * Continue". Facts builds a head that passes, and each test then alters the part it is about, so a
 * refusal can be traced to that part. The tests follow the order of the checks: body framing,
 * Host, Expect, then target.
 */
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
  // "empty" differs from "none": the field is present but its list has no items, and the count
  // must be exactly one. "chunked\v" fails because only spaces and tabs are trimmed, so the
  // vertical tab stays part of the name. Lines are joined into one list, so "chunked" on two lines
  // counts as two codings.
  struct TCase {
    const char* Name;
    THeadFacts Facts;
    int Status;
  } cases[] = {
      {"none", Facts(), 0},
      {"chunked", Facts({"chunked"}), 0},
      {"any letter case, spaces around", Facts({" Chunked "}), 0},
      {"xchunked", Facts({"xchunked"}), 400},
      {"chunked, gzip", Facts({"chunked, gzip"}), 400},
      {"gzip, chunked", Facts({"gzip, chunked"}), 400},
      {"identity", Facts({"identity"}), 400},
      {"chunked twice in one line", Facts({"chunked, chunked"}), 400},
      {"chunked on two lines", Facts({"chunked", "chunked"}), 400},
      {"empty", Facts({""}), 400},
      {"chunked with a parameter", Facts({"chunked;x=1"}), 400},
      {"chunked and a vertical tab", Facts({"chunked\v"}), 400},
      {"a tab before", Facts({"\tchunked"}), 0},
  };
  for (TCase& c : cases) EXPECT_EQ(CheckHead(c.Facts).Status, c.Status) << c.Name;

  THeadFacts with_length = Facts({"chunked"});
  // The coding alone would pass, so the 400 can only come from the length beside it.
  with_length.HasContentLength = true;
  EXPECT_EQ(CheckHead(with_length).Status, 400) << "Content-Length beside chunked";
  THeadFacts old = Facts({"chunked"});
  old.Version = 10;
  EXPECT_EQ(CheckHead(old).Status, 400) << "Transfer-Encoding in HTTP/1.0";
}

TEST(CheckHead, OneWellFormedHostInEveryHttp11Request) {
  // An empty value passes because it holds no forbidden character, but it still counts as a field,
  // so "two, one empty" is refused. Two equal values are refused as well: the number is checked
  // before the content. HTTP/1.0 may leave Host out but may not repeat it.
  struct TCase {
    const char* Name;
    unsigned Version;
    std::vector<std::string> Hosts;
    int Status;
  } cases[] = {
      {"one", 11, {"127.0.0.1:8443"}, 0},
      {"a name", 11, {"localhost"}, 0},
      {"IPv6 with a port", 11, {"[::1]:8443"}, 0},
      {"empty value", 11, {""}, 0},
      {"none", 11, {}, 400},
      {"two", 11, {"127.0.0.1", "127.0.0.1"}, 400},
      {"two, one empty", 11, {"", "evil.example"}, 400},
      {"a space inside", 11, {"a b"}, 400},
      {"a path", 11, {"host/x"}, 400},
      {"user information", 11, {"user@host"}, 400},
      {"none in HTTP/1.0", 10, {}, 0},
      {"two in HTTP/1.0", 10, {"a", "b"}, 400},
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
      {"GET", "/send/abc/?cmd=chat", 0, "/send/abc/?cmd=chat"},
      {"GET", "https://127.0.0.1:8443/send/abc/?cmd=chat", 0, "/send/abc/?cmd=chat"},
      {"GET", "HTTPS://localhost/api/stats", 0, "/api/stats"},
      {"GET", "http://[::1]:8443/", 0, "/"},
      {"GET", "https://127.0.0.1:8443", 0, "/"},
      {"GET", "https://127.0.0.1:8443?x=1", 0, "/?x=1"},
      {"GET", "https:///api/stats", 400, ""},
      {"GET", "https://user@host/api/stats", 400, ""},
      {"GET", "ftp://host/api/stats", 400, ""},
      {"GET", "127.0.0.1:8443", 400, ""},
      {"GET", "api/stats", 400, ""},
      {"GET", "", 400, ""},
      {"OPTIONS", "*", 0, "*"},
      {"GET", "*", 400, ""},
      {"OPTIONS", "/api/stats", 0, "/api/stats"},
  };
  for (const TCase& c : cases) {
    THeadFacts facts = Facts();
    facts.Method = c.Method;
    facts.Target = c.Target;
    const THeadVerdict verdict = CheckHead(facts);
    EXPECT_EQ(verdict.Status, c.Status) << c.Method << " " << c.Target;
    // A refused head carries no target, so the empty Origin in those rows is only a filler.
    if (c.Status == 0) {
      EXPECT_EQ(verdict.Target, c.Origin) << c.Target;
    }
  }
}

}  // namespace
}  // namespace trelvo::gateway
