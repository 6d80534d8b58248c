#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <vector>

#include "browser/http_client.h"
#include "platform/dynamic_library.h"
#include "request/host_port.h"
#include "request/proxy_choice.h"

namespace trelvo::browser {

namespace {

// libcurl is loaded when the HTTPS client starts rather than with the executable: it brings some
// thirty shared libraries (OpenSSL, GnuTLS, Kerberos, LDAP, SSH...) whose loading and symbol
// binding is most of a run's start-up, and a run that sends nothing (no phone, --dry-run, --help)
// needs none of them. Once loaded it stays loaded.
struct TCurlApi {
  CURLcode (*GlobalInit)(long flags) = nullptr;
  void (*GlobalCleanup)() = nullptr;
  curl_version_info_data* (*VersionInfo)(CURLversion) = nullptr;
  CURL* (*EasyInit)() = nullptr;
  CURLcode (*EasySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*EasyPerform)(CURL*) = nullptr;
  CURLcode (*EasyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*EasyReset)(CURL*) = nullptr;
  void (*EasyCleanup)(CURL*) = nullptr;
  const char* (*EasyStrerror)(CURLcode) = nullptr;
  std::string Error;  ///< why the library could not be loaded; empty once it is
};

const TCurlApi& Curl() {
  static const TCurlApi api = [] {
    TCurlApi loaded;
    std::string why;
    void* library = OpenSharedLibrary("libcurl.so.4", why);
    if (library == nullptr) {
      loaded.Error = "libcurl could not be loaded (" + why + "); install libcurl4";
      return loaded;
    }
    if (!BindSymbol(library, "curl_global_init", loaded.GlobalInit) ||
        !BindSymbol(library, "curl_global_cleanup", loaded.GlobalCleanup) ||
        !BindSymbol(library, "curl_version_info", loaded.VersionInfo) ||
        !BindSymbol(library, "curl_easy_init", loaded.EasyInit) ||
        !BindSymbol(library, "curl_easy_setopt", loaded.EasySetopt) ||
        !BindSymbol(library, "curl_easy_perform", loaded.EasyPerform) ||
        !BindSymbol(library, "curl_easy_getinfo", loaded.EasyGetinfo) ||
        !BindSymbol(library, "curl_easy_reset", loaded.EasyReset) ||
        !BindSymbol(library, "curl_easy_cleanup", loaded.EasyCleanup) ||
        !BindSymbol(library, "curl_easy_strerror", loaded.EasyStrerror)) {
      loaded = TCurlApi{};
      loaded.Error = "the installed libcurl lacks a function this program uses; install libcurl4";
      return loaded;
    }
    return loaded;
  }();
  return api;
}

// Collects what the request needs to be judged: the final status and Retry-After.
struct TTransfer {
  long CurrentStatus = 0;
  bool CurrentHasLocation = false;
  std::string CurrentRetryAfter;
  long FinalStatus = 0;      // set once the headers of a final (non-redirect) answer are complete
  bool SawRedirect = false;  // the headers of a redirect that is followed were complete
  std::string RetryAfter;
  size_t BodyBytes = 0;
  size_t MaxBodyBytes = 0;
  bool FollowRedirects = true;
  long long CurrentLength = -1;  // Content-Length of the answer being read; -1: none given
  std::chrono::steady_clock::time_point AnsweredAt;
  std::chrono::milliseconds BodyGrace{0};
  CURL* Handle = nullptr;
  const std::function<void()>* OnRequestWritten = nullptr;  // told once, when set
  bool ToldWritten = false;
};

// Whether the request went to the gateway's connection, as far as libcurl tells. The request size
// counts a proxy's CONNECT too: on a new connection the request reached the gateway's connection
// only if libcurl got as far as the transfer (past the tunnel and the handshake), which a proxy
// that never answers the CONNECT keeps it from.
bool RequestWritten(CURL* curl) {
  const TCurlApi& api = Curl();
  long request_size = 0;
  api.EasyGetinfo(curl, CURLINFO_REQUEST_SIZE, &request_size);
  long new_connections = 0;
  api.EasyGetinfo(curl, CURLINFO_NUM_CONNECTS, &new_connections);
  curl_off_t before_transfer = 0;
  api.EasyGetinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &before_transfer);
  return request_size > 0 && (new_connections == 0 || before_transfer > 0);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<TTransfer*>(user);
  const std::string_view line(data, size * count);
  if (StartsWithNoCase(line, "http/")) {
    const size_t space = line.find(' ');
    transfer->CurrentStatus =
        space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    transfer->CurrentHasLocation = false;
    transfer->CurrentRetryAfter.clear();
    transfer->CurrentLength = -1;
  } else if (StartsWithNoCase(line, "content-length:")) {
    transfer->CurrentLength = std::atoll(line.data() + 15);
  } else if (StartsWithNoCase(line, "location:")) {
    transfer->CurrentHasLocation = true;
  } else if (StartsWithNoCase(line, "retry-after:")) {
    std::string value(line.substr(12));
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.pop_back();
    }
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    transfer->CurrentRetryAfter = value;
  } else if (line == "\r\n" || line == "\n") {
    const long status = transfer->CurrentStatus;
    const bool redirect =
        status >= 300 && status < 400 && transfer->CurrentHasLocation && transfer->FollowRedirects;
    if (redirect) transfer->SawRedirect = true;
    if (status >= 200 && !redirect) {
      transfer->FinalStatus = status;
      transfer->RetryAfter = transfer->CurrentRetryAfter;
      // The answer is known once its headers are complete: stop here rather than wait for a
      // body that is not needed and that a broken gateway may never send, unless it is a short
      // one of known length (THttpOptions::BodyGrace).
      const long long length = transfer->CurrentLength;
      if (length < 0 || static_cast<unsigned long long>(length) > transfer->MaxBodyBytes) return 0;
      transfer->AnsweredAt = std::chrono::steady_clock::now();
    }
  }
  return size * count;
}

