// The sender's real window on a real X server (Xvfb): title, fixed size, centring, lifetime.
#include <gtest/gtest.h>
#include <poll.h>

#include "sender_env.h"
#include "tls_server.h"

// Xlib's macros (Status, None, Bool) must come after every other header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace trelvo::e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

int g_last_x_error = 0;
int RecordXError(Display*, XErrorEvent* event) {
  g_last_x_error = event->error_code;
  return 0;
}

// Waits for the next X event, at most `bound`.
bool NextEvent(Display* display, XEvent& event, milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (XPending(display) == 0) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left.count()));
  }
  XNextEvent(display, &event);
  return true;
}

class XvfbDisplay {
 public:
  XvfbDisplay()
      : Server(TCommand{{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                         "-nolisten", "tcp", "-noreset"},
                        {},
                        true,
                        {}}) {
    // The display number comes as a line of digits on standard output, possibly after
    // warnings on standard error, which share the pipe.
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    while (Name.empty() && std::chrono::steady_clock::now() < deadline) {
      const std::optional<std::string> line = Server.WaitForLine("", seconds(20));
      if (!line) break;
      if (!line->empty() && line->find_first_not_of("0123456789") == std::string::npos) {
        Name = ":" + *line;
      }
    }
  }
  std::string Name;

 private:
  TChild Server;
};

TEST(SenderWindow, RealWindowIsTitledFixedCentredAndGoneAtTheEnd) {
  XvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.Name.empty()) << "Xvfb did not start (installed by scripts/bootstrap)";
  XSetErrorHandler(RecordXError);
  Display* display = XOpenDisplay(xvfb.Name.c_str());
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  TTestPki pki;
  TTempDir dir;
  TRecordingServer server(pki);
  server.Hold();  // the sender waits for the answer while its window exists, hidden
  TCommand command = SenderCommand(dir, server.BaseAddress(), pki.CaFile,
                                   {"a", "b", "c", "d", "e", "11987654321"});
  command.Env["DISPLAY"] = xvfb.Name;
  TChild sender(command);

  XEvent event;
  Window window = 0;
  while (window == 0 && NextEvent(display, event, seconds(10))) {
    if (event.type == CreateNotify) window = event.xcreatewindow.window;
  }
  ASSERT_NE(window, 0u) << "no window was created; sender said: " << sender.Output();
  ASSERT_TRUE(server.WaitForRequests(1, seconds(10)));

  // While the request is in flight the window exists and is not yet visible.
  char* title = nullptr;
  ASSERT_TRUE(XFetchName(display, window, &title));
  EXPECT_STREQ(title, "Trelvo - Envio de Mensagens");
  XFree(title);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(display, window, &hints, &supplied));
  EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
  EXPECT_EQ(hints.min_width, 150);
  EXPECT_EQ(hints.max_width, 150);
  EXPECT_EQ(hints.min_height, 48);
  EXPECT_EQ(hints.max_height, 48);
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
  EXPECT_EQ(attributes.width, 150);
  EXPECT_EQ(attributes.height, 48);
  EXPECT_EQ(attributes.map_state, IsUnmapped);

  server.Release();
  int x = -1, y = -1;
  bool mapped = false, destroyed = false;
  while (!destroyed && NextEvent(display, event, seconds(10))) {
    if (event.type == ConfigureNotify && event.xconfigure.window == window) {
      x = event.xconfigure.x;
      y = event.xconfigure.y;
      EXPECT_EQ(event.xconfigure.width, 150);
      EXPECT_EQ(event.xconfigure.height, 48);
    } else if (event.type == MapNotify && event.xmap.window == window) {
      mapped = true;
    } else if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
      destroyed = true;
    }
  }
  EXPECT_TRUE(mapped) << "the window was never shown";
  EXPECT_TRUE(destroyed) << "the window outlived the run";
  EXPECT_EQ(x, (1024 - 150) / 2);
  EXPECT_EQ(y, (768 - 48) / 2);
  EXPECT_EQ(sender.Stop(0, seconds(10)), 0) << sender.Output();  // signal 0: only wait
  XCloseDisplay(display);
}

}  // namespace
}  // namespace trelvo::e2e
