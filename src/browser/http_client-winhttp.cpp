// The HTTPS client of the Windows build: WinHTTP, a system library, with the system's proxy
// settings and the Windows certificate store. Redirects are followed here, one request at a
// time, so that the rule "at most MaxRedirects, never away from https" holds exactly.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>

#include "browser/http_client.h"
#include "request/request_url.h"
#include "request/wide_text-win32.h"

namespace trelvo::browser {

namespace {

using TKind = THttpResult::TKind;
using TClock = std::chrono::steady_clock;

// Owns one WinHTTP handle.
class THandle {
 public:
  explicit THandle(HINTERNET handle = nullptr) : Handle(handle) {}
  ~THandle() {
    if (Handle != nullptr) WinHttpCloseHandle(Handle);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HINTERNET get() const { return Handle; }
  explicit operator bool() const { return Handle != nullptr; }

 private:
  HINTERNET Handle;
};

// What the status callback learns about one request.
struct TRequestEvents {
  bool Sending = false;     // the request started to go out
  DWORD SecureFailure = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a refused certificate
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  auto* events = reinterpret_cast<TRequestEvents*>(context);
  if (events == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST ||
      status == WINHTTP_CALLBACK_STATUS_REQUEST_SENT) {
    events->Sending = true;
  } else if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info != nullptr &&
             length >= sizeof(DWORD)) {
    events->SecureFailure = *static_cast<const DWORD*>(info);
  }
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The scheme of an absolute address ("https"), or empty for a relative one.
std::string SchemeOf(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return {};
  }
  for (size_t i = 1; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return Lower(url.substr(0, colon));
}

// A Location header's address made absolute against the address that answered with it.
std::string ResolveLocation(const std::string& base, std::string location) {
  location = location.substr(0, location.find('#'));
  if (!SchemeOf(location).empty()) return location;
  const std::string scheme = SchemeOf(base);
  if (location.rfind("//", 0) == 0) return scheme + ":" + location;
  const size_t authority = scheme.size() + 3;  // after "scheme://"
  const size_t path = std::min(base.find_first_of("/?", authority), base.size());
  const std::string origin = base.substr(0, path);
  if (location.empty()) return base;
  if (location[0] == '/') return origin + location;
  const std::string base_path = base.substr(path, base.find('?', path) - path);
  if (location[0] == '?') return origin + (base_path.empty() ? "/" : base_path) + location;
  const size_t last_slash = base_path.rfind('/');
  return origin + (last_slash == std::string::npos ? "/" : base_path.substr(0, last_slash + 1)) +
         location;
}

// The parts of an address that WinHTTP takes one by one.
struct TTarget {
  bool Secure = false;
  std::wstring Host;
  INTERNET_PORT Port = 0;
  std::wstring PathAndQuery;
};

bool SplitAddress(const std::string& url, TTarget& target) {
  const std::wstring wide = Utf8ToWide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP) return false;
  target.Secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.Host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.Port = parts.nPort;
  target.PathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) {
    target.PathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  }
  if (target.PathAndQuery.empty() || target.PathAndQuery[0] != L'/') {
    target.PathAndQuery.insert(0, L"/");
  }
  return true;
}

std::string CertificateProblem(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
    return "the certificate's authority is not trusted by the Windows certificate store (a "
           "private authority must be imported into the store; ca_file is not used on Windows)";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
    return "the certificate does not name this host";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
    return "the certificate has expired or is not valid yet";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "the certificate was revoked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) {
    return "the certificate's revocation could not be checked";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return "the certificate is invalid";
  return {};
}

// The kind and words of a failed WinHTTP call.
void Classify(DWORD code, const TRequestEvents& events, bool request_sent, THttpResult& result) {
  result.RequestSent = result.RequestSent || request_sent || events.Sending;
  const char* words = nullptr;
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      result.Kind = TKind::NotConnected;
      words = "could not connect to the server";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      result.Kind = TKind::NotConnected;
      words = "the server's name could not be resolved";
      break;
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
      result.Kind = TKind::NotConnected;
      words = "the system's proxy settings could not be used";
      break;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine's WinHTTP passes the socket's own code on
      result.Kind = TKind::TimedOut;
      words = "the operation timed out";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      result.Kind = TKind::TlsFailed;
      words = "the secure connection failed";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      result.Kind = result.RequestSent ? TKind::ConnectionLost : TKind::NotConnected;
      words = result.RequestSent ? "the connection broke before a complete answer arrived"
                                 : "the connection was closed before the request was sent";
      break;
    default:
      result.Kind = TKind::Failed;
      break;
  }
  std::string text = words != nullptr
                         ? std::string(words) + " (WinHTTP error " + std::to_string(code) + ")"
                         : SystemErrorText(code, GetModuleHandleW(L"winhttp.dll"));
  if (result.Kind == TKind::TlsFailed) {
    std::string problem = CertificateProblem(events.SecureFailure);
    if (problem.empty() && code == ERROR_WINHTTP_SECURE_INVALID_CA) {
      problem = CertificateProblem(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
    }
    // Wine, for one, says no more than "secure channel error" (12157).
    if (problem.empty()) {
      problem =
          "if the gateway's certificate comes from a private authority, import that "
          "authority into the Windows certificate store (ca_file is not used on Windows)";
    }
    text += ": " + problem;
  }
  result.Error = text;
}

int Remaining(TClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 1, 0x7FFFFFFF));
}

