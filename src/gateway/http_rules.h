// HTTP/1.1's rules for a request head that the parser leaves to the server: how the body is
// framed (Transfer-Encoding), the Host field, Expect, and the forms of the request target.
// Pure functions, no I/O.
#pragma once

#include <string>
#include <vector>

namespace trelvo::gateway {

/// What a request head says about itself, each field's lines as they came.
struct THeadFacts {
  unsigned Version = 11;  ///< 10 for HTTP/1.0, 11 for HTTP/1.1
  std::string Method;
  std::string Target;  ///< the request target as sent
  std::vector<std::string> TransferEncodings;
  std::vector<std::string> Hosts;
  std::vector<std::string> Expects;
  bool HasContentLength = false;
};

/// The verdict on a head: Status 0 when the request may go on, else 400 (or 417 for an Expect
/// the gateway cannot meet) with one line saying why; the connection then closes, since what
/// follows the head cannot be framed safely.
struct THeadVerdict {
  int Status = 0;
  std::string Error;
  std::string Target;            ///< in origin form ("/path?query"), or "*"
  bool ExpectsContinue = false;  ///< the client waits for "100 Continue" before its body
};

/// Checks a head: a method that is none of HTTP's (in upper case), a Transfer-Encoding other than
/// exactly "chunked" (or any in HTTP/1.0, or beside a Content-Length), no Host in HTTP/1.1, more
/// than one or a malformed one, an Expect other than "100-continue", a target in no form a server
/// takes (origin "/...", absolute "http(s)://host/...", or "*" for OPTIONS), a control byte, a
/// space or a byte past ASCII anywhere in the target, a NUL (%00) in its path. An absolute target
/// is answered as its path and query.
THeadVerdict CheckHead(const THeadFacts& facts);

}  // namespace trelvo::gateway
