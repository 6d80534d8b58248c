// The program's entry, shared by the POSIX main and the Windows one.
#pragma once

#include <string>
#include <vector>

#include "run/job_process.h"

namespace trelvo {

/// Runs one notification: `args` are the arguments after the program's path (UTF-8) and
/// `executable_dir` the program's folder, where a trelvo.ini may sit. Returns the exit status.
int TrelvoMain(const std::vector<std::string>& args, const std::string& executable_dir);

/// Writes UTF-8 text to standard output, whole; false when it could not (a full device, a
/// closed pipe or handle). On Windows, text with nowhere to go (no standard handle and no
/// console, as Task Scheduler starts a program) is not lost.
bool WriteStandardOutput(const std::string& text);
/// Writes UTF-8 text to standard error, as much of it as can be.
void WriteStandardError(const std::string& text);

/// What a line on standard error begins with to carry its priority: where standard error is
/// the journal's own stream (systemd names it in JOURNAL_STREAM), "<3>" for an error and "<4>"
/// for a warning, as the journal reads them; elsewhere nothing.
std::string StandardErrorPriority(bool warning);

/// False when what is written to standard error goes nowhere: no such handle (no console, no
/// redirection, as Task Scheduler starts a program), a closed one, or the null device.
bool StandardErrorIsConnected();

/// What a job trelvo --run starts inherits from this process's caller, as it was before this
/// process changed it for itself.
TJobInheritance CallersInheritance();

/// Ends the process at once with `status`, tearing nothing down: for the end of the session,
/// after the run's record is written.
[[noreturn]] void EndProcessNow(int status);

}  // namespace trelvo