size_t OnBody(char* /*data*/, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<TTransfer*>(user);
  transfer->BodyBytes += size * count;
  // The body is not needed; stop reading once past the cap.
  return transfer->BodyBytes > transfer->MaxBodyBytes ? 0 : size * count;
}

int OnProgress(void* user, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t /*ultotal*/,
               curl_off_t /*ulnow*/) {
  auto* transfer = static_cast<TTransfer*>(user);
  // Told while the answer is awaited, so that a run ended then has its send counted.
  if (transfer->OnRequestWritten != nullptr && !transfer->ToldWritten &&
      RequestWritten(transfer->Handle)) {
    transfer->ToldWritten = true;
    (*transfer->OnRequestWritten)();
  }
  return transfer->FinalStatus > 0 &&
                 std::chrono::steady_clock::now() - transfer->AnsweredAt > transfer->BodyGrace
             ? 1
             : 0;
}

bool Exists(const char* path, bool directory) {
  struct stat info = {};
  return path != nullptr && stat(path, &info) == 0 &&
         (directory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode));
}

// libcurl's built-in trust store locations.
struct TTrustDefaults {
  std::string Bundle;
  std::string Directory;
};

const TTrustDefaults& TrustDefaults() {
  static const TTrustDefaults defaults = [] {
    TTrustDefaults found;
    const TCurlApi& api = Curl();
    if (CURL* probe = api.EasyInit ? api.EasyInit() : nullptr) {
      char* bundle = nullptr;
      char* directory = nullptr;
      if (api.EasyGetinfo(probe, CURLINFO_CAINFO, &bundle) == CURLE_OK && Exists(bundle, false)) {
        found.Bundle = bundle;
      }
      if (api.EasyGetinfo(probe, CURLINFO_CAPATH, &directory) == CURLE_OK &&
          Exists(directory, true)) {
        found.Directory = directory;
      }
      api.EasyCleanup(probe);
    }
    return found;
  }();
  return defaults;
}

// Trust: the system's hashed directory (looked up per certificate, not read whole) plus ca_file;
// the whole system bundle only where there is no directory.
void SetTrust(CURL* curl, const THttpOptions& options) {
  const TCurlApi& api = Curl();
  const TTrustDefaults& trust = TrustDefaults();
  if (!trust.Directory.empty()) {
    api.EasySetopt(curl, CURLOPT_CAPATH, trust.Directory.c_str());
    api.EasySetopt(curl, CURLOPT_CAINFO, options.CaFile.empty() ? nullptr : options.CaFile.c_str());
  } else if (!options.CaFile.empty()) {
    api.EasySetopt(curl, CURLOPT_CAINFO, options.CaFile.c_str());
  }
}

