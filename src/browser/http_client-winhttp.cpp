// The HTTPS client of the Windows build: WinHTTP, a system library, with the system's proxy
// settings and the Windows certificate store. Redirects are followed here, one request at a
// time, so that the rule "at most MaxRedirects, never away from https" holds exactly.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <type_traits>

#include "browser/http_client.h"
#include "platform/system_error-win32.h"
#include "platform/system_library-win32.h"
#include "request/request_url.h"
#include "request/text.h"
#include "request/wide_text-win32.h"

namespace trelvo::browser {

namespace {

using TKind = THttpResult::TKind;
using TClock = std::chrono::steady_clock;

// WinHTTP's functions, from System32's winhttp.dll loaded when a run first sends: winhttp.dll is
// not a KnownDLL, so a static import would load a winhttp.dll planted beside Trelvo.exe.
struct TWinHttp {
  HMODULE Module = nullptr;
  decltype(&::WinHttpAddRequestHeaders) AddRequestHeaders = nullptr;
  decltype(&::WinHttpCloseHandle) CloseHandle = nullptr;
  decltype(&::WinHttpConnect) Connect = nullptr;
  decltype(&::WinHttpCrackUrl) CrackUrl = nullptr;
  decltype(&::WinHttpGetDefaultProxyConfiguration) GetDefaultProxyConfiguration = nullptr;
  decltype(&::WinHttpGetIEProxyConfigForCurrentUser) GetIEProxyConfigForCurrentUser = nullptr;
  decltype(&::WinHttpOpen) Open = nullptr;
  decltype(&::WinHttpOpenRequest) OpenRequest = nullptr;
  decltype(&::WinHttpQueryAuthSchemes) QueryAuthSchemes = nullptr;
  decltype(&::WinHttpQueryHeaders) QueryHeaders = nullptr;
  decltype(&::WinHttpReadData) ReadData = nullptr;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse = nullptr;
  decltype(&::WinHttpSendRequest) SendRequest = nullptr;
  decltype(&::WinHttpSetCredentials) SetCredentials = nullptr;
  decltype(&::WinHttpSetOption) SetOption = nullptr;
  decltype(&::WinHttpSetStatusCallback) SetStatusCallback = nullptr;
  decltype(&::WinHttpSetTimeouts) SetTimeouts = nullptr;
};
TWinHttp Api;

// Fills Api once; false with `error` saying why when WinHTTP cannot be used.
bool LoadWinHttp(std::string& error) {
  static const std::string failure = [] {
    // WinHTTP delay-loads crypt32 (the certificate chain) by name. Loaded from System32 first,
    // that load finds it loaded: the search flags do not reach a system DLL's delay-loads
    // everywhere (not under Wine), and a crypt32.dll beside Trelvo.exe would be taken instead.
    LoadSystemLibrary(L"crypt32.dll");
    Api.Module = LoadSystemLibrary(L"winhttp.dll");
    if (Api.Module == nullptr) {
      return "winhttp.dll could not be loaded from the system folder: " +
             SystemErrorText(GetLastError());
    }
    std::string missing;
    const auto bind = [&missing](auto& function, const char* name) {
      function = SystemFunction<std::remove_reference_t<decltype(function)>>(Api.Module, name);
      if (function == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
    };
    bind(Api.AddRequestHeaders, "WinHttpAddRequestHeaders");
    bind(Api.CloseHandle, "WinHttpCloseHandle");
    bind(Api.Connect, "WinHttpConnect");
    bind(Api.CrackUrl, "WinHttpCrackUrl");
    bind(Api.GetDefaultProxyConfiguration, "WinHttpGetDefaultProxyConfiguration");
    bind(Api.GetIEProxyConfigForCurrentUser, "WinHttpGetIEProxyConfigForCurrentUser");
    bind(Api.Open, "WinHttpOpen");
    bind(Api.OpenRequest, "WinHttpOpenRequest");
    bind(Api.QueryAuthSchemes, "WinHttpQueryAuthSchemes");
    bind(Api.QueryHeaders, "WinHttpQueryHeaders");
    bind(Api.ReadData, "WinHttpReadData");
    bind(Api.ReceiveResponse, "WinHttpReceiveResponse");
    bind(Api.SendRequest, "WinHttpSendRequest");
    bind(Api.SetCredentials, "WinHttpSetCredentials");
    bind(Api.SetOption, "WinHttpSetOption");
    bind(Api.SetStatusCallback, "WinHttpSetStatusCallback");
    bind(Api.SetTimeouts, "WinHttpSetTimeouts");
    return missing.empty() ? std::string() : "winhttp.dll lacks " + missing;
  }();
  error = failure;
  return failure.empty();
}

// Owns one WinHTTP handle.
class THandle {
 public:
  explicit THandle(HINTERNET handle = nullptr) : Handle(handle) {}
  ~THandle() {
    if (Handle != nullptr) Api.CloseHandle(Handle);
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
  const std::function<void()>* OnRequestWritten = nullptr;  // told once, when set
  bool ToldWritten = false;
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  auto* events = reinterpret_cast<TRequestEvents*>(context);
  if (events == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST ||
      status == WINHTTP_CALLBACK_STATUS_REQUEST_SENT) {
    events->Sending = true;
    // Told while the answer is awaited, so that a run ended then has its send counted.
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_SENT && events->OnRequestWritten != nullptr &&
        !events->ToldWritten) {
      events->ToldWritten = true;
      (*events->OnRequestWritten)();
    }
  } else if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info != nullptr &&
             length >= sizeof(DWORD)) {
    events->SecureFailure = *static_cast<const DWORD*>(info);
  }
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
  return LowerAsciiName(url.substr(0, colon));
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
  if (!Api.CrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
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

// What WinHTTP found wrong with the gateway's certificate: from the
// WINHTTP_CALLBACK_STATUS_FLAG_* it reported, the first that holds, else from the error code. The
// run's line words each one (run/delivery_outcome.cpp).
TCertificateProblem CertificateProblemOf(DWORD flags, DWORD code) {
  const struct {
    DWORD Flag;
    TCertificateProblem Problem;
  } flagged[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, TCertificateProblem::Untrusted},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, TCertificateProblem::WrongHost},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, TCertificateProblem::OutOfDate},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, TCertificateProblem::Revoked},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, TCertificateProblem::RevocationUnchecked},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, TCertificateProblem::NotForServer},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, TCertificateProblem::NoCommonProtocol},
  };
  for (const auto& each : flagged) {
    if (flags & each.Flag) return each.Problem;
  }
  switch (code) {
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return TCertificateProblem::Untrusted;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return TCertificateProblem::WrongHost;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return TCertificateProblem::OutOfDate;
    default:
      // Wine, for one, says no more than "secure channel error" (12157).
      return TCertificateProblem::Other;
  }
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
      // After the request went out, an end the client has no name for is an answer that broke
      // off: the gateway may have acted.
      result.Kind = result.RequestSent ? TKind::ConnectionLost : TKind::Failed;
      break;
  }
  std::string text = words != nullptr
                         ? std::string(words) + " (WinHTTP error " + std::to_string(code) + ")"
                         : SystemErrorText(code, Api.Module);
  if (result.Kind == TKind::TlsFailed) {
    result.Certificate = CertificateProblemOf(events.SecureFailure, code);
    result.Judge = TCertificateJudge::WindowsStore;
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
  Api.SetTimeouts(request, connect, connect, left, left);
  DWORD headers = static_cast<DWORD>(left);
  Api.SetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers, sizeof headers);
}

