// One plain WinHTTP GET, for the programs Trelvo.exe's send is measured against.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string>

/// GETs `url` (http or https) and reads the whole answer; its status, or 0 when none came.
inline DWORD WinHttpGet(const wchar_t* url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256] = {};
  wchar_t path[8192] = {};
  parts.lpszHostName = host;
  parts.dwHostNameLength = sizeof host / sizeof host[0];
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = sizeof path / sizeof path[0];
  if (!WinHttpCrackUrl(url, 0, 0, &parts)) return 0;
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
  return status;
}