// The proxy the request to `url` goes through (proxy_choice.h: the proxy setting, else the
// usual environment variables, no_proxy applied), given to libcurl itself so that the request
// and --check follow one rule; its credentials go apart from its address so that no message of
// libcurl's can show them. The proxy chosen; nothing when the request goes direct.
std::optional<std::string> SetProxy(CURL* curl, const std::string& url,
                                    const THttpOptions& options) {
  const TCurlApi& api = Curl();
  std::optional<std::string> proxy = ProxyForUrl(url, options.Proxy);
  // "" is no proxy, whatever the environment says; no_proxy was applied above.
  api.EasySetopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  api.EasySetopt(curl, CURLOPT_NOPROXY, "");
  if (proxy && !options.ProxyUser.empty()) {
    api.EasySetopt(curl, CURLOPT_PROXYUSERNAME, options.ProxyUser.c_str());
    api.EasySetopt(curl, CURLOPT_PROXYPASSWORD, options.ProxyPassword.c_str());
  }
  return proxy;
}

// A socks5:// proxy is handed an address, the first libcurl resolved for the gateway's name
// (socks5h:// hands it the name); libcurl tries a name's other addresses only on connections it
// makes itself. So where the name has several (localhost as ::1, then 127.0.0.1), the request is
// made with each in turn (CURLOPT_RESOLVE entries, "host:port:address") until the proxy reaches
// one. Empty when there is nothing to choose: no such proxy, an address for a host, one address.
std::vector<std::string> SocksAddressChoices(const std::string& url,
                                             const std::optional<std::string>& proxy) {
  if (!proxy || SplitAddress(*proxy).Scheme != "socks5") return {};
  const TAddressParts target = SplitAddress(url);
  const std::optional<THostPort> host_port = SplitHostPort(target.HostPort);
  if (!host_port || host_port->Bracketed) return {};
  const std::string host(host_port->Host);
  in_addr v4{};
  if (host.empty() || inet_pton(AF_INET, host.c_str(), &v4) == 1) return {};
  std::optional<int> port = target.Scheme == "https" ? 443 : 80;
  if (!host_port->AfterHost.empty()) port = ParsePort(host_port->AfterHost.substr(1));
  if (!port) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  std::vector<std::string> choices;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const bool v6 = entry->ai_family == AF_INET6;
    const void* address =
        v6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr)
           : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr);
    if ((entry->ai_family != AF_INET && !v6) ||
        inet_ntop(entry->ai_family, address, text, sizeof text) == nullptr) {
      continue;
    }
    const std::string choice = host + ":" + std::to_string(*port) + ":" +
                               (v6 ? "[" + std::string(text) + "]" : std::string(text));
    if (std::find(choices.begin(), choices.end(), choice) == choices.end()) {
      choices.push_back(choice);
    }
  }
  freeaddrinfo(found);
  if (choices.size() < 2) return {};
  return choices;
}

// The request, once per address of SocksAddressChoices while the SOCKS proxy says it could not
// reach the one it was handed (refused, no route): nothing reached the gateway then, so the next
// try cannot deliver twice.
CURLcode PerformThroughEachAddress(CURL* curl, const std::vector<std::string>& choices) {
  const TCurlApi& api = Curl();
  if (choices.empty()) return api.EasyPerform(curl);
  CURLcode code = CURLE_OK;
  for (const std::string& choice : choices) {
    std::string entry = choice;
    curl_slist only{entry.data(), nullptr};
    api.EasySetopt(curl, CURLOPT_RESOLVE, &only);
    code = api.EasyPerform(curl);
    long proxy_error = CURLPX_OK;
    if (code == CURLE_PROXY) api.EasyGetinfo(curl, CURLINFO_PROXY_ERROR, &proxy_error);
    const bool unreachable = proxy_error == CURLPX_REPLY_CONNECTION_REFUSED ||
                             proxy_error == CURLPX_REPLY_HOST_UNREACHABLE ||
                             proxy_error == CURLPX_REPLY_NETWORK_UNREACHABLE;
    if (!unreachable) break;
  }
  // The list lives on this stack frame only.
  api.EasySetopt(curl, CURLOPT_RESOLVE, nullptr);
  return code;
}

