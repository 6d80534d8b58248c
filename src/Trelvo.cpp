// The entry: starts the browser runtime (or serves as one of its subprocesses), runs the sender
// window, tears everything down in order and returns the run's outcome as the exit status.
#include <clocale>
#include <cstdio>
#include <memory>

#include "CtrEnvMessage.h"
#include "Trelvo.h"
#include "browser/browser.h"
#include "check/setup_check.h"
#include "forms/forms.h"
#include "platform/process_arguments.h"
#include "request/notification_fields.h"
#include "request/phone_number.h"
#include "request/request_url.h"
#include "run/exit_status.h"
#include "run/run_log.h"
#include "run/run_options.h"
#include "settings/settings.h"

#ifndef TRELVO_VERSION
#define TRELVO_VERSION "0.0.0"
#endif

namespace trelvo {

namespace {

bool OutputFailed = false;

void PrintError(const std::string& line) { WriteStandardError("trelvo: " + line + "\n"); }

// With no console and no redirection (Task Scheduler, a GUI caller) standard error keeps
// nothing: its lines go to the system's log as well.
bool ErrorsReachNoOne() {
  static const bool no_one = !StandardErrorIsConnected();
  return no_one;
}

void Warn(const std::string& warning) {
  PrintError("warning: " + warning);
  if (ErrorsReachNoOne()) WriteSystemLog(TExitStatus::Done, true, "warning: " + warning);
}

// Ends the run: its outcome's line where the caller can read it, and its one record in the log
// file when the settings name one. Returns the exit status.
int EndRun(TExitStatus status, const std::string& message, const TSettings& settings,
           const std::string& summary = {}) {
  if (!message.empty()) {
    PrintError(message);
    if (ErrorsReachNoOne()) WriteSystemLog(status, false, message);
  }
  if (!settings.Log.empty()) {
    std::string reason = message;
    if (reason.empty()) reason = summary.empty() ? "the gateway took the notification" : summary;
    const std::string line =
        RunLogLine(LocalTimestamp(), status, WithoutSecrets(reason, settings.Gateway));
    std::string error;
    if (!AppendToRunLog(settings.Log, line, error)) {
      Warn("the run could not be recorded in the log file " + settings.Log + ": " + error);
    }
  }
  return ToInt(status);
}

int DryRun(const TNotificationFields& fields, const TSettings& settings) {
  if (fields.Phone.empty()) {
    WriteStandardOutput("Nothing to send: no phone number was given (position 6).\n");
    return ToInt(TExitStatus::Done);
  }
  const TClockText clock = ReadClockText();
  const std::string url = ComposeRequestUrl(fields, settings.Gateway, clock);
  const std::string shown =
      WireForm(ComposeRequestUrl(fields, MaskedSettings(settings.Gateway), clock));
  WriteStandardOutput("Message to +55" + fields.Phone + ", as the recipient reads it:\n" +
                      DecodedMessage(url) +
                      "\n\nRequest (account token and instance id masked):\n" +
                      WithoutSecrets(shown, settings.Gateway) + "\n");
  return ToInt(TExitStatus::Done);
}

// --check: one line per step on standard output; the first failure also on standard error.
int Check(const TSettingsSources& sources) {
  WriteStandardOutput("trelvo --check: the settings and the way to the gateway; nothing is sent\n");
  const TSetupCheckReport report = RunSetupCheck(ProcessSetupCheckTools(sources));
  for (const TCheckLine& line : report.Lines) WriteStandardOutput(FormatCheckLine(line) + "\n");
  if (report.Status == TExitStatus::Done) {
    WriteStandardOutput("all checks passed\n");
  } else {
    PrintError("check failed at \"" + report.FirstFailure + "\" (status " +
               std::to_string(ToInt(report.Status)) + "); see the line marked fail above");
  }
  return ToInt(report.Status);
}

}  // namespace

void NoteStandardOutputFailed() { OutputFailed = true; }

namespace {

int RunTrelvo(const std::vector<std::string>& args, const std::string& executable_dir) {
  const bool subprocess = browser::IsSubprocessCommandLine(args);
  TRunOptions options;
  TSettings settings;
  bool sends = false;  // a notification or the outbox may go out: the HTTPS client is needed
  if (!subprocess) {
    std::string error;
    if (!ParseRunOptions(args, options, error)) {
      EndRun(TExitStatus::Usage, error + "; see trelvo --help", settings);
      if (!options.UnknownOption) WriteStandardError(UsageText());
      return ToInt(TExitStatus::Usage);
    }
    if (options.Help) {
      WriteStandardOutput(UsageText());
      return ToInt(TExitStatus::Done);
    }
    if (options.Version) {
      WriteStandardOutput(VersionText());
      return ToInt(TExitStatus::Done);
    }
    if (options.Check) {
      TSettingsSources sources = ProcessSettingsSources(executable_dir);
      sources.ConfigOption = options.ConfigFile;
      return Check(sources);
    }
    TNotificationFields fields = ReadNotificationFields(options.Positional);
    if (!fields.Phone.empty()) {
      // Never to a wrong number: one the gateway cannot reach stops the run before anything.
      const TPhoneNumber phone = NormalizePhone(fields.Phone);
      if (!phone.Ok) return EndRun(TExitStatus::Usage, phone.Problem, settings);
      fields.Phone = phone.National;
      options.Positional[5] = phone.National;
    }
    sends = !fields.Phone.empty() || options.Flush;
    // Settings are needed only when there is something to send.
    if (!fields.Phone.empty() || options.DryRun || options.Flush) {
      TSettingsSources sources = ProcessSettingsSources(executable_dir);
      sources.ConfigOption = options.ConfigFile;
      TSettingsResult loaded = LoadSettings(sources);
      for (const TSettingsWarning& warning : loaded.Warnings) Warn(warning.Text);
      if (!loaded.Ok) return EndRun(TExitStatus::Configuration, loaded.Error, settings);
      settings = std::move(loaded.Settings);
      if (options.Flush && settings.Outbox.empty()) {
        return EndRun(TExitStatus::Configuration,
                      "--flush needs the outbox setting (outbox in [gateway], or TRELVO_OUTBOX)",
                      settings);
      }
    }
    if (options.DryRun) return DryRun(fields, settings);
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
    Form1->EndRunNow = [&settings](const TDeliveryOutcome& outcome) {
      EndProcessNow(EndRun(outcome.Status, outcome.Message, settings));
    };
    forms::Application->Run();
    for (const std::string& warning : Form1->Warnings) Warn(warning);
    std::string summary = Form1->Summary;
    while (!summary.empty() && summary.back() == '\n') summary.pop_back();
    status = EndRun(Form1->Outcome.Status, Form1->Outcome.Message, settings, summary);
    WriteStandardOutput(Form1->Summary);
  } else if (!browser::GlobalCEFApp->IsSubprocess()) {
    status = EndRun(TExitStatus::RuntimeFailed,
                    "the HTTPS runtime could not start: " + browser::GlobalCEFApp->StartError(),
                    settings);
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
  const int status = RunTrelvo(args, executable_dir);
  if (status != ToInt(TExitStatus::Done) || !OutputFailed) return status;
  // What the run was asked to show (--help, --dry-run, a flush's summary) did not arrive.
  PrintError("standard output could not be written (a full device, or a closed pipe or file)");
  return ToInt(TExitStatus::OutputFailed);
}

}  // namespace trelvo