std::string QueryHeader(HINTERNET request, DWORD which) {
  DWORD size = 0;
  Api.QueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                   WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!Api.QueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                        WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(size / sizeof(wchar_t));
  std::string text = WideToUtf8(value);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.erase(0, 1);
  return text;
}

// True when the answer's head, as WinHTTP kept it, ends with the empty line that closes an HTTP
// head: a head cut off by the end of the connection has none, and the gateway may have acted.
bool HeadIsWhole(HINTERNET request) {
  DWORD size = 0;
  Api.QueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                   &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return true;
  std::wstring head(size / sizeof(wchar_t) + 1, L'\0');
  if (!Api.QueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        head.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return true;
  }
  head.resize(size / sizeof(wchar_t));
  return head.size() >= 4 && head.compare(head.size() - 4, 4, L"\r\n\r\n") == 0;
}

// How a session reaches the network.
struct TProxy {
  DWORD Access = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  std::wstring Name;    // for WINHTTP_ACCESS_TYPE_NAMED_PROXY
  std::wstring Bypass;  // hosts reached directly, as Internet Options lists them
};

// The system's proxy settings, read here and handed to WinHTTP as a named proxy so that every
// WinHTTP honours them (Wine's too): the user's own proxy server from Internet Options; else the
// WinHTTP default proxy ("netsh winhttp set proxy"); else, with automatic detection (on by
// default) or a configuration script, WinHTTP's automatic mode (Windows 8.1 and later; Wine's
// goes direct); else none.
TProxy SystemProxy() {
  TProxy proxy;
  bool automatic = false;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  if (Api.GetIEProxyConfigForCurrentUser(&user)) {
    if (user.lpszProxy != nullptr && user.lpszProxy[0] != L'\0') {
      proxy.Access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      proxy.Name = user.lpszProxy;
      if (user.lpszProxyBypass != nullptr) proxy.Bypass = user.lpszProxyBypass;
    }
    automatic = user.fAutoDetect || user.lpszAutoConfigUrl != nullptr;
    for (wchar_t* text : {user.lpszProxy, user.lpszProxyBypass, user.lpszAutoConfigUrl}) {
      if (text != nullptr) GlobalFree(text);
    }
    if (proxy.Access == WINHTTP_ACCESS_TYPE_NAMED_PROXY) return proxy;
  }
  WINHTTP_PROXY_INFO machine{};
  if (Api.GetDefaultProxyConfiguration(&machine)) {
    if (machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && machine.lpszProxy != nullptr &&
        machine.lpszProxy[0] != L'\0') {
      proxy.Access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      proxy.Name = machine.lpszProxy;
      if (machine.lpszProxyBypass != nullptr) proxy.Bypass = machine.lpszProxyBypass;
    }
    for (wchar_t* text : {machine.lpszProxy, machine.lpszProxyBypass}) {
      if (text != nullptr) GlobalFree(text);
    }
  }
  if (proxy.Access != WINHTTP_ACCESS_TYPE_NAMED_PROXY && automatic) {
    proxy.Access = WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
  }
  return proxy;
}

