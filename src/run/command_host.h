// What a command's handler is given by the entry: the standard streams, the ends of a run, the
// settings' sources, and the parts that live above run/ (the setup check, the sender window).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/exit_status.h"
#include "run/job_outcome.h"
#include "run/run_end.h"
#include "run/run_log.h"
#include "settings/settings.h"

namespace trelvo {

/// A notification to send, or the outbox to deliver, through the sender window.
struct TDelivery {
  std::vector<std::string> Values;  ///< the notification values, the phone normalised
  TSettings Settings;
  bool FlushOnly = false;      ///< deliver only what the outbox holds
  bool Sends = false;          ///< something may go out: the HTTPS client is needed
  bool NothingToSend = false;  ///< no phone number was given: a record that says so
  std::optional<TRunSubject> Subject;
  /// A job's notification (--run): what became of it is a warning, and a run cut short by the
  /// session's end still ends with the job's status.
  std::optional<int> JobStatus{};
};

class TCommandHost {
 public:
  virtual ~TCommandHost() = default;

  /// Text for standard output; whether all of it arrived is remembered for the run's end.
  virtual void Show(const std::string& text) = 0;
  /// "trelvo: warning: LINE" on standard error.
  virtual void Warn(const std::string& warning) = 0;
  /// "trelvo: LINE" on standard error, with no record.
  virtual void Fail(const std::string& line) = 0;
  /// Text on standard error as it is.
  virtual void WriteError(const std::string& text) = 0;

  /// Ends a run that only shows text; it keeps no record. Returns the exit status.
  virtual int EndShowing(TExitStatus status) = 0;
  /// Ends a run: its line on standard error, its record in the log the settings name.
  virtual int EndRun(const TRunEnd& end, const TSettings& settings,
                     const std::optional<TRunSubject>& subject) = 0;
  /// Ends a run that showed nothing on standard output.
  int EndRun(TExitStatus status, const std::string& message, const TSettings& settings,
             const std::optional<TRunSubject>& subject = std::nullopt) {
    return EndRun(SettleRunEnd({status, message}, true), settings, subject);
  }

  /// Where this process reads its settings, --config included.
  virtual TSettingsSources SettingsSources() = 0;
  /// Runs --check's steps, each shown on standard output, and returns their status.
  virtual TExitStatus CheckSetup(const TSettingsSources& sources) = 0;
  /// Runs the sender window with `delivery` and returns the exit status.
  virtual int Deliver(const TDelivery& delivery) = 0;
  /// Runs a job (--run) to its end, this process's standard handles and environment its own.
  virtual TJobOutcome RunJob(const std::vector<std::string>& command) = 0;
};

/// The settings of a run that ends before it reads them for use (a usage error, a run given no
/// phone number), read from `sources` only for the log its record goes to. Nothing of them is
/// warned of or used otherwise; with no settings file and no TRELVO_LOG there is no log.
TSettings SettingsForTheRecord(const TSettingsSources& sources);

/// Reads the run's settings into `settings`, each warning shown. A command that needs the
/// outbox names itself in `outbox_word` ("--flush"). False with `status` when the run ends
/// here, its record naming `subject`.
bool LoadCommandSettings(TCommandHost& host, const char* outbox_word,
                         const std::optional<TRunSubject>& subject, TSettings& settings,
                         int& status);

}  // namespace trelvo