// Every wait of the request ends at the request's deadline at the latest.
void LimitWaits(HINTERNET request, const THttpOptions& options, TClock::time_point deadline) {
  const int left = Remaining(deadline);
  const int connect =
      std::min<long long>(left, std::max<long long>(1, options.ConnectTimeout.count()));
  WinHttpSetTimeouts(request, connect, connect, left, left);
  DWORD headers = static_cast<DWORD>(left);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers, sizeof headers);
}

std::string QueryHeader(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(size / sizeof(wchar_t));
  std::string text = WideToUtf8(value);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.erase(0, 1);
  return text;
}

// One answer: its status and, for a redirect, where to.
struct THop {
  bool Ok = false;
  long Status = 0;
  std::string Location;
  std::string RetryAfter;
};

class TWinHttpClient final : public THttpClient {
 public:
  explicit TWinHttpClient(HINTERNET session) : Session(session) {}

  THttpResult Get(const std::string& url, const THttpOptions& options) override {
    THttpResult result;
    const TClock::time_point deadline = TClock::now() + options.Timeout;
    std::string address = url;
    for (long redirects = 0;; ++redirects) {
      const THop hop = Request(address, options, deadline, result);
      if (!hop.Ok) return result;
      const bool redirect = hop.Status >= 300 && hop.Status < 400 && hop.Status != 304 &&
                            !hop.Location.empty() && options.MaxRedirects > 0;
      if (!redirect) {
        result.Kind = TKind::Answered;
        result.Status = hop.Status;
        result.RetryAfter = hop.RetryAfter;
        return result;
      }
      if (redirects >= options.MaxRedirects) {
        result.Kind = TKind::BadRedirect;
        result.Error = "more than " + std::to_string(options.MaxRedirects) + " redirects";
        return result;
      }
      // A browser sends spaces and characters outside ASCII percent-encoded.
      address = WireForm(ResolveLocation(address, hop.Location));
      if (SchemeOf(address) != "https") {
        result.Kind = TKind::BadRedirect;
        result.Error = "a redirect to a non-https address";
        return result;
      }
    }
  }

 private:
  THop Request(const std::string& address, const THttpOptions& options, TClock::time_point deadline,
               THttpResult& result) {
    THop hop;
    TTarget target;
    if (!SplitAddress(address, target)) {
      result.Kind = TKind::Failed;
      result.Error = "the address is not an http or https address";
      return hop;
    }
    const THandle connection(WinHttpConnect(Session.get(), target.Host.c_str(), target.Port, 0));
    if (!connection) {
      Classify(GetLastError(), {}, false, result);
      return hop;
    }
    // The address is already in its wire form: WinHTTP sends it as it stands.
    const THandle request(
        WinHttpOpenRequest(connection.get(), L"GET", target.PathAndQuery.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           (target.Secure ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
                               WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
    if (!request) {
      Classify(GetLastError(), {}, false, result);
      return hop;
    }
    DWORD features = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    TRequestEvents events;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&events);
    WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    WinHttpSetStatusCallback(
        request.get(), OnStatus,
        WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    LimitWaits(request.get(), options, deadline);
    if (!options.UserAgent.empty()) {
      const std::wstring header = L"User-Agent: " + Utf8ToWide(options.UserAgent);
      WinHttpAddRequestHeaders(request.get(), header.c_str(), static_cast<DWORD>(header.size()),
                               WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }

    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      Classify(GetLastError(), events, false, result);
      return hop;
    }
    result.RequestSent = true;
    LimitWaits(request.get(), options, deadline);
    if (!WinHttpReceiveResponse(request.get(), nullptr)) {
      Classify(GetLastError(), events, true, result);
      return hop;
    }

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      Classify(GetLastError(), events, true, result);
      return hop;
    }
    hop.Ok = true;
    hop.Status = static_cast<long>(status);
    hop.RetryAfter = QueryHeader(request.get(), WINHTTP_QUERY_RETRY_AFTER);
    if (status >= 300 && status < 400)
      hop.Location = QueryHeader(request.get(), WINHTTP_QUERY_LOCATION);

    // The body is not needed; read it up to the cap, as a browser would begin to.
    size_t body = 0;
    char buffer[8192];
    DWORD got = 0;
    while (body <= options.MaxBodyBytes && TClock::now() < deadline) {
      LimitWaits(request.get(), options, deadline);
      if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &got) || got == 0) break;
      body += got;
    }
    return hop;
  }

  THandle Session;
};

}  // namespace

std::unique_ptr<THttpClient> StartHttpClient(std::string& error) {
  // The system's proxy settings, found the way Windows 8.1 and later find them; older systems
  // take the proxy configured for WinHTTP.
  HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session == nullptr) {
    error = "the HTTPS client (WinHTTP) did not start: " + SystemErrorText(GetLastError());
    return nullptr;
  }
  // TLS 1.2 and later; Windows 7 enables only older versions for WinHTTP by default.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return std::make_unique<TWinHttpClient>(session);
}

std::string SystemTrustStore() { return "the Windows certificate store"; }

}  // namespace trelvo::browser
