// One HTTPS GET, the only place that speaks HTTP. libcurl on Linux, WinHTTP on Windows.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "settings/setting_rows.h"

namespace trelvo::browser {

/// How a request is made.
struct THttpOptions {
  std::string CaFile;  ///< extra trusted CAs, PEM; may be empty
  std::chrono::milliseconds Timeout{kDefaultTimeoutSeconds * 1000};  ///< the whole request
  std::chrono::milliseconds ConnectTimeout{5000};                    ///< deadline for connecting
  std::string UserAgent;
  /// A proxy every request goes through ("host:port" for HTTP, "socks5://host:port" or
  /// "socks5h://host:port"); empty: the system's (Linux: the usual environment variables;
  /// Windows: the system's proxy settings).
  std::string Proxy;
  std::string ProxyUser;            ///< for a Proxy that asks for credentials; empty: none
  std::string ProxyPassword;        ///< the ProxyUser's password
  long MaxRedirects = 5;            ///< redirects are never followed to http://
  size_t MaxBodyBytes = 64 * 1024;  ///< the rest of a body is not read
  /// A body of known length up to MaxBodyBytes is read for this long at most after the headers,
  /// so that the connection can carry the next request (a flush connects once); any other body
  /// is not waited for.
  std::chrono::milliseconds BodyGrace{250};
  /// Called at most once a request, on the thread that makes it, once the request's bytes went
  /// to the connection to the gateway (past any proxy's tunnel and the TLS handshake); unset:
  /// nothing is called.
  std::function<void()> OnRequestWritten;
};

/// What was wrong with the gateway's certificate, as far as the client could tell.
enum class TCertificateProblem {
  None,                 ///< none was found, or no certificate was judged
  Untrusted,            ///< no authority the client trusts issued it
  Expired,              ///< its end date has passed
  NotYetValid,          ///< its start date has not come
  OutOfDate,            ///< expired or not valid yet: the client does not say which (WinHTTP)
  WrongHost,            ///< it is not for the host in the address
  CaFileUnreadable,     ///< the extra trusted authorities (CaFile) could not be read
  Revoked,              ///< its authority revoked it
  RevocationUnchecked,  ///< whether it was revoked could not be found out
  NotForServer,         ///< it is not valid for a server (wrong use)
  NoCommonProtocol,     ///< client and gateway share no TLS version or cipher
  Other,                ///< refused for another reason, or for one the client did not name
};

/// Whose trust judged the gateway's certificate, which decides what fixes a refusal.
enum class TCertificateJudge {
  TrustStoreAndCaFile,  ///< the system's trust store and ca_file (libcurl)
  WindowsStore,         ///< the Windows certificate store alone (WinHTTP): ca_file is no remedy
};

/// What became of one request.
struct THttpResult {
  enum class TKind {
    Answered,        ///< a complete status line and headers arrived
    NotConnected,    ///< refused, DNS failure, handshake broken, reset before the request
    TlsFailed,       ///< the certificate was not trusted for the host (never retried)
    TimedOut,        ///< no complete answer in time
    ConnectionLost,  ///< the connection broke after the request was written
    BadRedirect,     ///< a redirect to a non-https address, or too many
    ProxyRefused,    ///< the proxy answered CONNECT with a non-2xx Status: the gateway was not
                     ///< reached
    Failed,          ///< anything else
  };
  TKind Kind = TKind::Failed;
  long Status = 0;           ///< HTTP status when Answered; the proxy's when ProxyRefused
  std::string RetryAfter;    ///< the Retry-After header, when the gateway sent one
  bool RequestSent = false;  ///< true once any byte of the request was written
  std::string Error;         ///< the client library's own words; never holds the address
  int Attempts = 1;          ///< requests made, retries included
  /// When Kind is TlsFailed: what the client found wrong with the certificate, and whose trust
  /// judged it.
  TCertificateProblem Certificate = TCertificateProblem::None;
  TCertificateJudge Judge = TCertificateJudge::TrustStoreAndCaFile;
  /// The request went through a proxy (libcurl: proxy_choice.h), so a connection that failed
  /// may have been the proxy's.
  bool ThroughProxy = false;
};

/// The seam to the network: tests and the Windows build put their own behind it.
class THttpClient {
 public:
  virtual ~THttpClient() = default;
  /// Requests `url` (printable ASCII) with one GET.
  virtual THttpResult Get(const std::string& url, const THttpOptions& options) = 0;
};

/// The HTTPS client's library and the TLS library under it, for --version: "HTTPS: libcurl
/// 7.88.1, TLS: OpenSSL/3.0.17" (libcurl is loaded to ask it, and why it cannot be is said
/// instead); on Windows WinHTTP and Schannel, with the Windows version they come with.
std::string HttpClientLibraries();

/// Starts the platform's HTTPS client (libcurl, initialised once; WinHTTP on Windows).
/// Returns null and sets `error` when it cannot start.
std::unique_ptr<THttpClient> StartHttpClient(std::string& error);

/// What a TLS handshake with the gateway showed; no request is sent.
struct TTlsProbe {
  bool Verified = false;  ///< the handshake completed and the certificate is trusted for the host
  THttpResult::TKind Kind = THttpResult::TKind::Failed;  ///< why not, when not Verified
  std::string Error;                                     ///< the client library's own words
  /// When Kind is TlsFailed: what the client found wrong with the certificate.
  TCertificateProblem Certificate = TCertificateProblem::None;
  bool HaveCertificate = false;  ///< the fields below were read (also from an untrusted one)
  std::string Subject;           ///< the gateway certificate's subject
  std::string Issuer;            ///< and its issuer
  std::string NotAfter;          ///< its expiry, as the library prints it
  long long SecondsLeft = 0;     ///< until then; negative once expired
  bool ThroughProxy = false;     ///< the handshake went through a proxy
  long ProxyStatus = 0;          ///< the proxy's answer to CONNECT, when Kind is ProxyRefused
};

/// Connects to `base_address` (through options.Proxy or the environment's, as a request would) and
/// completes the TLS handshake against the system's trust store plus `options.CaFile`, then
/// closes without sending a request. When verification fails, the certificate is read in a
/// second handshake that does not verify, so that the result can name it. libcurl builds only:
/// WinHTTP connects only to send a request (see setup_check-win32.cpp).
TTlsProbe ProbeTls(const std::string& base_address, const THttpOptions& options);

/// The system's trust store this client uses, or empty when none is found (Linux: the CA
/// bundle or hashed directory that libcurl was built to use; Windows: the system store).
std::string SystemTrustStore();

}  // namespace trelvo::browser
