// The entry: starts the browser runtime (or serves as one of its subprocesses), runs the sender
// window, tears everything down in order and returns the run's outcome as the exit status.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <memory>
#include <optional>

#include "CtrEnvMessage.h"
#include "Trelvo.h"
#include "browser/browser.h"
#include "browser/http_client.h"
#include "check/setup_check.h"
#include "forms/forms.h"
#include "outbox/spool.h"
#include "platform/process_arguments.h"
#include "request/notification_fields.h"
#include "request/request_url.h"
#include "run/exit_status.h"
#include "run/outbox_listing.h"
#include "run/run_end.h"
#include "run/run_log.h"
#include "run/run_options.h"
#include "settings/settings.h"

#ifndef TRELVO_VERSION
#define TRELVO_VERSION "0.0.0"
#endif

namespace trelvo {

namespace {

// What the run shows on standard output, and whether all of it arrived.
class TShownOutput {
 public:
  void Write(const std::string& text) {
    if (!WriteStandardOutput(text)) Lost = true;
  }
  bool Arrived() const { return !Lost; }

 private:
  bool Lost = false;
};

// Where standard error is the journal's stream, each line carries its priority.
void PrintError(const std::string& line, bool warning = false) {
  WriteStandardError(StandardErrorPriority(warning) + "trelvo: " + line + "\n");
}

// With no console and no redirection (Task Scheduler, a GUI caller) standard error keeps
// nothing: its lines go to the system's log as well.
bool ErrorsReachNoOne() {
  static const bool no_one = !StandardErrorIsConnected();
  return no_one;
}

void Warn(const std::string& warning) {
  PrintError("warning: " + warning, true);
  if (ErrorsReachNoOne()) WriteSystemLog(TExitStatus::Done, true, "warning: " + warning);
}

// Ends the run: its line where the caller can read it, and its one record in the log file when
// the settings name one. Returns the exit status.
int EndRun(const TRunEnd& end, const TSettings& settings,
           const std::optional<TRunSubject>& subject = std::nullopt) {
  if (!end.Message.empty()) {
    // A notification kept for later is a warning, as in the system's log.
    PrintError(end.Message, end.Status == TExitStatus::Queued);
    if (ErrorsReachNoOne()) WriteSystemLog(end.Status, false, end.Message);
  }
  // A run given no phone number says nothing on standard error (callers rely on its silence),
  // but where that reaches no one the system's log keeps a warning of it.
  if (end.NothingToSend && ErrorsReachNoOne()) WriteSystemLog(end.Status, true, end.Reason);
  if (!settings.Log.empty()) {
    const std::string line = RunLogLine(
        LocalTimestamp(),
        {end.Status, end.NothingToSend, subject, WithoutSecrets(end.Reason, settings.Gateway)});
    std::string error;
    if (!AppendToRunLog(settings.Log, line, error)) {
      // The record still exists: the system's log keeps it (once, when standard error already
      // led there).
      Warn("the run could not be recorded in the log file " + settings.Log + ": " + error +
           "; its line goes to the system's log");
      if (end.Message.empty() || !ErrorsReachNoOne()) {
        WriteSystemLog(end.Status, false, line.substr(0, line.size() - 1));
      }
    }
  }
  return ToInt(end.Status);
}

// Ends a run that showed nothing on standard output.
int EndRun(TExitStatus status, const std::string& message, const TSettings& settings,
           const std::optional<TRunSubject>& subject = std::nullopt) {
  return EndRun(SettleRunEnd({status, message}, true), settings, subject);
}

// What a run's record names: the values it was given, if any.
std::optional<TRunSubject> SubjectOf(const TRunOptions& options) {
  if (options.Positional.empty() || options.UnknownOption) return std::nullopt;
  const TNotificationFields fields = ReadNotificationFields(options.Positional);
  return TRunSubject{fields.Module, fields.Task, fields.Phone};
}

// The settings of a run that ends before it reads them for use (a usage error, a run given no
// phone number), read only for the log its record goes to: the file the run would read (--config
// when it was given whole, else TRELVO_CONFIG or the search list). Nothing of them is warned of
// or used otherwise; with no settings file and no TRELVO_LOG there is no log and no record.
TSettings SettingsForTheRecord(const std::string& executable_dir, const TRunOptions& options) {
  TSettingsSources sources = ProcessSettingsSources(executable_dir);
  sources.ConfigOption = options.ConfigFile;
  TSettingsResult loaded = LoadSettings(sources);
  TSettings kept;
  kept.Log = loaded.Settings.Log;
  kept.Gateway = loaded.Settings.Gateway;
  return kept;
}

// Ends a run that only shows text (--help, --version, --dry-run, --check); it keeps no record.
int EndShowing(TExitStatus status, const TShownOutput& shown) {
  const TRunEnd end = SettleRunEnd({status, ""}, shown.Arrived());
  if (end.Status != status) PrintError(end.Message);
  return ToInt(end.Status);
}

void DryRun(const TNotificationFields& fields, const TSettings& settings, TShownOutput& shown) {
  if (fields.Phone.empty()) {
    shown.Write("Nothing to send: no phone number was given (position 6).\n");
    return;
  }
  const TClockText clock = ReadClockText();
  const std::string url = ComposeRequestUrl(fields, settings.Gateway, clock);
  const std::string masked =
      WireForm(ComposeRequestUrl(fields, MaskedSettings(settings.Gateway), clock));
  shown.Write("Message to +55" + fields.Phone + ", as the recipient reads it:\n" +
              DecodedMessage(url) + "\n\nRequest (account token and instance id masked):\n" +
              WithoutSecrets(masked, settings.Gateway) + "\n");
}

// A flush that finds nothing waiting ends here, silent, without starting the HTTPS client: the
// timer runs one every minute, and an idle one should cost a folder's listing. An outbox that is
// missing, refused or unreadable goes the whole way, which says what is wrong; an entry that
// arrives meanwhile was tried by its own run and waits for the next flush.
bool NothingWaits(const std::string& outbox) {
  const TOutboxFacts facts = InspectOutbox(outbox);
  return facts.Exists && facts.Writable && facts.LayoutOk && facts.Waiting == 0;
}

// --check: one line per step on standard output; the first failure also on standard error.
TExitStatus Check(const TSettingsSources& sources, TShownOutput& shown) {
  shown.Write("trelvo --check: the settings and the way to the gateway; nothing is sent\n");
  const TSetupCheckReport report = RunSetupCheck(ProcessSetupCheckTools(sources));
  for (const TCheckLine& line : report.Lines) shown.Write(FormatCheckLine(line) + "\n");
  if (report.Status == TExitStatus::Done) {
    shown.Write("all checks passed\n");
  } else {
    PrintError("check failed at \"" + report.FirstFailure + "\" (status " +
               std::to_string(ToInt(report.Status)) + "); see the line marked fail above");
  }
  return report.Status;
}

// --outbox: what waits and what was set aside, read without changing anything.
int ListOutboxEntries(const TSettings& settings, TShownOutput& shown) {
  std::vector<TListedEntry> entries;
  std::string error;
  if (!ListOutbox(settings.Outbox, entries, error)) {
    return EndRun(TExitStatus::OutboxFailed,
                  "the outbox " + settings.Outbox + " cannot be read: " + error, settings);
  }
  shown.Write(FormatOutboxListing(entries, settings.Outbox));
  return EndShowing(TExitStatus::Done, shown);
}

// --requeue: what was set aside goes back in line, as postsuper -r does with a mail queue.
int RequeueOutbox(const TSettings& settings, TShownOutput& shown) {
  std::string error;
  const std::unique_ptr<TSpool> spool = TSpool::Open(settings.Outbox, error);
  if (!spool) {
    return EndRun(TExitStatus::OutboxFailed,
                  "the outbox " + settings.Outbox + " cannot be used: " + error, settings);
  }
  const TRequeueReport report = spool->Requeue(std::chrono::steady_clock::now() +
                                               std::chrono::seconds(settings.TimeoutSeconds));
  if (report.LockTimedOut) {
    return EndRun(TExitStatus::OutboxFailed,
                  "another run kept delivering the outbox " + settings.Outbox +
                      " for the whole timeout; nothing was moved, run trelvo --requeue again",
                  settings);
  }
  shown.Write("outbox: " + std::to_string(report.Moved) + " moved back to waiting\n");
  if (!report.Error.empty()) {
    return EndRun(TExitStatus::OutboxFailed,
                  "outbox " + settings.Outbox + ": " + report.Error +
                      "; what was not moved yet stays in failed/",
                  settings);
  }
  if (report.Left > 0) {
    Warn(std::to_string(report.Left) + " file(s) in " + settings.Outbox +
         "/failed are not outbox entries and stay there (" + report.LeftWhy +
         "); mend or remove them");
  }
  return EndShowing(TExitStatus::Done, shown);
}

int RunTrelvo(const std::vector<std::string>& args, const std::string& executable_dir) {
  TShownOutput shown;
  const bool subprocess = browser::IsSubprocessCommandLine(args);
  TRunOptions options;
  TSettings settings;
  std::optional<TRunSubject> subject;  // what the record names
  bool nothing_to_send = false;        // no phone number was given
  bool sends = false;  // a notification or the outbox may go out: the HTTPS client is needed
  if (!subprocess) {
    std::string error;
    if (!ParseRunOptions(args, options, error)) {
      EndRun(TExitStatus::Usage, error + "; see trelvo --help",
             SettingsForTheRecord(executable_dir, options), SubjectOf(options));
      if (!options.UnknownOption) WriteStandardError(UsageText());
      return ToInt(TExitStatus::Usage);
    }
    if (options.Help || options.Version) {
      shown.Write(options.Help ? UsageText() : VersionText(browser::HttpClientLibraries()));
      return EndShowing(TExitStatus::Done, shown);
    }
    if (options.Check) {
      TSettingsSources sources = ProcessSettingsSources(executable_dir);
      sources.ConfigOption = options.ConfigFile;
      return EndShowing(Check(sources, shown), shown);
    }
    TNotificationFields fields = ReadNotificationFields(options.Positional);
    if (!fields.Phone.empty()) {
      // Never to a wrong number: one the gateway cannot reach stops the run before anything.
      // The outbox's entries pass the same checks before they go out.
      std::string problem;
      if (!CheckNotification(fields, problem)) {
        return EndRun(TExitStatus::Usage, problem, SettingsForTheRecord(executable_dir, options),
                      SubjectOf(options));
      }
      options.Positional[5] = fields.Phone;
    }
    sends = !fields.Phone.empty() || options.Flush;
    subject = SubjectOf(options);
    const bool outbox_only = options.ListOutbox || options.Requeue;
    // Settings are needed only when there is something to send or an outbox to look at.
    if (!fields.Phone.empty() || options.DryRun || options.Flush || outbox_only) {
      TSettingsSources sources = ProcessSettingsSources(executable_dir);
      sources.ConfigOption = options.ConfigFile;
      TSettingsResult loaded = LoadSettings(sources);
      for (const TSettingsWarning& warning : loaded.Warnings) Warn(warning.Text);
      if (!loaded.Ok) {
        return EndRun(TExitStatus::Configuration, loaded.Error, loaded.Settings, subject);
      }
      settings = std::move(loaded.Settings);
      if ((options.Flush || outbox_only) && settings.Outbox.empty()) {
        const char* option = options.Flush ? "--flush" : options.Requeue ? "--requeue" : "--outbox";
        return EndRun(TExitStatus::Configuration,
                      std::string(option) +
                          " needs the outbox setting (outbox in [gateway], or TRELVO_OUTBOX)",
                      settings, subject);
      }
      if (options.Flush && NothingWaits(settings.Outbox)) return ToInt(TExitStatus::Done);
    }
    if (options.ListOutbox) return ListOutboxEntries(settings, shown);
    if (options.Requeue) return RequeueOutbox(settings, shown);
    nothing_to_send = fields.Phone.empty() && !options.Flush;
    if (options.DryRun) {
      DryRun(fields, settings, shown);
      return EndShowing(TExitStatus::Done, shown);
    }
  }

  // The application object outlives the runtime: the window and its browser component are
  // released after the runtime has shut down.
  auto application = std::make_unique<forms::TApplication>();
  forms::Application = application.get();

  int status = ToInt(TExitStatus::Done);
  browser::GlobalCEFApp = new browser::TCefApplication();
  browser::GlobalCEFApp->CaFile = settings.CaFile;
  browser::GlobalCEFApp->StartsHttpClient = sends;
  if (browser::GlobalCEFApp->StartMainProcess(args)) {
    forms::Application->Initialize();
    forms::Application->CreateForm(Form1);
    Form1->Arguments = options.Positional;
    Form1->Settings = settings;
    Form1->FlushOnly = options.Flush;
    // The session's end in the middle of the run: its record now, then the process ends, as
    // Windows would end it anyway.
    Form1->EndRunNow = [&settings, &subject](const TDeliveryOutcome& outcome) {
      EndProcessNow(EndRun(outcome.Status, outcome.Message, settings, subject));
    };
    forms::Application->Run();
    for (const std::string& warning : Form1->Warnings) Warn(warning);
    if (nothing_to_send) {
      // Its settings were not read for the run (nothing is sent, no outbox delivered), only for
      // the log its record goes to.
      status = EndRun(NothingToSendEnd(), SettingsForTheRecord(executable_dir, options), subject);
    } else if (!Form1->Silent) {
      // The summary first: the final status, and so the record, depend on whether it arrived.
      shown.Write(Form1->Summary);
      status =
          EndRun(SettleRunEnd(Form1->Outcome, shown.Arrived(), Form1->Summary), settings, subject);
    }
  } else if (!browser::GlobalCEFApp->IsSubprocess()) {
    status = EndRun(TExitStatus::RuntimeFailed,
                    "the HTTPS runtime could not start: " + browser::GlobalCEFApp->StartError(),
                    settings, subject);
  }
  delete browser::GlobalCEFApp;
  browser::GlobalCEFApp = nullptr;

  application.reset();
  forms::Application = nullptr;
  Form1 = nullptr;
  return status;
}

}  // namespace

int TrelvoMain(const std::vector<std::string>& args, const std::string& executable_dir) {
  return RunTrelvo(args, executable_dir);
}

}  // namespace trelvo
