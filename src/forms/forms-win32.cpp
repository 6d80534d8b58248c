// The form library's Win32 window system: one top-level window per form, made with the same
// frame, size and font as the designer's form, on the thread that runs the message loop.
#include <windows.h>
// TWindowSystem::CreateWindow is a method here, not the Win32 macro.
#undef CreateWindow

#include <algorithm>
#include <cstdlib>

#include "forms/forms.h"
#include "platform/system_library-win32.h"
#include "request/wide_text-win32.h"

namespace trelvo::forms {

namespace {

constexpr UINT kDesignDpi = 96;

// A function that older Windows versions lack, looked up at run time so that the executable
// still starts there; null when it is missing.
template <class TFunction>
TFunction LookUp(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<TFunction>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Trelvo.exe loads user32 at its first call (src/windows.cmake), which may come after this.
HMODULE User32() {
  static const HMODULE module = LoadSystemLibrary(L"user32.dll");
  return module;
}

HMODULE ShCore() {
  static const HMODULE module = LoadSystemLibrary(L"shcore.dll");
  return module;
}

// Draws at the monitor's real resolution instead of letting Windows stretch a 96 DPI bitmap.
void BecomeDpiAware() {
  using TSetContext = BOOL(WINAPI*)(HANDLE);
  using TSetAwareness = HRESULT(WINAPI*)(int);
  if (auto set_context = LookUp<TSetContext>(User32(), "SetProcessDpiAwarenessContext")) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) return;
  }
  if (auto set_awareness = LookUp<TSetAwareness>(ShCore(), "SetProcessDpiAwareness")) {
    if (SUCCEEDED(set_awareness(2))) return;  // PROCESS_PER_MONITOR_DPI_AWARE
  }
  SetProcessDPIAware();
}

HMONITOR PrimaryMonitor() { return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); }

