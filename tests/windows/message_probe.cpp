// message_probe.exe TITLE MESSAGE: sends the top-level window with that title (in any process)
// one message with SendMessageTimeout and a bound of 200 ms, as Windows and other programs do,
// and prints what came back as one JSON line. MESSAGE: null (WM_NULL), query-end-session
// (WM_QUERYENDSESSION) or end-session (WM_ENDSESSION, the session is ending).
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: message_probe.exe TITLE null|query-end-session|end-session\n");
    return 2;
  }
  UINT message = WM_NULL;
  WPARAM wparam = 0;
  if (std::wcscmp(argv[2], L"query-end-session") == 0) {
    message = WM_QUERYENDSESSION;
  } else if (std::wcscmp(argv[2], L"end-session") == 0) {
    message = WM_ENDSESSION;
    wparam = TRUE;
  } else if (std::wcscmp(argv[2], L"null") != 0) {
    std::fprintf(stderr, "message_probe: unknown message %ls\n", argv[2]);
    return 2;
  }
  const HWND window = FindWindowW(nullptr, argv[1]);
  if (window == nullptr) {
    std::printf("{\"found\": false}\n");
    return 1;
  }
  DWORD_PTR result = 0;
  const ULONGLONG start = GetTickCount64();
  const LRESULT answered =
      SendMessageTimeoutW(window, message, wparam, 0, SMTO_ABORTIFHUNG, 200, &result);
  const ULONGLONG took = GetTickCount64() - start;
  std::printf("{\"found\": true, \"answered\": %s, \"result\": %lu, \"ms\": %llu}\n",
              answered != 0 ? "true" : "false", static_cast<unsigned long>(result), took);
  return 0;
}