THttpResult::TKind Classify(CURLcode code, bool request_sent) {
  using TKind = THttpResult::TKind;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    // A SOCKS proxy that refused the credentials or could not reach the gateway.
    case CURLE_PROXY:
    // A handshake that broke off (a reset, a peer that speaks no TLS): no certificate was judged.
    case CURLE_SSL_CONNECT_ERROR:
      return TKind::NotConnected;
    case CURLE_OPERATION_TIMEDOUT:
      return TKind::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return TKind::TlsFailed;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return TKind::BadRedirect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR:
      return request_sent ? TKind::ConnectionLost : TKind::NotConnected;
    default:
      return TKind::Failed;
  }
}

// What libcurl's result and OpenSSL's verify result (CURLINFO_SSL_VERIFYRESULT, an X509_V_ERR_*
// code) say about a certificate that was refused.
TCertificateProblem CertificateProblemOf(CURLcode code, long verify_result) {
  if (code == CURLE_SSL_CACERT_BADFILE) return TCertificateProblem::CaFileUnreadable;
  if (code != CURLE_PEER_FAILED_VERIFICATION) return TCertificateProblem::Other;
  // libcurl checks the host name itself, before it records the chain's result: until then the
  // result reads "not verified" (!X509_V_OK), so a refusal with that mark is the host name's.
  constexpr long kNotYetRecorded = !X509_V_OK;
  switch (verify_result) {
    case kNotYetRecorded:
    case X509_V_OK:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TCertificateProblem::WrongHost;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return TCertificateProblem::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return TCertificateProblem::NotYetValid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return TCertificateProblem::Untrusted;
    default:
      return TCertificateProblem::Other;
  }
}

TCertificateProblem CertificateProblemOf(CURL* curl, CURLcode code) {
  long verify_result = X509_V_OK;
  Curl().EasyGetinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify_result);
  return CertificateProblemOf(code, verify_result);
}

class TCurlClient final : public THttpClient {
 public:
  ~TCurlClient() override {
    if (Handle != nullptr) Curl().EasyCleanup(Handle);
    Curl().GlobalCleanup();
  }

