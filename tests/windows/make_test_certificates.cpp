// make_test_certificates DIR: a fresh test authority and a server certificate for 127.0.0.1 in
// DIR (ca.pem, ca-key.pem, server.pem, server-key.pem), as trelvo-gateway keeps them in its data
// folder. Host tool of scripts/test-windows.
//
// Wine's certificate check matches the host name against DNS names only, not IP addresses, so
// the server certificate names 127.0.0.1 both ways; Windows itself matches the IP address entry.
#include <cstdio>
#include <exception>
#include <string>

#include "gateway/certificates.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_test_certificates DIR\n");
    return 2;
  }
  using namespace trelvo::gateway;
  try {
    const std::string dir = argv[1];
    // Scoped as trelvo-gateway scopes its own authority, so that the gateway keeps this one.
    const TPemPair ca = MakeCertificateAuthority(
        "Trelvo Windows test authority", {{"localhost", "127.0.0.1"}, {"127.0.0.0/8", "::1/128"}});
    TCertificateOptions options;
    options.DnsNames = {"localhost", "127.0.0.1"};
    options.IpAddresses = {"127.0.0.1", "::1"};
    const TPemPair server = MakeServerCertificate(ca, options);
    for (const auto& [name, text] :
         {std::pair{"/ca.pem", ca.CertificatePem}, std::pair{"/ca-key.pem", ca.PrivateKeyPem},
          std::pair{"/server.pem", server.CertificatePem},
          std::pair{"/server-key.pem", server.PrivateKeyPem}}) {
      std::string error;
      if (!WritePrivateFile(dir + name, text, error)) {
        std::fprintf(stderr, "make_test_certificates: %s\n", error.c_str());
        return 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_test_certificates: %s\n", e.what());
    return 1;
  }
  return 0;
}
