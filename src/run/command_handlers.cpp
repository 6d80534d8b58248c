#include "run/command_handlers.h"

#include "browser/http_client.h"
#include "outbox/spool.h"
#include "request/clock_text.h"
#include "request/notification_fields.h"
#include "request/request_url.h"
#include "run/delivery_outcome.h"

namespace trelvo {

void ShowDryRun(const TNotificationFields& fields, const TSettings& settings, TCommandHost& host) {
  if (fields.Phone.empty()) {
    host.Show("Nothing to send: no phone number was given (position 6).\n");
    return;
  }
  const TClockText clock = ReadClockText();
  const std::string url = ComposeRequestUrl(fields, settings.Gateway, clock);
  const std::string masked =
      WireForm(ComposeRequestUrl(fields, MaskedSettings(settings.Gateway), clock));
  host.Show("Message to +55" + fields.Phone + ", as the recipient reads it:\n" +
            DecodedMessage(url) + "\n\nRequest (account token and instance id masked):\n" +
            WithoutSecrets(masked, settings.Gateway) + "\n");
}

namespace {

// A flush that finds nothing waiting ends here, silent, without starting the HTTPS client: the
// timer runs one every minute, and an idle one should cost a folder's listing. An outbox that is
// missing, refused or unreadable goes the whole way, which says what is wrong; an entry that
// arrives meanwhile was tried by its own run and waits for the next flush.
bool NothingWaits(const std::string& outbox) {
  const TOutboxFacts facts = InspectOutbox(outbox);
  return facts.Exists && facts.Writable && facts.LayoutOk && facts.Waiting == 0;
}

}  // namespace

std::optional<TRunSubject> SubjectOf(const TRunOptions& options) {
  if (options.Positional.empty() || options.UnknownOption) return std::nullopt;
  const TNotificationFields fields = ReadNotificationFields(options.Positional);
  return TRunSubject{fields.Module, fields.Task, fields.Phone};
}

int SendCommand(const TRunOptions& given, TCommandHost& host) {
  TRunOptions options = given;
  TNotificationFields fields = ReadNotificationFields(options.Positional);
  if (!fields.Phone.empty()) {
    // Never to a wrong number: one the gateway cannot reach stops the run before anything.
    // The outbox's entries pass the same checks before they go out.
    std::string problem;
    if (!CheckNotification(fields, problem)) {
      return host.EndRun(TExitStatus::Usage, problem, SettingsForTheRecord(host.SettingsSources()),
                         SubjectOf(options));
    }
    options.Positional[5] = fields.Phone;
  }
  const std::optional<TRunSubject> subject = SubjectOf(options);
  const bool dry_run = options.Has(TOption::DryRun);
  TSettings settings;
  // Settings are needed only when there is something to send or show.
  int status = 0;
  if ((!fields.Phone.empty() || dry_run) &&
      !LoadCommandSettings(host, nullptr, subject, settings, status)) {
    return status;
  }
  if (dry_run) {
    ShowDryRun(fields, settings, host);
    return host.EndShowing(TExitStatus::Done);
  }
  TDelivery delivery;
  delivery.Values = options.Positional;
  delivery.Settings = std::move(settings);
  delivery.Sends = !fields.Phone.empty();
  delivery.NothingToSend = fields.Phone.empty();
  delivery.Subject = subject;
  return host.Deliver(delivery);
}

int NotifyCommand(const TRunOptions& given, TCommandHost& host) {
  TRunOptions options = given;
  TSettings settings;
  int status = 0;
  if (!LoadCommandSettings(host, nullptr, std::nullopt, settings, status)) return status;
  if (settings.Recipient.empty()) {
    return host.EndRun(TExitStatus::Configuration,
                       "--notify needs the recipient setting (recipient in [gateway], or "
                       "TRELVO_RECIPIENT): the phone number it sends to",
                       settings);
  }
  options.Positional.push_back(settings.Recipient);
  const TNotificationFields fields = ReadNotificationFields(options.Positional);
  if (options.Has(TOption::DryRun)) {
    ShowDryRun(fields, settings, host);
    return host.EndShowing(TExitStatus::Done);
  }
  TDelivery delivery;
  delivery.Values = options.Positional;
  delivery.Settings = std::move(settings);
  delivery.Sends = true;
  delivery.Subject = SubjectOf(options);
  return host.Deliver(delivery);
}

int FlushCommand(const TRunOptions& options, TCommandHost& host) {
  TSettings settings;
  int status = 0;
  if (!LoadCommandSettings(host, "--flush", std::nullopt, settings, status)) return status;
  if (NothingWaits(settings.Outbox)) return ToInt(TExitStatus::Done);
  if (options.Has(TOption::DryRun)) {
    ShowDryRun({}, settings, host);
    return host.EndShowing(TExitStatus::Done);
  }
  TDelivery delivery;
  delivery.Settings = std::move(settings);
  delivery.FlushOnly = true;
  delivery.Sends = true;
  return host.Deliver(delivery);
}

int CheckCommand(const TRunOptions& /*options*/, TCommandHost& host) {
  return host.EndShowing(host.CheckSetup(host.SettingsSources()));
}

int HelpCommand(const TRunOptions& /*options*/, TCommandHost& host) {
  host.Show(UsageText());
  return host.EndShowing(TExitStatus::Done);
}

int VersionCommand(const TRunOptions& /*options*/, TCommandHost& host) {
  host.Show(VersionText(browser::HttpClientLibraries()));
  return host.EndShowing(TExitStatus::Done);
}

int RefuseCommandLine(const TRunOptions& options, const std::string& error, TCommandHost& host) {
  host.EndRun(TExitStatus::Usage, error + "; see trelvo --help",
              SettingsForTheRecord(host.SettingsSources()), SubjectOf(options));
  // A usage error is one line, as every failure is; only a bare `trelvo` shows the usage.
  if (options.NoArguments) host.WriteError(UsageText());
  return ToInt(TExitStatus::Usage);
}

}  // namespace trelvo
