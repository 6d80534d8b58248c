// The platform's tools of Trelvo.exe --check (setup_check_platform.h). Names and connections
// through Winsock, loaded from System32 when the check needs it (the executable imports only what
// every run needs). The handshake is the HTTPS client's own: WinHTTP makes no connection without a
// request, so the check asks for the gateway's root page (never the send address) and judges only
// whether the secure connection was made; WinHTTP does not show the certificate to this check.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <windows.h>

#include "check/setup_check_platform.h"
#include "platform/access_list-win32.h"
#include "platform/system_error-win32.h"
#include "platform/system_library-win32.h"
#include "request/wide_text-win32.h"

namespace trelvo::check_platform {

namespace {

struct TWinsock {
  int(WSAAPI* Startup)(WORD, LPWSADATA) = nullptr;
  int(WSAAPI* GetAddrInfo)(PCSTR, PCSTR, const ADDRINFOA*, PADDRINFOA*) = nullptr;
  void(WSAAPI* FreeAddrInfo)(PADDRINFOA) = nullptr;
  int(WSAAPI* GetNameInfo)(const SOCKADDR*, socklen_t, PCHAR, DWORD, PCHAR, DWORD, INT) = nullptr;
  SOCKET(WSAAPI* Socket)(int, int, int) = nullptr;
  int(WSAAPI* Connect)(SOCKET, const sockaddr*, int) = nullptr;
  int(WSAAPI* Select)(int, fd_set*, fd_set*, fd_set*, const timeval*) = nullptr;
  int(WSAAPI* IoctlSocket)(SOCKET, long, u_long*) = nullptr;
  int(WSAAPI* GetSockOpt)(SOCKET, int, int, char*, int*) = nullptr;
  int(WSAAPI* CloseSocket)(SOCKET) = nullptr;
  int(WSAAPI* LastError)() = nullptr;
  std::string Error;
};

template <typename TFunction>
bool Bind(HMODULE module, const char* name, TFunction& function) {
  function = reinterpret_cast<TFunction>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return function != nullptr;
}

const TWinsock& Winsock() {
  static const TWinsock api = [] {
    TWinsock loaded;
    HMODULE module = LoadSystemLibrary(L"ws2_32.dll");
    if (module == nullptr) {
      loaded.Error = "ws2_32.dll could not be loaded: " + SystemErrorText(GetLastError());
      return loaded;
    }
    WSADATA data{};
    if (!Bind(module, "WSAStartup", loaded.Startup) ||
        !Bind(module, "getaddrinfo", loaded.GetAddrInfo) ||
        !Bind(module, "freeaddrinfo", loaded.FreeAddrInfo) ||
        !Bind(module, "getnameinfo", loaded.GetNameInfo) ||
        !Bind(module, "socket", loaded.Socket) || !Bind(module, "connect", loaded.Connect) ||
        !Bind(module, "select", loaded.Select) ||
        !Bind(module, "ioctlsocket", loaded.IoctlSocket) ||
        !Bind(module, "getsockopt", loaded.GetSockOpt) ||
        !Bind(module, "closesocket", loaded.CloseSocket) ||
        !Bind(module, "WSAGetLastError", loaded.LastError) ||
        loaded.Startup(MAKEWORD(2, 2), &data) != 0) {
      loaded = TWinsock{};
      loaded.Error = "Winsock could not start";
    }
    return loaded;
  }();
  return api;
}

}  // namespace

bool Resolve(const std::string& host, std::vector<std::string>& addresses, std::string& error) {
  const TWinsock& ws = Winsock();
  if (!ws.Error.empty()) {
    error = ws.Error;
    return false;
  }
  ADDRINFOA hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOA* found = nullptr;
  const int code = ws.GetAddrInfo(host.c_str(), nullptr, &hints, &found);
  if (code != 0) {
    error = SystemErrorText(static_cast<DWORD>(code));
    return false;
  }
  for (const ADDRINFOA* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST] = {};
    if (ws.GetNameInfo(entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen), text, sizeof text,
                       nullptr, 0, NI_NUMERICHOST) == 0) {
      bool seen = false;
      for (const std::string& known : addresses) seen = seen || known == text;
      if (!seen) addresses.emplace_back(text);
    }
  }
  ws.FreeAddrInfo(found);
  return true;
}

