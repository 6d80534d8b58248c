// window_probe.exe TITLE: finds the top-level window with that title (in any process) and
// prints what a caller can see of it as one JSON line.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_probe.exe TITLE\n");
    return 2;
  }
  // Real pixels, as a DPI-aware caller sees them.
  SetProcessDPIAware();
  const HWND window = FindWindowW(nullptr, argv[1]);
  if (window == nullptr) {
    std::printf("{\"found\": false}\n");
    return 1;
  }
  RECT client{};
  GetClientRect(window, &client);
  wchar_t class_name[128] = {};
  GetClassNameW(window, class_name, 128);
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  std::printf(
      "{\"found\": true, \"client\": [%ld, %ld], \"style\": %lu, \"exstyle\": %lu, "
      "\"class\": \"%ls\", \"dpi\": %d, \"process\": %lu}\n",
      client.right - client.left, client.bottom - client.top,
      static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE)),
      static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE)), class_name, dpi, process);
  return 0;
}
