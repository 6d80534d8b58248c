// bare_get.exe URL: one plain WinHTTP GET of URL (http or https) and nothing else: no window, no
// settings, no retries. Ends with 0 when the answer was 200, 1 otherwise. The floor that
// bench/wine-send measures Trelvo.exe's send against, built with the same toolchain.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "winhttp_get.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 2) return 2;
  return WinHttpGet(argv[1]) == 200 ? 0 : 1;
}
