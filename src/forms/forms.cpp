#include "forms/forms.h"

namespace trelvo::forms {

TApplication* Application = nullptr;

TForm::TForm() = default;
TForm::~TForm() = default;

void TForm::Close() {
  if (Closed) return;
  Closed = true;
  // No close query or close handler: the close goes through. For the main form it ends the
  // application.
  if (Application != nullptr && Application->MainForm() == this) Application->Terminate();
}

TFormDescription TForm::Description() const {
  return TFormDescription{ClassName,   Caption,  ClientWidth, ClientHeight,
                          BorderStyle, Position, Color,       Font};
}

bool TWindowSystem::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::unique_lock<std::mutex> guard(WaitLock);
  while (true) {
    const unsigned long long seen = Wakes;
    // `done` takes its own locks; never under this one, which Wake takes under them.
    guard.unlock();
    if (done()) return true;
    guard.lock();
    if (!WaitChanged.wait_until(guard, deadline, [&] { return Wakes != seen; })) {
      guard.unlock();
      return done();
    }
  }
}

void TWindowSystem::Wake() {
  {
    std::lock_guard<std::mutex> guard(WaitLock);
    ++Wakes;
  }
  WaitChanged.notify_all();
}

TApplication::TApplication(std::unique_ptr<TWindowSystem> window_system)
    : Windows(std::move(window_system)) {}

TApplication::~TApplication() {
  if (Windows) Windows->DestroyWindow();
}

void TApplication::Initialize() {
  if (!Windows) Windows = OpenDefaultWindowSystem();
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
  // This library keeps one form: the main one.
  if (!Main) Main = std::move(form);
}

void TApplication::Run() {
  if (!Main || !Windows) return;
  Windows->SessionEnding = [this] {
    if (Main && Main->OnEndSession) Main->OnEndSession(Main.get());
  };
  Windows->CreateWindow(Main->Description());
  // The show event comes before the window becomes visible.
  if (Main->OnShow) Main->OnShow(Main.get());
  Windows->ShowWindow(Main->Description());
  Windows->RunMessageLoop();
  Windows->DestroyWindow();
}

bool TApplication::WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  if (!Windows) return done();
  return Windows->WaitFor(done, bound);
}

void TApplication::Wake() {
  if (Windows) Windows->Wake();
}

void TApplication::Terminate() {
  if (Terminated) return;
  Terminated = true;
  if (Windows) Windows->PostQuit();
}

}  // namespace trelvo::forms
