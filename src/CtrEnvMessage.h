// The sender window: its show handler runs the run's policy (send_run.h) with the window's
// browser component as the request sender.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "forms/forms.h"
#include "run/delivery_outcome.h"
#include "run/run_progress.h"
#include "settings/settings.h"

namespace trelvo {

/// The application's only window, with its non-visual browser component.
class TForm1 : public forms::TForm {
 public:
  TForm1();

  browser::TChromium Chromium1;

  /// Reads the fields, opens the outbox if one is configured, and runs the run's policy
  /// (RunSend) with Chromium1 as the sender: the browser is made when the first notification is
  /// to go out, each wait bounded. Then closes the window, which ends the application.
  void FormShow(forms::TObject* Sender);
  /// The user's session ends: during a run, hands EndRunNow the outcome that says so, from how
  /// far the run came (run_progress.h). Outside a run there is nothing to say.
  void FormEndSession(forms::TObject* Sender);

  /// Given by the entry before the loop runs: the positional arguments, the settings, and
  /// whether the run only delivers what the outbox holds.
  std::vector<std::string> Arguments;
  TSettings Settings;
  bool FlushOnly = false;
  /// Given by the entry: records `outcome` at once and ends the process.
  std::function<void(const TDeliveryOutcome& outcome)> EndRunNow;

  /// Read by the entry after the loop ends: what became of the notification, warnings for
  /// standard error, and a summary for standard output (of a flush).
  TDeliveryOutcome Outcome;
  std::vector<std::string> Warnings;
  std::string Summary;
  bool Silent = false;  ///< a flush that found nothing waiting: nothing to show or record

 private:
  bool Running = false;   // inside FormShow
  TRunProgress Progress;  // kept up to date by the run's policy
};

/// The sender window of this process, made by the application object.
extern TForm1* Form1;

}  // namespace trelvo
