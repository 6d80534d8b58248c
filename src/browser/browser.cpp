#include "browser/browser.h"

#include <algorithm>
#include <cctype>

#include "request/request_url.h"
#include "request/text.h"

namespace trelvo::browser {

TCefApplication* GlobalCEFApp = nullptr;

bool IsSubprocessCommandLine(const std::vector<std::string>& args) {
  constexpr std::string_view kSwitch = "--type=";
  return std::any_of(args.begin(), args.end(), [&](const std::string& arg) {
    if (arg.size() < kSwitch.size()) return false;
    return std::equal(kSwitch.begin(), kSwitch.end(), arg.begin(), [](char a, char b) {
      return a == std::tolower(static_cast<unsigned char>(b));
    });
  });
}

TCefApplication::TCefApplication() = default;

TCefApplication::~TCefApplication() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    Stopping = true;
  }
  Wake.notify_all();
  if (Thread.joinable()) Thread.join();
  // The HTTPS client goes last, after the thread that used it.
  HttpClient.reset();
}

bool TCefApplication::StartMainProcess(const std::vector<std::string>& args) {
  if (IsSubprocessCommandLine(args)) {
    // The runtime's subprocesses have no work in this runtime: end normally.
    Subprocess = true;
    return false;
  }
  if (StartsHttpClient) {
    HttpClient = ClientFactory ? ClientFactory(Error) : StartHttpClient(Error);
    if (!HttpClient) return false;
  }
  if (StartsHttpClient && CaFile.empty() && SystemTrustStore().empty()) {
    Error =
        "no TLS trust store found (no system CA bundle and no ca_file setting); install "
        "the ca-certificates package or set ca_file";
    HttpClient.reset();
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(Lock);
    Running = true;
  }
  if (MultiThreadedMessageLoop) Thread = std::thread([this] { ThreadMain(); });
  return true;
}

bool TCefApplication::GlobalContextInitialized() const {
  std::lock_guard<std::mutex> guard(Lock);
  return Running && !Stopping;
}

bool TCefApplication::PostTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(Lock);
    if (!Running || Stopping) return false;
    Tasks.push_back(std::move(task));
  }
  Wake.notify_one();
  return true;
}

void TCefApplication::DoMessageLoopWork() {
  if (MultiThreadedMessageLoop) return;
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> guard(Lock);
      if (Stopping || Tasks.empty()) return;
      task = std::move(Tasks.front());
      Tasks.pop_front();
    }
    task();
  }
}

void TCefApplication::ThreadMain() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> guard(Lock);
      Wake.wait(guard, [this] { return Stopping || !Tasks.empty(); });
      if (Stopping) {
        Running = false;
        return;
      }
      task = std::move(Tasks.front());
      Tasks.pop_front();
    }
    task();
  }
}

TChromium::TChromium() : State(std::make_shared<TState>()) {}

TChromium::~TChromium() { CloseBrowser(); }

bool TChromium::Initialized() const {
  std::lock_guard<std::mutex> guard(State->Lock);
  return State->BrowserExists && !State->Closing;
}

bool TChromium::CreateBrowser() {
  if (GlobalCEFApp == nullptr || !GlobalCEFApp->GlobalContextInitialized()) return false;
  {
    std::lock_guard<std::mutex> guard(State->Lock);
    if (State->BrowserRequested || State->BrowserExists) return false;
    State->BrowserRequested = true;
  }
  std::shared_ptr<TState> state = State;
  return GlobalCEFApp->PostTask([state] {
    // A windowless browser with an empty start address: nothing to draw, nothing to load.
    std::lock_guard<std::mutex> guard(state->Lock);
    state->BrowserExists = true;
    state->Notify();
  });
}

void TChromium::LoadURL(const std::u16string& url) {
  if (!Initialized() || GlobalCEFApp == nullptr) return;
  THttpClient* client = GlobalCEFApp->Client();
  if (client == nullptr) return;
  const THttpOptions options = Http;
  const TRetryPolicy retry = Retry;
  // The browser sends spaces and characters outside ASCII percent-encoded.
  const std::string wire = WireForm(Utf16ToUtf8(url));
  {
    std::lock_guard<std::mutex> guard(State->Lock);
    State->Load = TLoadOutcome{};
    State->Load.Loaded = true;
  }
  std::shared_ptr<TState> state = State;
  GlobalCEFApp->PostTask([state, client, options, retry, wire] {
    const auto start = std::chrono::steady_clock::now();
    THttpResult result = GetWithRetries(*client, wire, options, retry);
    std::lock_guard<std::mutex> guard(state->Lock);
    state->Load.Result = std::move(result);
    state->Load.Finished = true;
    state->Load.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    state->Notify();
  });
}

bool TChromium::WaitUntil(const std::function<bool()>& ready,
                          std::chrono::milliseconds bound) const {
  TCefApplication* runtime = GlobalCEFApp;
  if (runtime != nullptr && !runtime->MultiThreadedMessageLoop) {
    // The runtime's tasks run here, in the wait: once none is left, nothing else can change the
    // state, so the wait is over without waiting out its bound. Each task keeps its own time
    // bound (a request ends by its deadline, which the HTTPS client enforces), and `bound`,
    // which is that deadline and a margin, is then never reached.
    forms::TApplication* application = forms::Application;
    const auto work = [runtime] {
      runtime->DoMessageLoopWork();
      return true;
    };
    if (application != nullptr && application->WindowSystem() != nullptr) {
      // Through the application object all the same, whose window system may handle its
      // messages before the work.
      application->WaitFor(work, bound);
    } else {
      work();
    }
    std::lock_guard<std::mutex> guard(State->Lock);
    return ready();
  }
  forms::TApplication* application = forms::Application;
  if (application == nullptr || application->WindowSystem() == nullptr) {
    std::unique_lock<std::mutex> guard(State->Lock);
    return State->Changed.wait_for(guard, bound, ready);
  }
  {
    std::lock_guard<std::mutex> guard(State->Lock);
    State->Waiter = application;
  }
  const bool done = application->WaitFor(
      [this, &ready] {
        std::lock_guard<std::mutex> guard(State->Lock);
        return ready();
      },
      bound);
  std::lock_guard<std::mutex> guard(State->Lock);
  State->Waiter = nullptr;
  return done;
}

bool TChromium::WaitUntilReady(std::chrono::milliseconds bound) const {
  return WaitUntil([this] { return State->BrowserExists && !State->Closing; }, bound);
}

TLoadOutcome TChromium::WaitForLoad(std::chrono::milliseconds bound) const {
  WaitUntil([this] { return !State->Load.Loaded || State->Load.Finished; }, bound);
  std::lock_guard<std::mutex> guard(State->Lock);
  return State->Load;
}

void TChromium::CloseBrowser() {
  std::lock_guard<std::mutex> guard(State->Lock);
  State->Closing = true;
  State->Notify();
}

}  // namespace trelvo::browser
