// set_default_proxy.exe PROXY|none: sets the WinHTTP default proxy of the machine, as
// "netsh winhttp set proxy PROXY" (or "netsh winhttp reset proxy") does.
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: set_default_proxy.exe PROXY|none\n");
    return 2;
  }
  WINHTTP_PROXY_INFO info{};
  if (std::wcscmp(argv[1], L"none") == 0) {
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  } else {
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = argv[1];
  }
  if (!WinHttpSetDefaultProxyConfiguration(&info)) {
    std::fprintf(stderr, "set_default_proxy: error %lu\n", GetLastError());
    return 1;
  }
  return 0;
}
