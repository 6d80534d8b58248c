// A minimal HTTPS client for end-to-end tests: sends one request with exactly the target given,
// verifying the server against a test certificate authority and a host name.
#pragma once

#include <map>
#include <string>

namespace trelvo::gateway::e2e {

/// One answer. Status 0 means no answer: `Error` says why (connection, TLS, verification).
struct THttpsResponse {
  int Status = 0;
  std::map<std::string, std::string> Headers;  ///< names in lower case
  std::string Body;
  std::string Error;

  /// The value of a header (name in lower case), empty when absent.
  std::string Header(const std::string& name) const {
    const auto it = Headers.find(name);
    return it == Headers.end() ? std::string() : it->second;
  }
};

/// Where to connect and whom to trust.
struct THttpsTarget {
  std::string Host = "127.0.0.1";  ///< connected to, and checked against the certificate
  int Port = 0;
  std::string CaFile;
};

/// Sends `method target HTTP/1.1` with `Connection: close` and the extra header lines given
/// ("Name: value\r\n" each), and reads the whole answer. The target goes out byte for byte.
THttpsResponse Fetch(const THttpsTarget& to, const std::string& method, const std::string& target,
                     const std::string& extra_headers = "");

}  // namespace trelvo::gateway::e2e
