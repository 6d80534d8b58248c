/*
 * Connects the window's events to one delivery run. Showing the form gathers settings and
 * arguments into a TSendRunInput, opens the outbox if one is named, calls RunSend, stores its
 * report for the entry and closes the window. Running and Progress are shared with the session-end
 * handler, which can be called while RunSend is still waiting.
 */
#include "CtrEnvMessage.h"

#include <chrono>

#include "outbox/outbox.h"
#include "run/chromium_sender.h"
#include "run/http_settings.h"
#include "run/run_deadline.h"
#include "run/send_run.h"

namespace trelvo {

TForm1* Form1 = nullptr;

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
  // Set before any work, so a session end during one of the run's waits is reported.
  Running = true;
  const TRunTimes times =
      RunTimes(std::chrono::steady_clock::now(), std::chrono::seconds(Settings.TimeoutSeconds));
  TSendRunInput input;
  input.Fields = ReadNotificationFields(Arguments);
  input.FlushOnly = FlushOnly;
  input.OutboxName = Settings.Outbox;
  input.Deadline = times.Deadline;
  input.MaxAge = std::chrono::seconds(Settings.MaxAgeSeconds);
  input.ResendAfter = std::chrono::seconds(Settings.ResendAfterSeconds);
  input.LeastRequestTime = times.LeastRequestTime;

  std::unique_ptr<TOutbox> outbox;
  if (!Settings.Outbox.empty()) {
    outbox = TOutbox::Open(Settings.Outbox, input.OutboxError);
    // A null outbox also means none is configured; the error text is what tells a failed opening
    // apart.
    if (!outbox && input.OutboxError.empty()) input.OutboxError = "it could not be opened";
  }

  Chromium1.Http = HttpOptionsFor(Settings);  // its timeout is shortened per request
  Chromium1.Retry = RetryPolicyFor(Settings);
  TChromiumSender sender(Chromium1, Settings, input.Deadline);

  const TSendRunReport report = RunSend(input, sender, outbox.get(), ReadClockText, &Progress);
  Outcome = report.Outcome;
  Warnings = report.Warnings;
  Summary = report.Summary;
  Silent = report.Silent;
  // Cleared before Close, so a later session end does not report a finished run.
  Running = false;
  Close();
}

void TForm1::FormEndSession(forms::TObject* /*Sender*/) {
  if (Running && EndRunNow) EndRunNow(SessionEndOutcome(Progress));
}

}  // namespace trelvo
