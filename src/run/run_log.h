// A record of every run for callers that keep nothing of what a run writes on standard error
// (Task Scheduler, cron, a GUI program): one line per run appended to the file the `log`
// setting names, and, when standard error leads nowhere, the system's own log (the Windows
// Application event log, syslog on Linux).
#pragma once

#include <optional>
#include <string>

#include "run/exit_status.h"

namespace trelvo {

/// What a run was about, as its record names it: the notification's module and task and its
/// phone number (shown masked to its last digits). Absent for a flush or a usage error that came
/// before any value.
struct TRunSubject {
  std::string Module;
  std::string Task;
  std::string Phone;  ///< as given or as read; empty when none was given
  /// For trelvo --run, once its job ended: the job's exit status and how long it ran, in
  /// whole seconds.
  std::optional<int> JobStatus{};
  long long JobSeconds = 0;
};

/// One run's record.
struct TRunRecord {
  TExitStatus Status = TExitStatus::Done;
  /// Status 0 of a run that was given no phone number: "nothing-to-send", not "delivered".
  bool NothingToSend = false;
  std::optional<TRunSubject> Subject;
  std::string Reason;
};

/// The outcome's word in a record: "delivered", "nothing-to-send", "refused", ...
const char* OutcomeWord(TExitStatus status, bool nothing_to_send = false);

/// The phone number as a record shows it: its digits, all but the last four as "*"
/// ("*******4321"); "-" when there is none.
std::string MaskedPhone(const std::string& phone);

/// One line of the run log: local time, outcome word, exit status, then, for a run that was
/// given values, module="..." task="..." phone=... (and job=N duration=Ns for a wrapped job),
/// then the reason, e.g.
/// "2026-12-18T14:05:09-03:00 not-reachable 5 module="ERP" task="Noturno" phone=*******4321 not
/// sent: the gateway is not reachable ...\n". In a quoted value '"' and '\\' are escaped with a
/// backslash and each is cut to kMostSubjectBytes; line breaks and other control characters
/// become spaces everywhere.
std::string RunLogLine(const std::string& local_time, const TRunRecord& record);

/// The most bytes of a module or a task that a record keeps (cut at a character's start).
inline constexpr size_t kMostSubjectBytes = 200;

/// The local time now in ISO 8601 with the offset from UTC: "2026-12-18T14:05:09-03:00".
std::string LocalTimestamp();

/// Appends `line` to the file `path` with one write, creating the file when it is missing, so
/// that lines of runs at the same moment never interleave. A line that did not fit (a full disk)
/// is taken back out where no other run wrote after it, and a line left cut by an earlier run is
/// ended before this one, so that a cut line never has the next one glued onto it. On Linux the
/// file must be a regular file of one name, never reached through a symbolic link or waited on (a
/// FIFO); a new one is its owner's, or in a folder its group shares, the group's to append to as
/// well. False, with `error` saying why, when it cannot.
bool AppendToRunLog(const std::string& path, const std::string& line, std::string& error);

/// Whether a run could append to the log `path`, by the same rules, without writing to it or
/// making it. False with `problem` saying why.
bool InspectRunLog(const std::string& path, std::string& problem);

/// Writes one line to the system's log: the Application event log (source "Trelvo") on
/// Windows, syslog (ident "trelvo", facility user) on Linux; an error, a warning for a
/// notification kept for later and for a warning of the run, a notice (information) for the
/// record of a delivered run.
void WriteSystemLog(TExitStatus status, bool warning, const std::string& line);

}  // namespace trelvo
