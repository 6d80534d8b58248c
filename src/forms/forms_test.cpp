#include "forms/forms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace trelvo::forms {
namespace {

// Records what the application asks of the window system.
class RecordingWindowSystem final : public TWindowSystem {
 public:
  explicit RecordingWindowSystem(std::vector<std::string>& log) : Log(log) {}
  void CreateWindow(const TFormDescription& form) override {
    Log.push_back("create " + form.Caption);
  }
  void ShowWindow(const TFormDescription&) override { Log.push_back("show"); }
  void PostQuit() override { Log.push_back("quit posted"); }
  void RunMessageLoop() override { Log.push_back("loop"); }
  void DestroyWindow() override { Log.push_back("destroy"); }
  const char* Name() const override { return "recording"; }

 private:
  std::vector<std::string>& Log;
};

class ClosingForm : public TForm {
 public:
  ClosingForm() {
    Caption = "c";
    OnShow = [this](TObject* sender) {
      ShownBy = sender;
      Close();
    };
  }
  TObject* ShownBy = nullptr;
};

TEST(TApplication, RaisesShowBeforeTheWindowIsVisibleAndEndsOnClose) {
  std::vector<std::string> log;
  TApplication app(std::make_unique<RecordingWindowSystem>(log));
  Application = &app;
  app.Initialize();
  ClosingForm* form = nullptr;
  app.CreateForm(form);
  app.Run();
  Application = nullptr;
  EXPECT_EQ(form->ShownBy, form);
  EXPECT_EQ(log, (std::vector<std::string>{"create c", "quit posted", "show", "loop", "destroy"}));
}

TEST(TApplication, HeadlessLoopEndsAtTheQuitMessage) {
  TApplication app(OpenHeadlessWindowSystem());
  Application = &app;
  ClosingForm* form = nullptr;
  app.CreateForm(form);
  app.Run();  // returns: Close in the show event posted the quit message
  Application = nullptr;
  EXPECT_EQ(std::string(app.WindowSystem()->Name()), "headless");
}

#ifndef _WIN32  // Windows always has its own window system
TEST(TApplication, DefaultWindowSystemWithoutDisplayIsHeadless) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(std::string(OpenDefaultWindowSystem()->Name()), "headless");
  if (display) setenv("DISPLAY", saved.c_str(), 1);
}
#endif

// The plain wait of the X11 and headless systems: it ends when another thread makes the
// condition true and wakes it, or at its bound.
TEST(TWindowSystem, PlainWaitEndsAtTheWakeOrItsBound) {
  std::unique_ptr<TWindowSystem> windows = OpenHeadlessWindowSystem();
  std::atomic<bool> ready{false};
  std::thread other([&] {
    ready = true;
    windows->Wake();
  });
  EXPECT_TRUE(windows->WaitFor([&] { return ready.load(); }, std::chrono::seconds(30)));
  other.join();
  EXPECT_FALSE(windows->WaitFor([] { return false; }, std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace trelvo::forms
