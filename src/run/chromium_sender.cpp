#include "run/chromium_sender.h"

#include "request/request_url.h"
#include "request/text.h"
#include "run/run_deadline.h"

namespace trelvo {

TDeliveryOutcome TChromiumSender::Deliver(const TNotificationFields& fields,
                                          const TClockText& clock,
                                          const std::function<void()>& written) {
  if (!Chromium.Initialized()) {
    Chromium.CreateBrowser();
    // Wait for the browser itself rather than a fixed time: a slow start must not lose the
    // notification, and a fast one should not wait.
    Chromium.WaitUntilReady(kBrowserReadyBound);
  }
  // Each request, retries included, ends by the run's deadline: a flush of many entries stays
  // within it too.
  Chromium.Http.Timeout = RequestTimeout(std::chrono::steady_clock::now(), Deadline,
                                         std::chrono::seconds(Settings.TimeoutSeconds));
  // The component takes UTF-16, as its own signature asks.
  const std::string url = ComposeRequestUrl(fields, Settings.Gateway, clock);
  Chromium.Http.OnRequestWritten = written;
  Chromium.LoadURL(Utf8ToUtf16(url));
  const browser::TLoadOutcome load = Chromium.WaitForLoad(Chromium.Http.Timeout + kAnswerMargin);
  return JudgeLoad(load, Settings.Gateway, RequestSizeOf(url));
}

}  // namespace trelvo