  THttpResult Get(const std::string& url, const THttpOptions& options) override {
    THttpResult result;
    const TCurlApi& api = Curl();
    // One handle for every request of the run: its connection (and TLS session) is kept open
    // between requests when the gateway allows, so a flush of many entries connects once.
    if (Handle != nullptr) {
      api.EasyReset(Handle);
    } else {
      Handle = api.EasyInit();
    }
    CURL* curl = Handle;
    if (curl == nullptr) {
      result.Error = "the HTTPS client could not make a request handle";
      return result;
    }
    TTransfer transfer;
    transfer.MaxBodyBytes = options.MaxBodyBytes;
    transfer.BodyGrace = options.BodyGrace;
    transfer.FollowRedirects = options.MaxRedirects > 0;
    transfer.Handle = curl;
    if (options.OnRequestWritten) transfer.OnRequestWritten = &options.OnRequestWritten;
    char error_text[CURL_ERROR_SIZE] = {};

    api.EasySetopt(curl, CURLOPT_URL, url.c_str());
    api.EasySetopt(curl, CURLOPT_HTTPGET, 1L);
    api.EasySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.EasySetopt(curl, CURLOPT_ERRORBUFFER, error_text);
    api.EasySetopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
    // Redirects as a browser follows them, but never away from https.
    api.EasySetopt(curl, CURLOPT_FOLLOWLOCATION, transfer.FollowRedirects ? 1L : 0L);
    api.EasySetopt(curl, CURLOPT_MAXREDIRS, options.MaxRedirects);
    api.EasySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    api.EasySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.Timeout.count()));
    api.EasySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.ConnectTimeout.count()));
    api.EasySetopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    api.EasySetopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    SetTrust(curl, options);
    api.EasySetopt(curl, CURLOPT_USERAGENT, options.UserAgent.c_str());
    const std::optional<std::string> proxy = SetProxy(curl, url, options);
    result.ThroughProxy = proxy.has_value();
    // The proxy's own answer to CONNECT
    // ("200 Connection established") must never be taken for the gateway's.
    api.EasySetopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api.EasySetopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    api.EasySetopt(curl, CURLOPT_HEADERDATA, &transfer);
    api.EasySetopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    api.EasySetopt(curl, CURLOPT_WRITEDATA, &transfer);
    api.EasySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    api.EasySetopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    api.EasySetopt(curl, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = PerformThroughEachAddress(curl, SocksAddressChoices(url, proxy));
    long proxy_status = 0;
    api.EasyGetinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
    result.RequestSent = RequestWritten(curl);
    // The kept handle must not point at this call's buffer.
    api.EasySetopt(curl, CURLOPT_ERRORBUFFER, nullptr);

    if (transfer.FinalStatus == 0 && proxy_status != 0 &&
        (proxy_status < 200 || proxy_status >= 300)) {
      // The proxy would not open a tunnel: nothing reached the gateway.
      result.Kind = THttpResult::TKind::ProxyRefused;
      result.Status = proxy_status;
      result.RequestSent = false;
      return result;
    }

    if (transfer.FinalStatus > 0) {
      // The answer's status and headers arrived: what follows does not change the outcome.
      result.Kind = THttpResult::TKind::Answered;
      result.Status = transfer.FinalStatus;
      result.RetryAfter = transfer.RetryAfter;
      return result;
    }
    result.Kind = Classify(code, result.RequestSent);
    // No complete answer after the request went out (a status line and then nothing, headers cut
    // short, a line that is no HTTP status, an HTTP/0.9 answer): whatever libcurl calls it, the
    // gateway may have acted. libcurl may even call such an end "no error".
    const bool refused_redirect = code == CURLE_TOO_MANY_REDIRECTS || transfer.SawRedirect;
    if (result.RequestSent && !refused_redirect &&
        (result.Kind == THttpResult::TKind::Failed ||
         result.Kind == THttpResult::TKind::BadRedirect)) {
      result.Kind = THttpResult::TKind::ConnectionLost;
    }
    if (result.Kind == THttpResult::TKind::TlsFailed) {
      result.Certificate = CertificateProblemOf(curl, code);
    }
    // libcurl calls an answer cut off before its headers were whole "No error": the line says
    // what happened instead.
    result.Error = code == CURLE_OK ? "the answer ended before its headers were complete"
                                    : api.EasyStrerror(code);
    if (error_text[0] != '\0' && std::strcmp(error_text, result.Error.c_str()) != 0) {
      result.Error += std::string(": ") + error_text;
    }
    while (!result.Error.empty() && (result.Error.back() == '\n' || result.Error.back() == '\r')) {
      result.Error.pop_back();
    }
    return result;
  }

 private:
  CURL* Handle = nullptr;  ///< used by one thread at a time: the runtime's
};

}  // namespace

std::string HttpClientLibraries() {
  const TCurlApi& api = Curl();
  if (!api.Error.empty()) return "HTTPS: " + api.Error;
  const curl_version_info_data* info = api.VersionInfo(CURLVERSION_NOW);
  if (info == nullptr || info->version == nullptr) return "HTTPS: libcurl, version unknown";
  return std::string("HTTPS: libcurl ") + info->version +
         ", TLS: " + (info->ssl_version != nullptr ? info->ssl_version : "none");
}

std::unique_ptr<THttpClient> StartHttpClient(std::string& error) {
  const TCurlApi& api = Curl();
  if (!api.Error.empty()) {
    error = api.Error;
    return nullptr;
  }
  const CURLcode code = api.GlobalInit(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    error = std::string("the HTTPS client (libcurl) did not start: ") + api.EasyStrerror(code);
    return nullptr;
  }
  const curl_version_info_data* info = api.VersionInfo(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    api.GlobalCleanup();
    error = "the HTTPS client (libcurl) was built without TLS; install libcurl4 with OpenSSL";
    return nullptr;
  }
  return std::make_unique<TCurlClient>();
}

