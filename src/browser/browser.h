// A small browser runtime and its non-visual browser component: browsers are made and addresses
// are loaded with one HTTPS GET as tasks of the runtime, on its own message-loop thread or, where
// the runtime has none, on the main thread while it waits for them.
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
  /// True: the runtime's tasks run on a thread of its own, so that the main thread's waits keep
  /// handling the window's messages while a request is in flight (Windows, whose window answers
  /// other programs and the session's end meanwhile). False: no thread is started, and the tasks
  /// run on the main thread inside the component's waits (DoMessageLoopWork), which saves the
  /// thread's start and every hand-off to it. Set before StartMainProcess.
#ifdef _WIN32
  bool MultiThreadedMessageLoop = true;
#else
  bool MultiThreadedMessageLoop = false;
#endif

  /// A subprocess: does its work (none here) and returns false. The main process: starts the
  /// HTTPS client and the runtime (its thread, where it has one) and returns true; false when the
  /// runtime cannot work, with StartError saying why.
  bool StartMainProcess(const std::vector<std::string>& args);

  bool IsSubprocess() const { return Subprocess; }
  /// Why StartMainProcess returned false in the main process.
  const std::string& StartError() const { return Error; }
  /// True once the runtime is initialised and until it shuts down.
  bool GlobalContextInitialized() const;

  /// Runs `task` as the runtime's next task, in order: on its thread, or (without one) at the
  /// next DoMessageLoopWork. False when the runtime is not running.
  bool PostTask(std::function<void()> task);
  /// Without a thread of its own: runs on the calling thread every task posted so far, and those
  /// they post, until none is left. Does nothing when the runtime has its thread.
  void DoMessageLoopWork();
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
  /// Asks the runtime to make a windowless browser, without waiting. Declines (false)
  /// when the component already holds one or the runtime is not initialised.
  bool CreateBrowser();
  /// Hands `url` to the browser's main frame, which requests it as a task of the runtime with
  /// the component's request settings. Does nothing when the component holds no browser.
  void LoadURL(const std::u16string& url);

  /// How the component's browser makes its requests; handed in by the component's owner.
  THttpOptions Http;
  TRetryPolicy Retry;

  /// Waits until the component holds a browser, at most `bound`. True when it does.
  bool WaitUntilReady(std::chrono::milliseconds bound) const;
  /// Waits until the loaded address's request has ended, at most `bound`; its outcome so far.
  TLoadOutcome WaitForLoad(std::chrono::milliseconds bound) const;
  /// Closes the browser; requests still running finish as the runtime's tasks.
  void CloseBrowser();

 private:
  // Waits on the main thread until `ready` (asked under State->Lock) holds, at most `bound`:
  // through the application object when it has a window system, so that the window answers
  // its messages meanwhile; a plain wait otherwise. Where the runtime has no thread, its tasks
  // run in this wait, which ends once they are done.
  bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds bound) const;

  // Shared with the runtime's tasks, which may outlive a closing component.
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