bool Connect(const std::string& address, int port, std::chrono::milliseconds bound,
             std::string& error) {
  const TWinsock& ws = Winsock();
  if (!ws.Error.empty()) {
    error = ws.Error;
    return false;
  }
  ADDRINFOA hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOA* found = nullptr;
  if (ws.GetAddrInfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    error = "not an address: " + address;
    return false;
  }
  const SOCKET fd = ws.Socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
  bool connected = false;
  if (fd == INVALID_SOCKET) {
    error = SystemErrorText(static_cast<DWORD>(ws.LastError()));
  } else {
    u_long non_blocking = 1;
    ws.IoctlSocket(fd, FIONBIO, &non_blocking);
    if (ws.Connect(fd, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0) {
      connected = true;
    } else if (ws.LastError() == WSAEWOULDBLOCK) {
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(fd, &writable);
      FD_SET(fd, &failed);
      const timeval wait{static_cast<long>(bound.count() / 1000),
                         static_cast<long>(bound.count() % 1000 * 1000)};
      // select() leaves only the ready sockets in the sets (FD_ISSET would import ws2_32).
      const int ready = ws.Select(0, nullptr, &writable, &failed, &wait);
      int socket_error = 0;
      int size = sizeof socket_error;
      ws.GetSockOpt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socket_error), &size);
      if (ready == 0) {
        error = "no answer within " + std::to_string(bound.count() / 1000) + " s";
      } else if (writable.fd_count == 1 && writable.fd_array[0] == fd && socket_error == 0) {
        connected = true;
      } else {
        error = SystemErrorText(static_cast<DWORD>(socket_error));
      }
    } else {
      error = SystemErrorText(static_cast<DWORD>(ws.LastError()));
    }
    ws.CloseSocket(fd);
  }
  ws.FreeAddrInfo(found);
  return connected;
}

bool CanRead(const std::string& path, std::string& error) {
  const HANDLE file = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = SystemErrorText(GetLastError());
    return false;
  }
  CloseHandle(file);
  return true;
}

TPathFacts InspectPath(const std::string& path) {
  TPathFacts facts;
  const DWORD attributes = GetFileAttributesW(Utf8ToWide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return facts;
  facts.Exists = true;
  facts.IsDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.IsSymlink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  std::string why;
  std::vector<std::wstring> others;
  const TAccess access = AccessOf(Utf8ToWide(path), CurrentUserSid(), why, &others);
  facts.AccessProblem = access == TAccess::OnlyOwner ? std::string() : why;
  if (access != TAccess::OnlyOwner)
    facts.OwnerOnlyFix = OwnerOnlyCommand(path, facts.IsDirectory, others);
  return facts;
}

browser::TTlsProbe ProbeTls(const std::string& base_address, const browser::THttpOptions& options) {
  browser::TTlsProbe probe;
  browser::THttpClient* client = StartedHttpClient();
  if (client == nullptr) {
    probe.Error = "the HTTPS client is not started";
    return probe;
  }
  browser::THttpOptions root = options;
  root.MaxRedirects = 0;
  const browser::THttpResult result = client->Get(base_address + "/", root);
  probe.Verified = result.Kind == browser::THttpResult::TKind::Answered;
  probe.Kind = result.Kind;
  probe.Error = result.Error;
  probe.Certificate = result.Certificate;
  probe.ThroughProxy = result.ThroughProxy;
  if (result.Kind == browser::THttpResult::TKind::ProxyRefused) probe.ProxyStatus = result.Status;
  return probe;
}

std::string UnreadableSettingsFix(const std::string& file) {
  return "let the account that runs Trelvo.exe read " + file + " (its Properties, Security tab)";
}

bool RequestsReadCaFile() { return false; }

std::optional<std::string> ProxyBeforeHandshake(
    const TEndpoint& /*gateway*/, const std::string& proxy_setting,
    const std::function<std::optional<std::string>(const char* name)>& /*get_env*/) {
  // Windows' own proxy settings are WinHTTP's to apply: without the setting, the steps before the
  // handshake go direct.
  if (proxy_setting.empty()) return std::nullopt;
  return proxy_setting;
}

std::string UntrustedIssuerFix() {
  return "import the authority that issued it into the Windows certificate store "
         "(certutil -addstore Root ca.pem, as administrator)";
}

}  // namespace trelvo::check_platform
