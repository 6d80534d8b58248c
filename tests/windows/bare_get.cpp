// bare_get.exe URL: one plain WinHTTP GET of URL (http or https) and nothing else: no window, no
// settings, no retries. Ends with 0 when the answer was 200, 1 otherwise. The floor that
// bench/wine-send measures Trelvo.exe's send against, built with the same toolchain.
#include <windows.h>
// After windows.h.
#include <shellapi.h>
#include <winhttp.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  if (argc != 2) return 2;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256] = {};
  wchar_t path[8192] = {};
  parts.lpszHostName = host;
  parts.dwHostNameLength = sizeof host / sizeof host[0];
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = sizeof path / sizeof path[0];
  if (!WinHttpCrackUrl(argv[1], 0, 0, &parts)) return 1;
  // The query follows the path in the same buffer: the whole target as the URL gives it.
  const std::wstring target = path;
  const HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  const HINTERNET connection =
      session != nullptr ? WinHttpConnect(session, host, parts.nPort, 0) : nullptr;
  const HINTERNET request =
      connection != nullptr
          ? WinHttpOpenRequest(connection, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES,
                               (parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0) |
                                   WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY)
          : nullptr;
  DWORD status = 0;
  if (request != nullptr &&
      WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                         0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    char buffer[4096];
    DWORD got = 0;
    while (WinHttpReadData(request, buffer, sizeof buffer, &got) && got > 0) {
    }
  }
  for (HINTERNET handle : {request, connection, session}) {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
  return status == 200 ? 0 : 1;
}