// A proxy from the settings ("host:port" or "http://host:port"): every request goes through it.
TProxy NamedProxy(const std::string& setting) {
  std::string name = setting;
  if (LowerAsciiName(name).rfind("http://", 0) == 0) name.erase(0, 7);
  while (!name.empty() && name.back() == '/') name.pop_back();
  return TProxy{WINHTTP_ACCESS_TYPE_NAMED_PROXY, Utf8ToWide(name), {}};
}

HINTERNET OpenSession(const TProxy& proxy) {
  HINTERNET session = Api.Open(
      nullptr, proxy.Access, proxy.Name.empty() ? WINHTTP_NO_PROXY_NAME : proxy.Name.c_str(),
      proxy.Bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy.Bypass.c_str(), 0);
  if (session == nullptr && proxy.Access == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
    // Before Windows 8.1: the WinHTTP default proxy.
    return OpenSession(TProxy{});
  }
  if (session == nullptr) return nullptr;
  // TLS 1.2 and later; Windows 7 enables only older versions for WinHTTP by default.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!Api.SetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    Api.SetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return session;
}

// Gives the proxy's challenge (a 407) the credentials, in the strongest scheme both sides
// have; false when there is none.
bool AnswerProxyChallenge(HINTERNET request, const std::wstring& user,
                          const std::wstring& password) {
  DWORD supported = 0;
  DWORD first = 0;
  DWORD target = 0;
  if (!Api.QueryAuthSchemes(request, &supported, &first, &target) ||
      target != WINHTTP_AUTH_TARGET_PROXY) {
    return false;
  }
  for (const DWORD scheme : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM,
                             WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC}) {
    if ((supported & scheme) != 0) {
      return Api.SetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, user.c_str(),
                                password.c_str(), nullptr) != FALSE;
    }
  }
  return false;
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
  explicit TWinHttpClient(HINTERNET session) : SystemSession(session) {}

  THttpResult Get(const std::string& url, const THttpOptions& options) override {
    THttpResult result;
    // The system's own proxy is WinHTTP's to apply (its bypass list too): only the proxy
    // setting is known to be in the way.
    result.ThroughProxy = !options.Proxy.empty();
    const HINTERNET session = SessionFor(options.Proxy);
    if (session == nullptr) {
      result.Kind = TKind::Failed;
      result.Error = "the proxy setting could not be used: " + SystemErrorText(GetLastError());
      return result;
    }
    const TClock::time_point deadline = TClock::now() + options.Timeout;
    std::string address = url;
    for (long redirects = 0;; ++redirects) {
      const THop hop = Request(session, address, options, deadline, result);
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
  // The session of the system's proxy settings, or one of the proxy the settings name.
  HINTERNET SessionFor(const std::string& proxy) {
    if (proxy.empty()) return SystemSession.get();
    if (!ProxySession || proxy != ProxySessionName) {
      ProxySession = std::make_unique<THandle>(OpenSession(NamedProxy(proxy)));
      ProxySessionName = proxy;
    }
    return ProxySession->get();
  }

  THop Request(HINTERNET session, const std::string& address, const THttpOptions& options,
               TClock::time_point deadline, THttpResult& result) {
    THop hop;
    TTarget target;
    if (!SplitAddress(address, target)) {
      result.Kind = TKind::Failed;
      result.Error = "the address is not an http or https address";
      return hop;
    }
    const THandle connection(Api.Connect(session, target.Host.c_str(), target.Port, 0));
    if (!connection) {
      Classify(GetLastError(), {}, false, result);
      return hop;
    }
    // The address is already in its wire form: WinHTTP sends it as it stands.
    const THandle request(Api.OpenRequest(connection.get(), L"GET", target.PathAndQuery.c_str(),
                                          nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          (target.Secure ? WINHTTP_FLAG_SECURE : 0) |
                                              WINHTTP_FLAG_ESCAPE_DISABLE |
                                              WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
    if (!request) {
      Classify(GetLastError(), {}, false, result);
      return hop;
    }
    DWORD features = WINHTTP_DISABLE_REDIRECTS;
    Api.SetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    TRequestEvents events;
    if (options.OnRequestWritten) events.OnRequestWritten = &options.OnRequestWritten;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&events);
    Api.SetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    Api.SetStatusCallback(request.get(), OnStatus,
                          WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                          0);
    LimitWaits(request.get(), options, deadline);
    if (!options.UserAgent.empty()) {
      const std::wstring header = L"User-Agent: " + Utf8ToWide(options.UserAgent);
      Api.AddRequestHeaders(request.get(), header.c_str(), static_cast<DWORD>(header.size()),
                            WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    }

    // A proxy's credentials go to WinHTTP apart from the address, for the proxy alone.
    const std::wstring proxy_user = Utf8ToWide(options.ProxyUser);
    const std::wstring proxy_password = Utf8ToWide(options.ProxyPassword);
    if (!proxy_user.empty()) {
      Api.SetOption(request.get(), WINHTTP_OPTION_PROXY_USERNAME,
                    const_cast<wchar_t*>(proxy_user.c_str()),
                    static_cast<DWORD>(proxy_user.size()));
      Api.SetOption(request.get(), WINHTTP_OPTION_PROXY_PASSWORD,
                    const_cast<wchar_t*>(proxy_password.c_str()),
                    static_cast<DWORD>(proxy_password.size()));
    }

    DWORD status = 0;
    for (int sends = 1;; ++sends) {
      if (!Api.SendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                           0, 0, 0)) {
        Classify(GetLastError(), events, false, result);
        return hop;
      }
      result.RequestSent = true;
      LimitWaits(request.get(), options, deadline);
      if (!Api.ReceiveResponse(request.get(), nullptr)) {
        Classify(GetLastError(), events, true, result);
        return hop;
      }
      DWORD size = sizeof status;
      if (!Api.QueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                            WINHTTP_NO_HEADER_INDEX)) {
        Classify(GetLastError(), events, true, result);
        return hop;
      }
      // The proxy asks for credentials: answer its challenge once with the setting's.
      if (status != HTTP_STATUS_PROXY_AUTH_REQ || proxy_user.empty() || sends > 1 ||
          !AnswerProxyChallenge(request.get(), proxy_user, proxy_password)) {
        break;
      }
      LimitWaits(request.get(), options, deadline);
    }
    if (status == HTTP_STATUS_PROXY_AUTH_REQ) {
      // The proxy's own answer: the gateway was not reached.
      result.Kind = TKind::ProxyRefused;
      result.Status = HTTP_STATUS_PROXY_AUTH_REQ;
      result.RequestSent = false;
      return hop;
    }
    if (!HeadIsWhole(request.get())) {
      result.Kind = TKind::ConnectionLost;
      result.Error = "the answer broke off inside its headers";
      return hop;
    }
    hop.Ok = true;
    hop.Status = static_cast<long>(status);
    hop.RetryAfter = QueryHeader(request.get(), WINHTTP_QUERY_RETRY_AFTER);
    if (status >= 300 && status < 400)
      hop.Location = QueryHeader(request.get(), WINHTTP_QUERY_LOCATION);

    // The answer is its status line and headers. A short body of known length is read for a
    // moment (BodyGrace), so that the session keeps the connection for the next request of a
    // flush; any other is not read, so one that is slow or never ends does not hold the run.
    const std::string length = QueryHeader(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length.empty() && length.size() < 12 &&
        std::strtoull(length.c_str(), nullptr, 10) <= options.MaxBodyBytes) {
      // The grace bounds the whole read, not each piece: a body that trickles in stops there.
      const auto until = std::min(deadline, TClock::now() + options.BodyGrace);
      char buffer[4096];
      DWORD got = 0;
      while (TClock::now() < until) {
        const int wait = Remaining(until);
        Api.SetTimeouts(request.get(), wait, wait, wait, wait);
        if (!Api.ReadData(request.get(), buffer, sizeof buffer, &got) || got == 0) break;
      }
    }
    return hop;
  }

  THandle SystemSession;
  std::unique_ptr<THandle> ProxySession;
  std::string ProxySessionName;
};

}  // namespace

