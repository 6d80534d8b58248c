#include "CtrEnvMessage.h"

#include <algorithm>
#include <chrono>

#include "outbox/outbox.h"
#include "request/request_url.h"
#include "request/text.h"
#include "run/send_run.h"

namespace trelvo {

TForm1* Form1 = nullptr;

namespace {

// How long the browser may take to come into being after it was asked for.
constexpr std::chrono::milliseconds kBrowserReadyBound{3000};
// Beyond the request's own deadline, which the HTTPS client enforces.
constexpr std::chrono::milliseconds kAnswerMargin{2000};
// The whole run may take the request deadline and this much more (the browser's start).
constexpr std::chrono::milliseconds kRunMargin{1000};

// The window's browser component as the run's request sender: the browser is asked for when the
// first notification is to go out, and each load is waited for within the deadline.
class TChromiumSender final : public TRequestSender {
 public:
  TChromiumSender(browser::TChromium& chromium, const TSettings& settings,
                  std::chrono::steady_clock::time_point deadline)
      : Chromium(chromium), Settings(settings), Deadline(deadline) {}

  TDeliveryOutcome Deliver(const TNotificationFields& fields, const TClockText& clock) override {
    if (!Chromium.Initialized()) {
      Chromium.CreateBrowser();
      // Wait for the browser itself rather than a fixed time: a slow start must not lose the
      // notification, and a fast one should not wait.
      Chromium.WaitUntilReady(kBrowserReadyBound);
    }
    // Each request, retries included, ends by the run's deadline: a flush of many entries
    // stays within it too.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        Deadline - std::chrono::steady_clock::now());
    Chromium.Http.Timeout =
        std::clamp(left, std::chrono::milliseconds(1000),
                   std::chrono::milliseconds(std::chrono::seconds(Settings.TimeoutSeconds)));
    // The component takes UTF-16, as its own signature asks.
    Chromium.LoadURL(Utf8ToUtf16(ComposeRequestUrl(fields, Settings.Gateway, clock)));
    const browser::TLoadOutcome load = Chromium.WaitForLoad(Chromium.Http.Timeout + kAnswerMargin);
    return JudgeLoad(load, Settings.Gateway);
  }

 private:
  browser::TChromium& Chromium;
  const TSettings& Settings;
  std::chrono::steady_clock::time_point Deadline;
};

}  // namespace

TForm1::TForm1() {
  ClassName = "TForm1";
  Caption = "Trelvo - Envio de Mensagens";
  ClientWidth = 150;
  ClientHeight = 48;
  BorderStyle = forms::TBorderStyle::bsSingle;
  Position = forms::TPosition::poScreenCenter;
  Color = forms::clBtnFace;
  Font = forms::TFont{"Tahoma", 8, -11, forms::clWindowText};
  OnShow = [this](forms::TObject* sender) { FormShow(sender); };
  OnEndSession = [this](forms::TObject* sender) { FormEndSession(sender); };
}

void TForm1::FormShow(forms::TObject* /*Sender*/) {
  Running = true;
  TSendRunInput input;
  input.Fields = ReadNotificationFields(Arguments);
  input.FlushOnly = FlushOnly;
  input.OutboxName = Settings.Outbox;
  const std::chrono::milliseconds timeout = std::chrono::seconds(Settings.TimeoutSeconds);
  input.Deadline = std::chrono::steady_clock::now() + timeout + kRunMargin;
  input.LeastRequestTime = std::min(input.LeastRequestTime, timeout);

  std::unique_ptr<TOutbox> outbox;
  if (!Settings.Outbox.empty()) {
    outbox = TOutbox::Open(Settings.Outbox, input.OutboxError);
    if (!outbox && input.OutboxError.empty()) input.OutboxError = "it could not be opened";
  }
  OutboxOpen = outbox != nullptr;

  Chromium1.Http.CaFile = Settings.CaFile;  // the timeout is set per request, by the sender
  Chromium1.Http.UserAgent = "Trelvo/" TRELVO_VERSION;
  Chromium1.Http.Proxy = Settings.Proxy;
  Chromium1.Retry.Retries = Settings.Retries;
  TChromiumSender sender(Chromium1, Settings, input.Deadline);

  const TSendRunReport report = RunSend(input, sender, outbox.get(), ReadClockText);
  Outcome = report.Outcome;
  Warnings = report.Warnings;
  Summary = report.Summary;
  Running = false;
  Close();
}

void TForm1::FormEndSession(forms::TObject* /*Sender*/) {
  if (!Running || !EndRunNow) return;
  TDeliveryOutcome outcome;
  if (OutboxOpen) {
    outcome.Status = TExitStatus::Queued;
    outcome.Message =
        "queued: the session ended (shutdown or log-off) while the notification was being sent; "
        "it is kept in the outbox " +
        Settings.Outbox + " for the next run (it may have gone out already)";
  } else {
    outcome.Status = TExitStatus::TimedOut;
    outcome.Message =
        "not confirmed: the session ended (shutdown or log-off) while the notification was "
        "being sent; it may or may not have gone out";
  }
  EndRunNow(outcome);
}

}  // namespace trelvo
