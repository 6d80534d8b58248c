// The window system for machines without a display: the same events, nothing drawn.
#include <deque>

#include "forms/forms.h"

namespace trelvo::forms {

namespace {

class THeadlessWindowSystem final : public TWindowSystem {
 public:
  void CreateWindow(const TFormDescription&) override {}
  void ShowWindow(const TFormDescription&) override {}
  void PostQuit() override { Messages.push_back(TMessage::Quit); }
  void RunMessageLoop() override {
    // Every message here is posted from the main thread, so an empty queue means none will come.
    while (!Messages.empty()) {
      const TMessage message = Messages.front();
      Messages.pop_front();
      if (message == TMessage::Quit) return;
    }
  }
  void DestroyWindow() override {}
  const char* Name() const override { return "headless"; }

 private:
  enum class TMessage { Quit };
  std::deque<TMessage> Messages;
};

}  // namespace

std::unique_ptr<TWindowSystem> OpenHeadlessWindowSystem() {
  return std::make_unique<THeadlessWindowSystem>();
}

}  // namespace trelvo::forms