std::string HttpClientLibraries() {
  // WinHTTP and Schannel come with Windows: its own version names them. RtlGetVersion tells it
  // whatever the manifest says.
  struct TVersion {
    ULONG Size;
    ULONG Major;
    ULONG Minor;
    ULONG Build;
    ULONG Platform;
    WCHAR ServicePack[128];
  };
  using TRtlGetVersion = LONG(WINAPI*)(TVersion*);
  const auto get_version =
      SystemFunction<TRtlGetVersion>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
  TVersion version{};
  version.Size = sizeof version;
  std::string windows = "Windows";
  if (get_version != nullptr && get_version(&version) == 0) {
    windows += " " + std::to_string(version.Major) + "." + std::to_string(version.Minor) + "." +
               std::to_string(version.Build);
  }
  return "HTTPS: WinHTTP, TLS: Schannel (" + windows + ")";
}

std::unique_ptr<THttpClient> StartHttpClient(std::string& error) {
  std::string why;
  if (!LoadWinHttp(why)) {
    error = "the HTTPS client (WinHTTP) did not start: " + why;
    return nullptr;
  }
  HINTERNET session = OpenSession(SystemProxy());
  if (session == nullptr) {
    error = "the HTTPS client (WinHTTP) did not start: " + SystemErrorText(GetLastError());
    return nullptr;
  }
  return std::make_unique<TWinHttpClient>(session);
}

std::string SystemTrustStore() { return "the Windows certificate store"; }

}  // namespace trelvo::browser
