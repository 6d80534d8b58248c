// A record of every run for callers that keep nothing of what a run writes on standard error
// (Task Scheduler, cron, a GUI program): one line per run appended to the file the `log`
// setting names, and, when standard error leads nowhere, the system's own log (the Windows
// Application event log, syslog on Linux).
#pragma once

#include <string>

#include "run/exit_status.h"

namespace trelvo {

/// The outcome's word in a record: "delivered", "refused", "not-reachable", ...
const char* OutcomeWord(TExitStatus status);

/// One line of the run log: local time, outcome, exit status, reason, e.g.
/// "2026-12-18T14:05:09-03:00 not-reachable 5 not sent: the gateway is not reachable ...\n".
/// Line breaks and other control characters in `reason` become spaces.
std::string RunLogLine(const std::string& local_time, TExitStatus status,
                       const std::string& reason);

/// The local time now in ISO 8601 with the offset from UTC: "2026-12-18T14:05:09-03:00".
std::string LocalTimestamp();

/// Appends `line` to the file `path` with one write, creating the file when it is missing, so
/// that lines of runs at the same moment never interleave. On Linux the file must be a regular
/// file of one name, never reached through a symbolic link or waited on (a FIFO); a new one is
/// its owner's, or in a folder its group shares, the group's to append to as well. False, with
/// `error` saying why, when it cannot.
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