namespace {

// "Dec 18 14:05:09 2027 GMT" (OpenSSL's form) to seconds since the epoch; false when it is not.
bool ParseCertificateTime(const std::string& text, long long& seconds) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char month[4] = {};
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int year = 0;
  if (std::sscanf(text.c_str(), "%3s %d %d:%d:%d %d", month, &day, &hour, &minute, &second,
                  &year) != 6) {
    return false;
  }
  int month_index = -1;
  for (int i = 0; i < 12; ++i) {
    if (std::strcmp(month, kMonths[i]) == 0) month_index = i;
  }
  if (month_index < 0) return false;
  // Days from the civil date (proleptic Gregorian), without the C library's time zone.
  const int y = year - (month_index < 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int year_of_era = y - era * 400;
  const int shifted_month = (month_index + 10) % 12;
  const int day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const long long days = static_cast<long long>(era) * 146097 + day_of_era - 719468;
  seconds = days * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

// One connect-only handshake; reads the gateway's certificate when the library has it.
CURLcode Handshake(const std::string& base_address, const THttpOptions& options, bool verify,
                   TTlsProbe& probe, std::string& error) {
  const TCurlApi& api = Curl();
  CURL* curl = api.EasyInit();
  if (curl == nullptr) {
    error = "the HTTPS client could not make a request handle";
    return CURLE_FAILED_INIT;
  }
  char error_text[CURL_ERROR_SIZE] = {};
  api.EasySetopt(curl, CURLOPT_URL, base_address.c_str());
  api.EasySetopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  api.EasySetopt(curl, CURLOPT_CERTINFO, 1L);
  const std::optional<std::string> proxy = SetProxy(curl, base_address, options);
  probe.ThroughProxy = proxy.has_value();
  api.EasySetopt(curl, CURLOPT_NOSIGNAL, 1L);
  api.EasySetopt(curl, CURLOPT_ERRORBUFFER, error_text);
  api.EasySetopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  api.EasySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.Timeout.count()));
  api.EasySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                 static_cast<long>(options.ConnectTimeout.count()));
  api.EasySetopt(curl, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  api.EasySetopt(curl, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  SetTrust(curl, options);
  const CURLcode code = PerformThroughEachAddress(curl, SocksAddressChoices(base_address, proxy));
  long proxy_status = 0;
  api.EasyGetinfo(curl, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
  if (proxy_status != 0 && (proxy_status < 200 || proxy_status >= 300)) {
    probe.ProxyStatus = proxy_status;
  }
  if (verify && Classify(code, false) == THttpResult::TKind::TlsFailed) {
    probe.Certificate = CertificateProblemOf(curl, code);
  }
  curl_certinfo* chain = nullptr;
  if (code == CURLE_OK && api.EasyGetinfo(curl, CURLINFO_CERTINFO, &chain) == CURLE_OK &&
      chain != nullptr && chain->num_of_certs > 0) {
    probe.HaveCertificate = true;
    for (const curl_slist* field = chain->certinfo[0]; field != nullptr; field = field->next) {
      const std::string_view line(field->data);
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = line.substr(0, colon);
      const std::string value(line.substr(colon + 1));
      if (name == "Subject") probe.Subject = value;
      if (name == "Issuer") probe.Issuer = value;
      if (name == "Expire date") probe.NotAfter = value;
    }
    long long not_after = 0;
    if (ParseCertificateTime(probe.NotAfter, not_after)) {
      probe.SecondsLeft = not_after - static_cast<long long>(std::time(nullptr));
    }
  }
  api.EasyCleanup(curl);
  if (code != CURLE_OK) {
    error = api.EasyStrerror(code);
    if (error_text[0] != '\0' && std::strcmp(error_text, error.c_str()) != 0) {
      error += std::string(": ") + error_text;
    }
    while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
  }
  return code;
}

}  // namespace

TTlsProbe ProbeTls(const std::string& base_address, const THttpOptions& options) {
  TTlsProbe probe;
  const TCurlApi& api = Curl();
  if (!api.Error.empty()) {
    probe.Error = api.Error;
    return probe;
  }
  const CURLcode code = Handshake(base_address, options, true, probe, probe.Error);
  if (code == CURLE_OK) {
    probe.Verified = true;
    return probe;
  }
  // A proxy that would not open the tunnel: the gateway was not reached, as a request says.
  probe.Kind = probe.ProxyStatus != 0 ? THttpResult::TKind::ProxyRefused : Classify(code, false);
  if (probe.Kind == THttpResult::TKind::TlsFailed) {
    // Only to name the certificate that was refused; nothing is sent on this connection either.
    std::string ignored;
    Handshake(base_address, options, false, probe, ignored);
  }
  return probe;
}

std::string SystemTrustStore() {
  const TTrustDefaults& trust = TrustDefaults();
  return !trust.Directory.empty() ? trust.Directory : trust.Bundle;
}

}  // namespace trelvo::browser
