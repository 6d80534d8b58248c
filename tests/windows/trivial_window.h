// A trivial window program's whole run, for the programs Trelvo.exe's send is measured against.
#pragma once

#include <windows.h>

/// Makes one top-level window, calls `between` (true: it did its work), shows the window and ends
/// through its own message loop, as Trelvo.exe's window does. 0, or 1 when the window could not
/// be made or `between` failed.
template <class TWork>
int RunTrivialWindow(HINSTANCE instance, TWork between) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  window_class.lpszClassName = L"TTrivialWindow";
  if (RegisterClassExW(&window_class) == 0) return 1;
  const HWND window = CreateWindowExW(0, window_class.lpszClassName, L"trivial",
                                      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT,
                                      CW_USEDEFAULT, 150, 48, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  const bool worked = between();
  ShowWindow(window, SW_SHOWDEFAULT);
  UpdateWindow(window);
  PostQuitMessage(0);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  DestroyWindow(window);
  return worked ? 0 : 1;
}
