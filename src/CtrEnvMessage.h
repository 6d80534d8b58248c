// The sender window: its show handler runs the whole send sequence of a run.
#pragma once

#include <string>
#include <vector>

#include "browser/browser.h"
#include "delivery_outcome.h"
#include "forms/forms.h"
#include "request/gateway_settings.h"

namespace trelvo {

/// The application's only window, with its non-visual browser component.
class TForm1 : public forms::TForm {
 public:
  TForm1();

  browser::TChromium Chromium1;

  /// Reads the fields; with a phone number, has a browser made, loads the request address and
  /// waits for the answer, each wait bounded; then closes the window, ending the application.
  void FormShow(forms::TObject* Sender);

  /// The run's positional arguments and settings, given by the entry before the loop runs.
  std::vector<std::string> Arguments;
  TSettings Settings;

  /// What became of the notification; read by the entry after the loop ends.
  TDeliveryOutcome Outcome;
};

/// The sender window of this process, made by the application object.
extern TForm1* Form1;

}  // namespace trelvo
