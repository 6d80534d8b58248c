// A small form library: an application object with one main window and its message loop.
// The window system behind it is chosen at run time: X11 when a display can be opened, headless
// otherwise; Windows in the Windows build.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace trelvo::forms {

class TObject {
 public:
  virtual ~TObject() = default;
};

enum class TBorderStyle { bsSingle, bsSizeable };
enum class TPosition { poDesigned, poScreenCenter };

/// 0x00BBGGRR, as the Windows API takes colours.
using TColor = unsigned int;
constexpr TColor clBtnFace = 0x00F0F0F0;  ///< the usual button-face grey
constexpr TColor clWindowText = 0x00000000;

struct TFont {
  std::string Name = "Tahoma";
  int Size = 8;      ///< points
  int Height = -11;  ///< pixels at 96 pixels per inch; negative: character height
  TColor Color = clWindowText;
};

/// The settings a window system needs to make the native window.
struct TFormDescription {
  std::string ClassName = "TForm";  ///< the form's class, e.g. "TForm1": the native window class
  std::string Caption;
  int ClientWidth = 0;  ///< at 96 pixels per inch
  int ClientHeight = 0;
  TBorderStyle BorderStyle = TBorderStyle::bsSingle;
  TPosition Position = TPosition::poScreenCenter;
  TColor Color = clBtnFace;
  TFont Font;
};

/// The seam to the platform's windows: one native window and a message loop.
class TWindowSystem {
 public:
  virtual ~TWindowSystem() = default;
  /// Makes the native window, not yet visible.
  virtual void CreateWindow(const TFormDescription& form) = 0;
  /// Positions the window as the form asks and makes it visible.
  virtual void ShowWindow(const TFormDescription& form) = 0;
  /// Posts the quit message; the loop ends when it reaches it.
  virtual void PostQuit() = 0;
  /// Handles messages until the quit message is taken.
  virtual void RunMessageLoop() = 0;
  /// Destroys the native window, if there is one.
  virtual void DestroyWindow() = 0;
  /// "x11", "headless" or "win32".
  virtual const char* Name() const = 0;

  /// Waits on the main thread until `done` returns true, at most `bound`; the last answer of
  /// `done`. `done` is asked again whenever Wake is called. This plain wait handles no messages;
  /// the Win32 system handles the thread's messages meanwhile, so that its window keeps
  /// answering other programs and the session's end while a request is in flight.
  virtual bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound);
  /// From any thread: has a WaitFor in progress ask its condition again.
  virtual void Wake();

  /// Called on the main thread when the user's session ends (Windows is shutting down or the
  /// user logs off) while the window exists; the process may be ended as soon as it returns.
  std::function<void()> SessionEnding;

 private:
  std::mutex WaitLock;
  std::condition_variable WaitChanged;
  unsigned long long Wakes = 0;
};

/// An X11 window system, or nothing when no display can be opened. Linux only.
std::unique_ptr<TWindowSystem> OpenX11WindowSystem();
/// A window system that runs the same events and draws nothing.
std::unique_ptr<TWindowSystem> OpenHeadlessWindowSystem();
/// The Win32 window system. Windows only.
std::unique_ptr<TWindowSystem> OpenWin32WindowSystem();
/// The platform's window system: Win32 on Windows; on Linux X11 when a display opens, else
/// headless. A display that cannot be opened is not an error.
std::unique_ptr<TWindowSystem> OpenDefaultWindowSystem();

class TApplication;

/// A form: one top-level window with its show event.
class TForm : public TObject {
 public:
  TForm();
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  std::string ClassName = "TForm";
  std::string Caption;
  int ClientWidth = 0;
  int ClientHeight = 0;
  TBorderStyle BorderStyle = TBorderStyle::bsSingle;
  TPosition Position = TPosition::poScreenCenter;
  TColor Color = clBtnFace;
  TFont Font;
  /// Raised on the main thread when the form is first shown, before it becomes visible.
  std::function<void(TObject* Sender)> OnShow;
  /// Raised on the main thread when the user's session ends while the application runs (also
  /// in the middle of OnShow, from a wait); the process may be ended as soon as it returns.
  std::function<void(TObject* Sender)> OnEndSession;

  /// Closes the form. For the application's main form this terminates the application.
  void Close();

  TFormDescription Description() const;

 private:
  friend class TApplication;
  bool Closed = false;
};

/// The application object: initialise, create the main window, run the loop, terminate.
class TApplication : public TObject {
 public:
  /// Uses `window_system`, or the platform's default when null.
  explicit TApplication(std::unique_ptr<TWindowSystem> window_system = nullptr);
  ~TApplication() override;

  void Initialize();
  /// Creates a form of class T, owned by the application; the first one becomes the main form.
  template <class T>
  void CreateForm(T*& reference) {
    auto form = std::make_unique<T>();
    reference = form.get();
    AddForm(std::move(form));
  }
  /// Shows the main form (raising its show event first) and runs the message loop until the
  /// application terminates.
  void Run();
  /// Posts the quit message that ends the message loop.
  void Terminate();

  /// Waits on the main thread until `done` returns true, at most `bound`, handling the
  /// window's messages meanwhile where the window system has any (TWindowSystem::WaitFor).
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound);
  /// From any thread: has a WaitFor in progress ask its condition again.
  void Wake();

  TForm* MainForm() const { return Main.get(); }
  TWindowSystem* WindowSystem() const { return Windows.get(); }

 private:
  void AddForm(std::unique_ptr<TForm> form);
  std::unique_ptr<TWindowSystem> Windows;
  std::unique_ptr<TForm> Main;
  bool Terminated = false;
};

/// The process's application object, as the form library provides it.
extern TApplication* Application;

}  // namespace trelvo::forms