// Pixels per inch of a monitor: its own where Windows says (8.1 and later), else the system's.
UINT MonitorDpi(HMONITOR monitor) {
  using TGetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  if (auto get_dpi = LookUp<TGetDpi>(ShCore(), "GetDpiForMonitor")) {
    UINT x = 0;
    UINT y = 0;
    if (SUCCEEDED(get_dpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && y > 0) return y;
  }
  const HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

DWORD FrameStyle(TBorderStyle border) {
  // A single, fixed frame: caption, system menu and minimise box, no sizing border.
  return border == TBorderStyle::bsSingle ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
                                          : WS_OVERLAPPEDWINDOW;
}

// The outer size of a window whose client area is `client` at `dpi`.
SIZE OuterSize(SIZE client, DWORD style, UINT dpi) {
  RECT rect{0, 0, client.cx, client.cy};
  using TAdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  if (auto adjust = LookUp<TAdjustForDpi>(User32(), "AdjustWindowRectExForDpi")) {
    adjust(&rect, style, FALSE, 0, dpi);
  } else {
    AdjustWindowRectEx(&rect, style, FALSE, 0);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

class TWin32WindowSystem final : public TWindowSystem {
 public:
  TWin32WindowSystem()
      : MainThread(GetCurrentThreadId()), WakeEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~TWin32WindowSystem() override {
    DestroyWindow();
    if (WakeEvent != nullptr) CloseHandle(WakeEvent);
  }
  TWin32WindowSystem(const TWin32WindowSystem&) = delete;
  TWin32WindowSystem& operator=(const TWin32WindowSystem&) = delete;

  void CreateWindow(const TFormDescription& form) override {
    DestroyWindow();
    const std::wstring class_name = Utf8ToWide(form.ClassName);
    if (!RegisterClass(class_name.c_str())) return;
    BecomeDpiAware();

    const UINT dpi = MonitorDpi(PrimaryMonitor());
    const DWORD style = FrameStyle(form.BorderStyle);
    const SIZE outer = OuterSize(
        SIZE{MulDiv(form.ClientWidth, dpi, kDesignDpi), MulDiv(form.ClientHeight, dpi, kDesignDpi)},
        style, dpi);
    if (form.Color != clBtnFace) Background = CreateSolidBrush(form.Color);
    // The font's character height at 96 DPI (from its points when it has none), scaled.
    const int design_height =
        form.Font.Height != 0 ? std::abs(form.Font.Height) : MulDiv(form.Font.Size, kDesignDpi, 72);
    Font = CreateFontW(-MulDiv(design_height, dpi, kDesignDpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       Utf8ToWide(form.Font.Name).c_str());

    Window = CreateWindowExW(0, class_name.c_str(), Utf8ToWide(form.Caption).c_str(), style,
                             CW_USEDEFAULT, CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr,
                             GetModuleHandleW(nullptr), this);
  }

  void ShowWindow(const TFormDescription& form) override {
    if (Window == nullptr) return;
    if (form.Position == TPosition::poScreenCenter) {
      // The middle of the primary screen, as the designer's screen-centre position means.
      RECT frame{};
      GetWindowRect(Window, &frame);
      const int width = frame.right - frame.left;
      const int height = frame.bottom - frame.top;
      SetWindowPos(Window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                   (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The caller's own show command (STARTUPINFO) decides how the window first shows.
    ::ShowWindow(Window, SW_SHOWDEFAULT);
    UpdateWindow(Window);
  }

  void PostQuit() override {
    if (GetCurrentThreadId() == MainThread) {
      PostQuitMessage(0);
    } else {
      PostThreadMessageW(MainThread, WM_QUIT, 0, 0);
    }
  }

  void RunMessageLoop() override {
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  // Waits for the wake event or a message, whichever comes first, and handles every message
  // that came: the window answers another program's SendMessage at once, not at the end of the
  // wait. A quit message taken here is posted again for the loop that runs after the wait.
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) override {
    if (WakeEvent == nullptr) return TWindowSystem::WaitFor(done, bound);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool quit = false;
    WPARAM quit_code = 0;
    bool result = false;
    while (true) {
      if (done()) {
        result = true;
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const DWORD woke = MsgWaitForMultipleObjectsEx(
          1, &WakeEvent, static_cast<DWORD>(std::min<long long>(left.count(), 0x7FFFFFFF)),
          QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (woke == WAIT_FAILED) {
        // No message wait: the rest of the time as a plain wait, and a quit taken is kept.
        result = TWindowSystem::WaitFor(done, left);
        break;
      }
      MSG message{};
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          quit = true;
          quit_code = message.wParam;
          continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    if (quit) PostQuitMessage(static_cast<int>(quit_code));
    return result;
  }

  void Wake() override {
    if (WakeEvent != nullptr) {
      SetEvent(WakeEvent);
    } else {
      TWindowSystem::Wake();
    }
  }

  void DestroyWindow() override {
    if (Window != nullptr) ::DestroyWindow(Window);
    Window = nullptr;
    if (Font != nullptr) DeleteObject(Font);
    Font = nullptr;
    if (Background != nullptr) DeleteObject(Background);
    Background = nullptr;
  }

  const char* Name() const override { return "win32"; }

 private:
  // The window class carries the form's class name, as the form library registers it.
  static bool RegisterClass(const wchar_t* class_name) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = WindowProcedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The program's own icon (resource 1), where the executable has one.
    window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(1));
    if (window_class.hIcon == nullptr) {
      window_class.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    }
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    window_class.lpszClassName = class_name;
    return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }

  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TWin32WindowSystem*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
      case WM_GETFONT:
        return reinterpret_cast<LRESULT>(self->Font);
      case WM_ERASEBKGND:
        if (self->Background != nullptr) {
          RECT client{};
          GetClientRect(window, &client);
          FillRect(reinterpret_cast<HDC>(wparam), &client, self->Background);
          return 1;
        }
        break;
      case WM_DPICHANGED: {
        // Moved to a monitor of another resolution: take the size Windows suggests for it.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_QUERYENDSESSION:
        // Never holds up the end of the session: what the run has to record, it records when
        // the session really ends (WM_ENDSESSION).
        return TRUE;
      case WM_ENDSESSION:
        if (wparam != FALSE && self->SessionEnding) self->SessionEnding();
        return 0;
      case WM_CLOSE:
        // Closing the main window from its frame ends the application, as Close does.
        self->PostQuit();
        return 0;
      case WM_NCDESTROY:
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        break;
      default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  DWORD MainThread;
  HANDLE WakeEvent;  // auto-reset: set by Wake, taken by WaitFor
  HWND Window = nullptr;
  HFONT Font = nullptr;
  HBRUSH Background = nullptr;
};

}  // namespace

std::unique_ptr<TWindowSystem> OpenWin32WindowSystem() {
  return std::make_unique<TWin32WindowSystem>();
}

std::unique_ptr<TWindowSystem> OpenDefaultWindowSystem() { return OpenWin32WindowSystem(); }

}  // namespace trelvo::forms
