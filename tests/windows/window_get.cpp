// window_get.exe URL: trivial_window.exe with one WinHTTP GET of URL between making the window
// and showing it, where Trelvo.exe sends: the least that a window program which sends costs, and
// so what Trelvo.exe's send is measured against beside the bare GET (bench/wine-send). Ends
// with 0 when the answer was 200.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "trivial_window.h"
#include "winhttp_get.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 2) return 2;
  return RunTrivialWindow(instance, [argv] { return WinHttpGet(argv[1]) == 200; });
}
