// The sender window: its show handler runs the whole send sequence of a run.
#pragma once

#include <string>
#include <vector>

#include "browser/browser.h"
#include "delivery_outcome.h"
#include "forms/forms.h"
#include "outbox/outbox.h"
#include "request/clock_text.h"
#include "request/gateway_settings.h"
#include "request/notification_fields.h"

namespace trelvo {

/// The application's only window, with its non-visual browser component.
class TForm1 : public forms::TForm {
 public:
  TForm1();

  browser::TChromium Chromium1;

  /// Reads the fields; delivers what the outbox holds, then, with a phone number, this run's
  /// notification: has a browser made, loads the request address and waits for the answer,
  /// each wait bounded. Keeps in the outbox what could not go out for a reason that may pass.
  /// Then closes the window, which ends the application.
  void FormShow(forms::TObject* Sender);

  /// Given by the entry before the loop runs: the positional arguments, the settings, and
  /// whether the run only delivers what the outbox holds.
  std::vector<std::string> Arguments;
  TSettings Settings;
  bool FlushOnly = false;

  /// Read by the entry after the loop ends: what became of the notification, warnings for
  /// standard error, and a summary for standard output (of a flush).
  TDeliveryOutcome Outcome;
  std::vector<std::string> Warnings;
  std::string Summary;

 private:
  /// Composes, loads and judges one notification; the browser must exist.
  TDeliveryOutcome Deliver(const TNotificationFields& fields, const TClockText& clock);
  /// Keeps the notification in the outbox; the outcome says it was queued, or why not.
  TDeliveryOutcome Keep(TOutbox& outbox, const TNotificationFields& fields, const TClockText& clock,
                        const TDeliveryOutcome& failure);
};

/// The sender window of this process, made by the application object.
extern TForm1* Form1;

}  // namespace trelvo
