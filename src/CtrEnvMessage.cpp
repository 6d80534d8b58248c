#include "CtrEnvMessage.h"

#include <chrono>

#include "request/request_url.h"
#include "request/text.h"

namespace trelvo {

TForm1* Form1 = nullptr;

namespace {
// How long the browser may take to come into being after it was asked for.
constexpr std::chrono::milliseconds kBrowserReadyBound{3000};
// Beyond the request's own deadline, which the HTTPS client enforces.
constexpr std::chrono::milliseconds kAnswerMargin{2000};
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
}

TDeliveryOutcome TForm1::Deliver(const TNotificationFields& fields, const TClockText& clock) {
  Chromium1.LoadURL(Utf8ToUtf16(ComposeRequestUrl(fields, Settings.Gateway, clock)));
  const browser::TLoadOutcome load =
      Chromium1.WaitForLoad(std::chrono::seconds(Settings.TimeoutSeconds) + kAnswerMargin);
  return JudgeLoad(load, Settings.Gateway);
}

TDeliveryOutcome TForm1::Keep(TOutbox& outbox, const TNotificationFields& fields,
                              const TClockText& clock, const TDeliveryOutcome& failure) {
  std::string error;
  TDeliveryOutcome outcome = failure;
  if (!outbox.Add(fields, clock, error)) {
    outcome.Message += "; it could not be kept in the outbox " + Settings.Outbox + ": " + error;
    return outcome;
  }
  outcome.Status = TExitStatus::Queued;
  outcome.Message = "queued: " + failure.Message + "; kept in the outbox " + Settings.Outbox +
                    " for the next run (" + std::to_string(outbox.Count()) + " waiting)";
  return outcome;
}

void TForm1::FormShow(forms::TObject* /*Sender*/) {
  const TNotificationFields fields = ReadNotificationFields(Arguments);

  std::unique_ptr<TOutbox> outbox;
  if (!Settings.Outbox.empty()) {
    std::string error;
    // One delivery holds the outbox at a time; wait for it rather than fail.
    outbox = TOutbox::Open(Settings.Outbox, (Settings.TimeoutSeconds + 5) * 1000, error);
    if (!outbox) Warnings.push_back("outbox not used: " + error);
  }
  const bool waiting = outbox && outbox->Count() > 0;
  if (fields.Phone.empty() && !waiting) {
    if (FlushOnly) Summary = "outbox: nothing waiting\n";
    Close();
    return;
  }

  if (!Chromium1.Initialized()) Chromium1.CreateBrowser();
  // Wait for the browser itself rather than a fixed time: a slow start must not lose the
  // notification, and a fast one should not wait.
  Chromium1.WaitUntilReady(kBrowserReadyBound);

  // What earlier runs could not deliver goes first, oldest first, with its own date and time.
  TDeliveryOutcome flush_failure;
  bool flush_stopped = false;
  if (waiting) {
    std::string error;
    const TFlushReport report = outbox->Flush(
        [&](const TQueuedNotification& entry) {
          flush_failure = Deliver(entry.Fields, entry.Clock);
          return flush_failure.Status == TExitStatus::Done;
        },
        error);
    flush_stopped = report.Stopped;
    if (report.Stopped && flush_failure.Status == TExitStatus::Done) {
      // Stopped by the outbox itself, not by a delivery.
      flush_failure = {TExitStatus::Configuration, "outbox " + Settings.Outbox + ": " + error,
                       false};
    }
    Summary = "outbox: " + std::to_string(report.Delivered) + " delivered, " +
              std::to_string(report.Waiting) + " waiting\n";
  }

  if (FlushOnly) {
    if (flush_stopped) {
      Outcome = flush_failure;
      Outcome.Message = "outbox flush stopped: " + flush_failure.Message;
    }
  } else if (!fields.Phone.empty()) {
    const TClockText clock = ReadClockText();
    if (flush_stopped && flush_failure.MayPass) {
      // The gateway is not taking notifications now: keep this one behind the others.
      Outcome = Keep(*outbox, fields, clock, flush_failure);
    } else {
      Outcome = Deliver(fields, clock);
      if (Outcome.Status != TExitStatus::Done && Outcome.MayPass && outbox) {
        Outcome = Keep(*outbox, fields, clock, Outcome);
      }
    }
  }
  // Only a flush run reports on standard output; an ordinary run is silent when it succeeds.
  if (!FlushOnly) Summary.clear();
  Close();
}

}  // namespace trelvo
