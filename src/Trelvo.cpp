// The entry: starts the browser runtime (or serves as one of its subprocesses), runs the sender
// window, tears everything down in order and returns the run's outcome as the exit status.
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
#include "platform/process_arguments.h"
#include "run/command_handlers.h"
#include "run/commands.h"
#include "run/exit_status.h"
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
    // A notification kept for later is a warning, as in the system's log; so is any end of a
    // job's notification, whose run ends with the job's status.
    const bool job = subject && subject->JobStatus;
    PrintError(job ? "warning: " + end.Message : end.Message,
               job || end.Status == TExitStatus::Queued);
    if (ErrorsReachNoOne()) WriteSystemLog(end.Status, job, end.Message);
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

// Runs the browser runtime and the sender window with `delivery` (or, in a runtime's
// subprocess, serves as one), tears everything down in order and returns the exit status.
int RunWindow(const std::vector<std::string>& args, const TDelivery& delivery,
              const TSettingsSources& sources, TShownOutput& shown) {
  const TSettings& settings = delivery.Settings;
  const std::optional<TRunSubject>& subject = delivery.Subject;
  // The application object outlives the runtime: the window and its browser component are
  // released after the runtime has shut down.
  auto application = std::make_unique<forms::TApplication>();
  forms::Application = application.get();

  int status = ToInt(TExitStatus::Done);
  browser::GlobalCEFApp = new browser::TCefApplication();
  browser::GlobalCEFApp->CaFile = settings.CaFile;
  browser::GlobalCEFApp->StartsHttpClient = delivery.Sends;
  if (browser::GlobalCEFApp->StartMainProcess(args)) {
    forms::Application->Initialize();
    forms::Application->CreateForm(Form1);
    Form1->Arguments = delivery.Values;
    Form1->Settings = settings;
    Form1->FlushOnly = delivery.FlushOnly;
    // The session's end in the middle of the run: its record now, then the process ends, as
    // Windows would end it anyway.
    Form1->EndRunNow = [&settings, &subject](const TDeliveryOutcome& outcome) {
      EndProcessNow(
          EndRun(SettleRunEnd({outcome.Status, outcome.Message}, true), settings, subject));
    };
    forms::Application->Run();
    for (const std::string& warning : Form1->Warnings) Warn(warning);
    if (delivery.NothingToSend) {
      // Its settings were not read for the run (nothing is sent, no outbox delivered), only for
      // the log its record goes to.
      status = EndRun(NothingToSendEnd(), SettingsForTheRecord(sources), subject);
    } else if (!Form1->Silent) {
      // The summary first: the final status, and so the record, depend on whether it arrived.
      shown.Write(Form1->Summary);
      status =
          EndRun(SettleRunEnd(Form1->Outcome, shown.Arrived(), Form1->Summary), settings, subject);
    }
  } else if (!browser::GlobalCEFApp->IsSubprocess()) {
    status =
        EndRun(SettleRunEnd({TExitStatus::RuntimeFailed, "the HTTPS runtime could not start: " +
                                                             browser::GlobalCEFApp->StartError()},
                            true),
               settings, subject);
  }
  delete browser::GlobalCEFApp;
  browser::GlobalCEFApp = nullptr;

  application.reset();
  forms::Application = nullptr;
  Form1 = nullptr;
  return status;
}

// What a command's handler is given: this process's standard streams, log and window.
class TEntryHost final : public TCommandHost {
 public:
  TEntryHost(const std::vector<std::string>& args, const std::string& executable_dir)
      : Args(args), ExecutableDir(executable_dir) {}

  std::optional<std::string> ConfigFile;  // --config, once the command line is read

  void Show(const std::string& text) override { Shown.Write(text); }
  void Warn(const std::string& warning) override { trelvo::Warn(warning); }
  void Fail(const std::string& line) override { PrintError(line); }
  void WriteError(const std::string& text) override { WriteStandardError(text); }

  int EndShowing(TExitStatus status) override {
    const TRunEnd end = SettleRunEnd({status, ""}, Shown.Arrived());
    if (end.Status != status) PrintError(end.Message);
    return ToInt(end.Status);
  }
  int EndRun(const TRunEnd& end, const TSettings& settings,
             const std::optional<TRunSubject>& subject) override {
    return trelvo::EndRun(end, settings, subject);
  }
  using TCommandHost::EndRun;

  TSettingsSources SettingsSources() override {
    TSettingsSources sources = ProcessSettingsSources(ExecutableDir);
    sources.ConfigOption = ConfigFile;
    return sources;
  }
  TExitStatus CheckSetup(const TSettingsSources& sources) override { return Check(sources, Shown); }
  int Deliver(const TDelivery& delivery) override {
    return RunWindow(Args, delivery, SettingsSources(), Shown);
  }
  TJobOutcome RunJob(const std::vector<std::string>& command) override {
    return trelvo::RunJob(command, CallersInheritance());
  }

 private:
  const std::vector<std::string>& Args;
  std::string ExecutableDir;
  TShownOutput Shown;
};

int RunTrelvo(const std::vector<std::string>& args, const std::string& executable_dir) {
  TEntryHost host(args, executable_dir);
  if (browser::IsSubprocessCommandLine(args)) return host.Deliver({});
  TRunOptions options;
  std::string error;
  const bool read = ParseRunOptions(args, options, error);
  host.ConfigFile = options.ConfigFile;
  if (!read) return RefuseCommandLine(options, error, host);
  return CommandRowOf(options.Command).Handler(options, host);
}

}  // namespace

int TrelvoMain(const std::vector<std::string>& args, const std::string& executable_dir) {
  return RunTrelvo(args, executable_dir);
}

}  // namespace trelvo
