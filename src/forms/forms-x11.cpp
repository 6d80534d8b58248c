// The X11 window system: a real, fixed-size, centred window on the user's display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "forms/forms.h"
#include "platform/dynamic_library.h"

namespace trelvo::forms {

namespace {

// The Xlib functions this window system calls. libX11 is loaded only where there is a display
// to draw on, so a run on a server or from cron never maps it and its dependencies.
// One per line, by hand: clang-format lays out such a list differently at each pass.
// clang-format off
#define TRELVO_XLIB_FUNCTIONS(F) \
  F(XAllocColor) \
  F(XAllocSizeHints) \
  F(XChangeProperty) \
  F(XCheckTypedWindowEvent) \
  F(XCloseDisplay) \
  F(XCreateSimpleWindow) \
  F(XDestroyWindow) \
  F(XFlush) \
  F(XFree) \
  F(XInternAtom) \
  F(XMapRaised) \
  F(XMoveWindow) \
  F(XNextEvent) \
  F(XOpenDisplay) \
  F(XPending) \
  F(XSelectInput) \
  F(XSendEvent) \
  F(XSetClassHint) \
  F(XSetErrorHandler) \
  F(XSetWMNormalHints) \
  F(XSetWMProtocols) \
  F(XStoreName) \
  F(XSync)
// clang-format on

struct TXlib {
#define TRELVO_DECLARE(name) decltype(&::name) name = nullptr;
  TRELVO_XLIB_FUNCTIONS(TRELVO_DECLARE)
#undef TRELVO_DECLARE
};

// libX11's functions, or null when the library cannot be loaded.
const TXlib* Xlib() {
  static const TXlib* const loaded = []() -> const TXlib* {
    static TXlib xlib;
    std::string error;
    void* library = OpenSharedLibrary("libX11.so.6", error);
    if (library == nullptr) return nullptr;
#define TRELVO_BIND(name) \
  if (!BindSymbol(library, #name, xlib.name)) return nullptr;
    TRELVO_XLIB_FUNCTIONS(TRELVO_BIND)
#undef TRELVO_BIND
    return &xlib;
  }();
  return loaded;
}

// Xlib's default handler ends the process on any protocol error; a window that cannot be drawn
// must not cost the caller its notification.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A display that has not answered the connection in this time counts as none: the run goes on
// headless rather than wait for it.
constexpr std::chrono::milliseconds kDisplayAnswerBound{1000};
// After the run, how long the window's own quit message may take to come back from the server.
constexpr std::chrono::milliseconds kQuitBound{2000};

struct TOpenedDisplay {
  Display* Dpy = nullptr;
  Atom QuitAtom = 0;
  Atom DeleteAtom = 0;
};

// Xlib waits without bound for the server's answers to the connection setup and to the first
// requests: a display that accepts the connection and never answers would hold the run forever
// before anything is sent. So the display is opened on a thread of its own, and one that has
// not answered in time is abandoned to that thread, which closes it should it ever answer and
// otherwise ends with the process.
std::optional<TOpenedDisplay> OpenDisplayWithin(const TXlib& xlib,
                                                std::chrono::milliseconds bound) {
  struct TAttempt {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    bool Abandoned = false;
    TOpenedDisplay Opened;
  };
  auto attempt = std::make_shared<TAttempt>();
  std::thread([attempt, x = &xlib] {
    TOpenedDisplay opened;
    opened.Dpy = x->XOpenDisplay(nullptr);
    if (opened.Dpy != nullptr) {
      x->XSetErrorHandler(IgnoreXError);
      opened.QuitAtom = x->XInternAtom(opened.Dpy, "TRELVO_QUIT", False);
      opened.DeleteAtom = x->XInternAtom(opened.Dpy, "WM_DELETE_WINDOW", False);
    }
    const std::lock_guard<std::mutex> guard(attempt->Lock);
    if (attempt->Abandoned) {
      if (opened.Dpy != nullptr) x->XCloseDisplay(opened.Dpy);
      return;
    }
    attempt->Opened = opened;
    attempt->Finished = true;
    attempt->Done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> guard(attempt->Lock);
  if (!attempt->Done.wait_for(guard, bound, [&] { return attempt->Finished; })) {
    attempt->Abandoned = true;
    return std::nullopt;
  }
  if (attempt->Opened.Dpy == nullptr) return std::nullopt;
  return attempt->Opened;
}

class TX11WindowSystem final : public TWindowSystem {
 public:
  TX11WindowSystem(const TXlib& xlib, const TOpenedDisplay& opened)
      : X(xlib), Dpy(opened.Dpy), QuitAtom(opened.QuitAtom), DeleteAtom(opened.DeleteAtom) {}
  ~TX11WindowSystem() override {
    DestroyWindow();
    X.XCloseDisplay(Dpy);
  }
  TX11WindowSystem(const TX11WindowSystem&) = delete;
  TX11WindowSystem& operator=(const TX11WindowSystem&) = delete;

  void CreateWindow(const TFormDescription& form) override {
    const int screen = DefaultScreen(Dpy);
    XColor face{};
    // TColor is 0x00BBGGRR; X wants 16-bit channels.
    face.red = static_cast<unsigned short>((form.Color & 0xFF) * 257);
    face.green = static_cast<unsigned short>(((form.Color >> 8) & 0xFF) * 257);
    face.blue = static_cast<unsigned short>(((form.Color >> 16) & 0xFF) * 257);
    unsigned long background = WhitePixel(Dpy, screen);
    if (X.XAllocColor(Dpy, DefaultColormap(Dpy, screen), &face)) background = face.pixel;

    Window = X.XCreateSimpleWindow(Dpy, RootWindow(Dpy, screen), 0, 0, Width(form), Height(form), 0,
                                   BlackPixel(Dpy, screen), background);
    X.XSelectInput(Dpy, Window, StructureNotifyMask | ExposureMask);
    X.XStoreName(Dpy, Window, form.Caption.c_str());
    const Atom utf8 = X.XInternAtom(Dpy, "UTF8_STRING", False);
    X.XChangeProperty(Dpy, Window, X.XInternAtom(Dpy, "_NET_WM_NAME", False), utf8, 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(form.Caption.data()),
                      static_cast<int>(form.Caption.size()));
    XClassHint class_hint{const_cast<char*>("trelvo"), const_cast<char*>(form.ClassName.c_str())};
    X.XSetClassHint(Dpy, Window, &class_hint);
    X.XSetWMProtocols(Dpy, Window, &DeleteAtom, 1);
    SetSizeHints(form, 0, 0, 0);
    X.XFlush(Dpy);
  }

  void ShowWindow(const TFormDescription& form) override {
    if (Window == 0) return;
    int x = 0;
    int y = 0;
    if (form.Position == TPosition::poScreenCenter) {
      const int screen = DefaultScreen(Dpy);
      x = (DisplayWidth(Dpy, screen) - static_cast<int>(Width(form))) / 2;
      y = (DisplayHeight(Dpy, screen) - static_cast<int>(Height(form))) / 2;
      X.XMoveWindow(Dpy, Window, x, y);
    }
    SetSizeHints(form, x, y, USPosition | PPosition);
    X.XMapRaised(Dpy, Window);
    X.XFlush(Dpy);
    // Shown means mapped: wait for the server to say so, without taking any other event.
    WaitForEvent(MapNotify, std::chrono::milliseconds(1000));
  }

  void PostQuit() override {
    if (Window == 0) {
      QuitPosted = true;
      return;
    }
    XEvent quit{};
    quit.xclient.type = ClientMessage;
    quit.xclient.window = Window;
    quit.xclient.message_type = QuitAtom;
    quit.xclient.format = 32;
    X.XSendEvent(Dpy, Window, False, NoEventMask, &quit);
    X.XFlush(Dpy);
  }

  void RunMessageLoop() override {
    if (Window == 0 || QuitPosted) return;
    // The run is over once the loop runs: a server that stops answering ends it after a bound.
    const auto deadline = std::chrono::steady_clock::now() + kQuitBound;
    while (true) {
      if (X.XPending(Dpy) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd connection{ConnectionNumber(Dpy), POLLIN, 0};
        poll(&connection, 1, static_cast<int>(left.count()));
        continue;
      }
      XEvent event;
      X.XNextEvent(Dpy, &event);
      if (event.type == ClientMessage &&
          (event.xclient.message_type == QuitAtom ||
           static_cast<Atom>(event.xclient.data.l[0]) == DeleteAtom)) {
        return;
      }
      if (event.type == DestroyNotify) return;
    }
  }

  void DestroyWindow() override {
    if (Window == 0) return;
    X.XDestroyWindow(Dpy, Window);
    X.XSync(Dpy, False);
    Window = 0;
  }

  const char* Name() const override { return "x11"; }

 private:
  static unsigned Width(const TFormDescription& form) {
    return static_cast<unsigned>(form.ClientWidth > 0 ? form.ClientWidth : 1);
  }
  static unsigned Height(const TFormDescription& form) {
    return static_cast<unsigned>(form.ClientHeight > 0 ? form.ClientHeight : 1);
  }

  // A single border is a fixed size: equal minimum and maximum.
  void SetSizeHints(const TFormDescription& form, int x, int y, long position_flags) {
    XSizeHints* hints = X.XAllocSizeHints();
    if (hints == nullptr) return;
    hints->flags = position_flags;
    hints->x = x;
    hints->y = y;
    if (form.BorderStyle == TBorderStyle::bsSingle) {
      hints->flags |= PMinSize | PMaxSize;
      hints->min_width = hints->max_width = static_cast<int>(Width(form));
      hints->min_height = hints->max_height = static_cast<int>(Height(form));
    }
    X.XSetWMNormalHints(Dpy, Window, hints);
    X.XFree(hints);
  }

  bool WaitForEvent(int type, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    XEvent event;
    while (!X.XCheckTypedWindowEvent(Dpy, Window, type, &event)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd connection{ConnectionNumber(Dpy), POLLIN, 0};
      poll(&connection, 1, static_cast<int>(left.count()));
    }
    return true;
  }

  const TXlib& X;
  Display* Dpy;
  ::Window Window = 0;
  Atom QuitAtom;
  Atom DeleteAtom;
  bool QuitPosted = false;
};

}  // namespace

std::unique_ptr<TWindowSystem> OpenX11WindowSystem() {
  // Without DISPLAY there is nothing to open: stay headless without loading Xlib at all.
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0') return nullptr;
  const TXlib* xlib = Xlib();
  if (xlib == nullptr) return nullptr;
  const std::optional<TOpenedDisplay> opened = OpenDisplayWithin(*xlib, kDisplayAnswerBound);
  if (!opened) return nullptr;
  return std::make_unique<TX11WindowSystem>(*xlib, *opened);
}

std::unique_ptr<TWindowSystem> OpenDefaultWindowSystem() {
  if (auto x11 = OpenX11WindowSystem()) return x11;
  return OpenHeadlessWindowSystem();
}

}  // namespace trelvo::forms
