// How a job that `trelvo --run` wrapped ended, and what follows from it: the exit status trelvo
// returns (as a shell would), and the STATUS text its notification carries.
#pragma once

#include <chrono>
#include <string>

namespace trelvo {

/// Why a job could not be started.
enum class TJobStartProblem {
  None,
  NotFound,       ///< no such program on PATH or at the path given
  NotPermitted,   ///< the file may not be run (permissions, a folder)
  NotExecutable,  ///< the system does not know the file as a program
  Other,          ///< anything else (no memory, too many processes): see SystemText
};

/// What a job's run came to.
struct TJobOutcome {
  enum class TEnd { Exited, Signalled, NotStarted };
  TEnd End = TEnd::Exited;
  int Code = 0;            ///< the exit code (Exited) or the signal's number (Signalled)
  std::string SignalName;  ///< "SIGTERM" (Signalled)
  TJobStartProblem StartProblem = TJobStartProblem::None;
  std::string SystemText;  ///< the system's words for a start that failed
  std::chrono::milliseconds Duration{0};
};

/// True when the job exited with 0.
bool JobSucceeded(const TJobOutcome& outcome);

/// The exit status trelvo returns for the job, as shells give it: its own exit code, 128+N after
/// signal N, 127 when it was not found, 126 when it could not be run.
int JobExitStatus(const TJobOutcome& outcome);

/// How long the job ran, in the message's language: "12 s", "3 min 12 s", "2 h 5 min".
std::string DurationText(std::chrono::milliseconds duration);

/// What ended a failed job, in the message's language: "código 3", "sinal 15, SIGTERM",
/// "não iniciou: comando não encontrado".
std::string JobFailureReason(const TJobOutcome& outcome);

/// The STATUS of the job's notification: `ok_text` or `failed_text` (templates, see
/// request/status_template.h) filled with the job's status, reason and duration.
std::string JobStatusText(const TJobOutcome& outcome, const std::string& ok_text,
                          const std::string& failed_text);

}  // namespace trelvo
