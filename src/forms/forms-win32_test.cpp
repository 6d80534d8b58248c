// The Win32 window system on a real desktop (Wine with Xvfb in the test suite).
#include <windows.h>
// TWindowSystem::CreateWindow is a method here, not the Win32 macro.
#undef CreateWindow

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "forms/forms.h"

namespace trelvo::forms {
namespace {

// Border, colour, font and position keep their defaults, and the tests below rely on them: a
// single border, the button-face background, Tahoma and the screen centre.
TFormDescription SenderForm() {
  TFormDescription form;
  form.ClassName = "TForm1";
  form.Caption = "Trelvo - Envio de Mensagens";
  form.ClientWidth = 150;
  form.ClientHeight = 48;
  return form;
}

// Finds a top-level window of any class by its exact title, and gives null when there is none. The
// title, with its terminator, has to fit in 128 wide characters.
HWND FindForm(const char* caption_utf8) {
  wchar_t caption[128];
  MultiByteToWideChar(CP_UTF8, 0, caption_utf8, -1, caption, 128);
  return FindWindowW(nullptr, caption);
}

// The screen's pixels per inch as this (DPI-aware) process sees them.
int ScreenDpi() {
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

// Each test gets its own window system, made on the test's thread, which thereby becomes the main
// thread that PostQuit posts to. Its destructor destroys the window, so the next test's FindForm
// does not meet an old one with the same title.
class Win32WindowSystem : public testing::Test {
 protected:
  void SetUp() override {
    Windows = OpenWin32WindowSystem();
    ASSERT_NE(Windows, nullptr);
    EXPECT_STREQ(Windows->Name(), "win32");
  }
  std::unique_ptr<TWindowSystem> Windows;
};

TEST_F(Win32WindowSystem, MakesTheDesignersWindowHiddenAtFirst) {
  Windows->CreateWindow(SenderForm());
  const HWND window = FindForm("Trelvo - Envio de Mensagens");
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  wchar_t class_name[64] = {};
  GetClassNameW(window, class_name, 64);
  EXPECT_STREQ(class_name, L"TForm1");

  // Read after CreateWindow, which makes the process DPI-aware; before that, Windows may report 96
  // whatever the real resolution.
  const int dpi = ScreenDpi();
  // The suite runs once more at 144 pixels per inch and says so.
  if (const char* expected = std::getenv("TRELVO_TEST_DPI")) {
    EXPECT_EQ(dpi, std::atoi(expected));
  }
  RECT client{};
  GetClientRect(window, &client);
  // The design size is for 96 DPI: at 144 the client area of 150 by 48 becomes 225 by 72.
  EXPECT_EQ(client.right - client.left, MulDiv(150, dpi, 96));
  EXPECT_EQ(client.bottom - client.top, MulDiv(48, dpi, 96));

  const LONG style = GetWindowLongW(window, GWL_STYLE);
  // WS_CAPTION is made of two bits, so the whole mask is compared; a plain truth test would pass
  // with a border alone.
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME) << "a single border is not resizable";
  EXPECT_FALSE(style & WS_CHILD);

  EXPECT_EQ(GetClassLongPtrW(window, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
  // The handle still belongs to the window system, which deletes it in DestroyWindow, so it is not
  // deleted here.
  const auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  LOGFONTW logical{};
  ASSERT_EQ(GetObjectW(font, sizeof logical, &logical), static_cast<int>(sizeof logical));
  EXPECT_STREQ(logical.lfFaceName, L"Tahoma");
  // A negative height asks for the character height without internal leading. MulDiv rounds to
  // nearest: at 144 DPI, 11 gives 16.5 and so -17.
  EXPECT_EQ(logical.lfHeight, -MulDiv(11, dpi, 96));
  EXPECT_EQ(logical.lfWeight, FW_NORMAL);
  EXPECT_FALSE(logical.lfItalic);

  Windows->DestroyWindow();
  EXPECT_EQ(FindForm("Trelvo - Envio de Mensagens"), nullptr);
}

TEST_F(Win32WindowSystem, ShowsCentredOnTheScreen) {
  Windows->CreateWindow(SenderForm());
  const HWND window = FindForm("Trelvo - Envio de Mensagens");
  ASSERT_NE(window, nullptr);
  Windows->ShowWindow(SenderForm());
  EXPECT_TRUE(IsWindowVisible(window));
  RECT frame{};
  GetWindowRect(window, &frame);
  // Left plus right is twice the window's centre, so it equals the screen width when centred. The
  // tolerance of 1 covers the halving of an odd difference: a 157 wide frame on a 1024 screen
  // starts at 433 and sums to 1023.
  EXPECT_NEAR(frame.left + frame.right, GetSystemMetrics(SM_CXSCREEN), 1);
  EXPECT_NEAR(frame.top + frame.bottom, GetSystemMetrics(SM_CYSCREEN), 1);
}

TEST_F(Win32WindowSystem, SizeableFormAndTextOutsideAscii) {
  TFormDescription form = SenderForm();
  form.Caption = "Notifica\xC3\xA7\xC3\xA3o \xE2\x9C\x93";
  form.BorderStyle = TBorderStyle::bsSizeable;
  // A colour other than clBtnFace makes CreateWindow create a brush of its own. The bytes run
  // blue, green, red, so this is red 0x99, green 0x66, blue 0x33.
  form.Color = 0x00336699;
  Windows->CreateWindow(form);
  const HWND window = FindForm(form.Caption.c_str());
  ASSERT_NE(window, nullptr);
  wchar_t caption[64] = {};
  GetWindowTextW(window, caption, 64);
  EXPECT_STREQ(caption, L"Notifica\u00e7\u00e3o \u2713");
  EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & WS_THICKFRAME);
}

// While the main thread waits for a condition, the window answers another thread's
// SendMessageTimeout at once, and a quit message that arrives meanwhile still ends the loop
// that runs after the wait.
TEST_F(Win32WindowSystem, WaitHandlesTheWindowsMessagesAndKeepsTheQuit) {
  Windows->CreateWindow(SenderForm());
  const HWND window = FindForm("Trelvo - Envio de Mensagens");
  ASSERT_NE(window, nullptr);
  std::atomic<bool> answered{false};
  std::atomic<bool> done{false};
  std::thread other([&] {
    DWORD_PTR result = 0;
    // A message sent from another thread is handled only when the window's thread looks for
    // messages, so an answer within 200 ms has to come from inside the wait of up to 30 seconds.
    answered = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 200, &result) != 0;
    Windows->PostQuit();
    // Set before Wake, so that the woken WaitFor finds the condition true; the other way round it
    // could use up the event, see false and sleep on.
    done = true;
    Windows->Wake();
  });
  EXPECT_TRUE(Windows->WaitFor([&] { return done.load(); }, std::chrono::seconds(30)));
  other.join();
  EXPECT_TRUE(answered) << "WM_NULL was not answered within 200 ms during the wait";
  // It makes no difference whether WaitFor took the quit and posted it again or left it in the
  // queue.
  Windows->RunMessageLoop();  // ends at the quit message posted during the wait
}

// Nothing calls Wake here, so the wait can end only by its deadline.
TEST_F(Win32WindowSystem, WaitEndsAtItsBound) {
  Windows->CreateWindow(SenderForm());
  EXPECT_FALSE(Windows->WaitFor([] { return false; }, std::chrono::milliseconds(50)));
}

// The session's end reaches the application while it waits, and the end is never held up.
TEST_F(Win32WindowSystem, SessionEndIsAnsweredAndReported) {
  std::atomic<int> ended{0};
  // Called from the window procedure, hence on the thread that waits in WaitFor.
  Windows->SessionEnding = [&] { ++ended; };
  Windows->CreateWindow(SenderForm());
  const HWND window = FindForm("Trelvo - Envio de Mensagens");
  ASSERT_NE(window, nullptr);
  DWORD_PTR query = 0;
  std::atomic<bool> done{false};
  std::thread other([&] {
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 2000, &query);
    DWORD_PTR ignored = 0;
    // FALSE means that the session goes on after all, so this message must not be counted; the
    // next one, with TRUE, is the one that raises the count to 1.
    SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
    done = true;
    Windows->Wake();
  });
  EXPECT_TRUE(Windows->WaitFor([&] { return done.load(); }, std::chrono::seconds(30)));
  // Joined before query is read, since it is a plain variable that the other thread writes.
  other.join();
  EXPECT_EQ(query, static_cast<DWORD_PTR>(TRUE));
  EXPECT_EQ(ended, 1) << "only a session that really ends is reported";
}

// One way to end the loop. The name becomes part of the test's name, so it may hold only letters,
// digits and underscores.
struct QuitCase {
  const char* name;
  void (*Quit)(TWindowSystem& windows, HWND window);
};

class MessageLoopEnds : public Win32WindowSystem, public testing::WithParamInterface<QuitCase> {};

TEST_P(MessageLoopEnds, WhenTheQuitMessageArrives) {
  Windows->CreateWindow(SenderForm());
  const HWND window = FindForm("Trelvo - Envio de Mensagens");
  ASSERT_NE(window, nullptr);
  Windows->ShowWindow(SenderForm());
  GetParam().Quit(*Windows, window);
  Windows->RunMessageLoop();  // a loop that never ends is stopped by the suite's time bound
  // The WM_CLOSE handler only posts the quit and returns; passed on to DefWindowProcW, the message
  // would destroy the window.
  EXPECT_TRUE(IsWindow(window)) << "the window outlives the loop until it is destroyed";
  Windows->DestroyWindow();
  EXPECT_FALSE(IsWindow(window));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MessageLoopEnds,
    testing::Values(
        QuitCase{.name = "posted_before_the_loop",
                 .Quit = [](TWindowSystem& windows, HWND) { windows.PostQuit(); }},
        QuitCase{.name = "posted_from_another_thread",
                 .Quit = [](TWindowSystem& windows,
                            HWND) { std::thread([&windows] { windows.PostQuit(); }).join(); }},
        QuitCase{.name = "window_closed_from_its_frame",
                 .Quit = [](TWindowSystem&,
                            HWND window) { PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0); }}),
    [](const testing::TestParamInfo<QuitCase>& p) { return p.param.name; });

}  // namespace
}  // namespace trelvo::forms
