// A private certificate authority and the server certificates it signs, made in memory with
// OpenSSL, for the local gateway and for tests that need real TLS on loopback.
#pragma once

#include <string>
#include <vector>

namespace trelvo::gateway {

/// A certificate and its private key, both PEM text. The key is unencrypted PKCS#8.
struct TPemPair {
  std::string CertificatePem;
  std::string PrivateKeyPem;
};

/// The longest a server certificate lives (browsers and TLS checkers take 398 days at most).
inline constexpr long kServerCertificateSeconds = 397L * 86400;

/// What a server certificate names and how long it is valid: by default from an hour ago for
/// kServerCertificateSeconds.
struct TCertificateOptions {
  std::vector<std::string> DnsNames;     ///< subjectAltName DNS entries
  std::vector<std::string> IpAddresses;  ///< subjectAltName IP entries, e.g. "127.0.0.1"
  long NotBeforeOffsetSeconds = -3600;   ///< start of validity, relative to now
  /// End of validity, relative to now; negative: already expired.
  long NotAfterOffsetSeconds = kServerCertificateSeconds - 3600;
  std::string CommonName = "localhost";
};

/// The names a certificate authority may issue for (its name constraints). A DNS name permits
/// itself and every name below it; an address permits itself alone, "ADDRESS/BITS" a network
/// (e.g. "127.0.0.0/8", "::1/128").
struct TAuthorityScope {
  std::vector<std::string> DnsNames;
  std::vector<std::string> IpRanges;
};

/// A self-signed certificate authority (basicConstraints CA:TRUE with path length 0, so it signs
/// end certificates only; keyCertSign; extended key usage serverAuth alone, so that what it signs
/// serves TLS servers only) with a fresh EC P-256 key. With a scope that names anything, critical
/// name constraints permit only those names and addresses, and no e-mail address or URI, so that
/// trusting it trusts nothing else. Throws std::runtime_error when a range is malformed or OpenSSL
/// fails.
TPemPair MakeCertificateAuthority(const std::string& common_name,
                                  const TAuthorityScope& scope = {});

/// Why `ca` is not an authority to keep for servers named `names` (DNS names and IP addresses),
/// or empty when it is: it must parse, have path length 0, serverAuth as its only extended key
/// usage, and name constraints that permit every one of the names and no e-mail address or URI.
std::string AuthorityProblem(const std::string& ca_certificate_pem,
                             const TCertificateOptions& names);

/// A server certificate signed by `ca` (serverAuth, SANs from the options) with a fresh EC P-256
/// key. Throws std::runtime_error when `ca` cannot be read, its key does not match its
/// certificate, an IP address is malformed, or OpenSSL fails.
TPemPair MakeServerCertificate(const TPemPair& ca, const TCertificateOptions& options);

/// Why `server` cannot serve `host` today, or empty when it can: it must parse, match its key,
/// chain to `ca`, be valid for at least `min_remaining_seconds` more, and name `host` (a DNS name
/// or an IP address) among its subjectAltNames.
std::string ServerCertificateProblem(const TPemPair& ca, const TPemPair& server,
                                     const std::string& host, long min_remaining_seconds);

/// The time from a certificate's start to its end, in seconds; -1 when it cannot be read.
long CertificateLifetimeSeconds(const std::string& certificate_pem);

/// Writes text to a file readable by the owner only (0600), replacing it atomically: the file
/// either keeps its old contents or has the new ones. Returns false and sets `error` on failure.
bool WritePrivateFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace trelvo::gateway
