// The window's browser component as the run's request sender.
#pragma once

#include <chrono>

#include "browser/browser.h"
#include "run/send_run.h"
#include "settings/settings.h"

namespace trelvo {

/// Delivers through `chromium`, configured by its owner (http_settings.h): the browser is asked
/// for when the first notification is to go out, each request ends by the run's deadline, and
/// each load is waited for within it (run_deadline.h).
class TChromiumSender final : public TRequestSender {
 public:
  TChromiumSender(browser::TChromium& chromium, const TSettings& settings,
                  std::chrono::steady_clock::time_point deadline)
      : Chromium(chromium), Settings(settings), Deadline(deadline) {}

  TDeliveryOutcome Deliver(const TNotificationFields& fields, const TClockText& clock,
                           const std::function<void()>& written) override;

 private:
  browser::TChromium& Chromium;
  const TSettings& Settings;
  std::chrono::steady_clock::time_point Deadline;
};

}  // namespace trelvo
