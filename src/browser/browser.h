// A small browser runtime and its non-visual browser component: the runtime runs its own
// message-loop thread, where browsers are made and addresses are loaded with one HTTPS GET.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "browser/http_client.h"
#include "browser/retry.h"
#include "forms/forms.h"

namespace trelvo::browser {

/// True when one of the arguments begins with the runtime's process-type switch "--type="
/// (any letter case): the process is one of the runtime's subprocesses.
bool IsSubprocessCommandLine(const std::vector<std::string>& args);

/// The process-wide runtime object.
class TCefApplication {
 public:
  TCefApplication();
  /// Shuts the runtime down: its thread ends after the task in hand, then the HTTPS client.
  ~TCefApplication();
  TCefApplication(const TCefApplication&) = delete;
  TCefApplication& operator=(const TCefApplication&) = delete;

  /// Extra trusted CAs (PEM) that requests will use; set before StartMainProcess, which refuses
  /// to start when there is neither this nor a system trust store.
  std::string CaFile;
  /// Replaces the platform's HTTPS client (tests); set before StartMainProcess.
  std::function<std::unique_ptr<THttpClient>(std::string& error)> ClientFactory;
  /// False for a run with nothing to send: the HTTPS client (libcurl and the libraries it
  /// brings) is not started, and a browser of this runtime loads nothing.
  bool StartsHttpClient = true;

  /// A subprocess: does its work (none here) and returns false. The main process: starts the
  /// HTTPS client and the runtime thread and returns true; false when the runtime cannot work,
  /// with StartError saying why.
  bool StartMainProcess(const std::vector<std::string>& args);

  bool IsSubprocess() const { return Subprocess; }
  /// Why StartMainProcess returned false in the main process.
  const std::string& StartError() const { return Error; }
  /// True once the runtime is initialised and until it shuts down.
  bool GlobalContextInitialized() const;

  /// Runs `task` on the runtime thread, in order; false when the runtime is not running.
  bool PostTask(std::function<void()> task);
  THttpClient* Client() const { return HttpClient.get(); }

 private:
  void ThreadMain();

  bool Subprocess = false;
  std::string Error;
  std::unique_ptr<THttpClient> HttpClient;
  mutable std::mutex Lock;
  std::condition_variable Wake;
  std::deque<std::function<void()>> Tasks;
  bool Running = false;
  bool Stopping = false;
  std::thread Thread;
};

/// The process-wide reference every browser component consults; set by the entry.
extern TCefApplication* GlobalCEFApp;

/// What became of the address a component loaded.
struct TLoadOutcome {
  bool Loaded = false;    ///< the address was handed to a browser
  bool Finished = false;  ///< the request ended (answered or failed)
  THttpResult Result;
  std::chrono::milliseconds Elapsed{0};
};

/// The non-visual browser component: at most one windowless browser.
class TChromium {
 public:
  TChromium();
  ~TChromium();
  TChromium(const TChromium&) = delete;
  TChromium& operator=(const TChromium&) = delete;

  /// The ready test: true while the component holds a browser that is not closing.
  bool Initialized() const;
  /// Asks the runtime thread to make a windowless browser, without waiting. Declines (false)
  /// when the component already holds one or the runtime is not initialised.
  bool CreateBrowser();
  /// Hands `url` to the browser's main frame, which requests it on the runtime thread with the
  /// component's request settings. Does nothing when the component holds no browser.
  void LoadURL(const std::u16string& url);

  /// How the component's browser makes its requests; handed in by the component's owner.
  THttpOptions Http;
  TRetryPolicy Retry;

  /// Waits until the component holds a browser, at most `bound`. True when it does.
  bool WaitUntilReady(std::chrono::milliseconds bound) const;
  /// Waits until the loaded address's request has ended, at most `bound`; its outcome so far.
  TLoadOutcome WaitForLoad(std::chrono::milliseconds bound) const;
  /// Closes the browser; requests still running finish on the runtime thread.
  void CloseBrowser();

 private:
  // Waits on the main thread until `ready` (asked under State->Lock) holds, at most `bound`:
  // through the application object when it has a window system, so that the window answers
  // its messages meanwhile; a plain wait otherwise.
  bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds bound) const;

  // Shared with tasks on the runtime thread, which may outlive a closing component.
  struct TState {
    mutable std::mutex Lock;
    mutable std::condition_variable Changed;
    /// The application whose wait is in progress, woken at every change; null when none.
    forms::TApplication* Waiter = nullptr;
    /// Tells every waiter that the state changed; called with Lock held.
    void Notify() const {
      Changed.notify_all();
      if (Waiter != nullptr) Waiter->Wake();
    }
    bool BrowserRequested = false;
    bool BrowserExists = false;
    bool Closing = false;
    TLoadOutcome Load;
  };
  std::shared_ptr<TState> State;
};

}  // namespace trelvo::browser
