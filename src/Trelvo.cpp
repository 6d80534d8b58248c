// The entry: starts the browser runtime (or serves as one of its subprocesses), runs the sender
// window, tears everything down in order and returns the run's outcome as the exit status.
#include <clocale>
#include <cstdio>
#include <memory>

#include "CtrEnvMessage.h"
#include "Trelvo.h"
#include "browser/browser.h"
#include "exit_status.h"
#include "forms/forms.h"
#include "request/gateway_settings.h"
#include "request/notification_fields.h"
#include "request/process_arguments.h"
#include "request/request_url.h"
#include "run_options.h"
#include "setup_check.h"

#ifndef TRELVO_VERSION
#define TRELVO_VERSION "0.0.0"
#endif

namespace trelvo {

namespace {

void PrintError(const std::string& line) { WriteStandardError("trelvo: " + line + "\n"); }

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

int TrelvoMain(const std::vector<std::string>& args, const std::string& executable_dir) {
  const bool subprocess = browser::IsSubprocessCommandLine(args);
  TRunOptions options;
  TSettings settings;
  if (!subprocess) {
    std::string error;
    if (!ParseRunOptions(args, options, error)) {
      PrintError(error + "; see trelvo --help");
      WriteStandardError(UsageText());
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
    const TNotificationFields fields = ReadNotificationFields(options.Positional);
    // Settings are needed only when there is something to send.
    if (!fields.Phone.empty() || options.DryRun || options.Flush) {
      TSettingsSources sources = ProcessSettingsSources(executable_dir);
      sources.ConfigOption = options.ConfigFile;
      TSettingsResult loaded = LoadSettings(sources);
      for (const std::string& warning : loaded.Warnings) PrintError("warning: " + warning);
      if (!loaded.Ok) {
        PrintError(loaded.Error);
        return ToInt(TExitStatus::Configuration);
      }
      settings = std::move(loaded.Settings);
      if (options.Flush && settings.Outbox.empty()) {
        PrintError("--flush needs the outbox setting (outbox in [gateway], or TRELVO_OUTBOX)");
        return ToInt(TExitStatus::Configuration);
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
  if (browser::GlobalCEFApp->StartMainProcess(args)) {
    forms::Application->Initialize();
    forms::Application->CreateForm(Form1);
    Form1->Arguments = options.Positional;
    Form1->Settings = settings;
    Form1->FlushOnly = options.Flush;
    forms::Application->Run();
    status = ToInt(Form1->Outcome.Status);
    for (const std::string& warning : Form1->Warnings) PrintError("warning: " + warning);
    if (!Form1->Outcome.Message.empty()) PrintError(Form1->Outcome.Message);
    WriteStandardOutput(Form1->Summary);
  } else if (!browser::GlobalCEFApp->IsSubprocess()) {
    PrintError("the HTTPS runtime could not start: " + browser::GlobalCEFApp->StartError());
    status = ToInt(TExitStatus::RuntimeFailed);
  }
  delete browser::GlobalCEFApp;
  browser::GlobalCEFApp = nullptr;

  application.reset();
  forms::Application = nullptr;
  Form1 = nullptr;
  return status;
}

}  // namespace trelvo
