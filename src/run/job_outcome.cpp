/*
 * Derives from a job's outcome the exit status and the texts that describe it. JobStatusText sits
 * on top: JobSucceeded picks the template, and JobExitStatus, JobFailureReason and DurationText
 * supply the values that fill it. Code means different things depending on End, so End is looked
 * at before Code is used.
 */
#include "run/job_outcome.h"

#include "request/status_template.h"

namespace trelvo {

namespace {

// Exit statuses of a job that never ran, as POSIX shells return them.
constexpr int kNotFoundStatus = 127;
constexpr int kCannotRunStatus = 126;
constexpr int kSignalStatusBase = 128;

std::string StartProblemText(const TJobOutcome& outcome) {
  switch (outcome.StartProblem) {
    case TJobStartProblem::NotFound:
      return "comando não encontrado";
    case TJobStartProblem::NotPermitted:
      return "sem permissão para executar";
    case TJobStartProblem::NotExecutable:
      return "não é um programa";
    // None shares this path, so an outcome marked NotStarted without a cause still gets a text.
    case TJobStartProblem::None:
    case TJobStartProblem::Other:
      break;
  }
  return outcome.SystemText.empty() ? "erro do sistema" : outcome.SystemText;
}

}  // namespace

bool JobSucceeded(const TJobOutcome& outcome) {
  // Testing Code alone would not do: it is also 0, its default, for a job that never started.
  return outcome.End == TJobOutcome::TEnd::Exited && outcome.Code == 0;
}

int JobExitStatus(const TJobOutcome& outcome) {
  switch (outcome.End) {
    case TJobOutcome::TEnd::Exited:
      return outcome.Code;
    case TJobOutcome::TEnd::Signalled:
      return kSignalStatusBase + outcome.Code;
    case TJobOutcome::TEnd::NotStarted:
      break;
  }
  return outcome.StartProblem == TJobStartProblem::NotFound ? kNotFoundStatus : kCannotRunStatus;
}

std::string DurationText(std::chrono::milliseconds duration) {
  // The cast drops the fraction, so 999 ms counts as 0 s; a negative duration is raised to 0.
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(duration).count() < 0
          ? 0
          : std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  const long long hours = seconds / 3600;
  // Evaluated left to right: 7509 s gives 2 hours, then 7509 % 3600 = 309 and 309 / 60 = 5, shown
  // as "2 h 5 min". The remaining 9 s are left out once there are hours.
  const long long minutes = seconds % 3600 / 60;
  if (hours > 0) return std::to_string(hours) + " h " + std::to_string(minutes) + " min";
  if (minutes > 0) {
    return std::to_string(minutes) + " min " + std::to_string(seconds % 60) + " s";
  }
  return std::to_string(seconds) + " s";
}

std::string JobFailureReason(const TJobOutcome& outcome) {
  switch (outcome.End) {
    case TJobOutcome::TEnd::Exited:
      return "código " + std::to_string(outcome.Code);
    case TJobOutcome::TEnd::Signalled:
      return "sinal " + std::to_string(outcome.Code) +
             (outcome.SignalName.empty() ? "" : ", " + outcome.SignalName);
    case TJobOutcome::TEnd::NotStarted:
      break;
  }
  return "não iniciou: " + StartProblemText(outcome);
}

std::string JobStatusText(const TJobOutcome& outcome, const std::string& ok_text,
                          const std::string& failed_text) {
  // The values are worked out for a success too, where the reason is "código 0". For signal 15,
  // Code is "143" while Reason names 15.
  const TStatusValues values{.Code = std::to_string(JobExitStatus(outcome)),
                             .Reason = JobFailureReason(outcome),
                             .Duration = DurationText(outcome.Duration)};
  return FillStatusTemplate(JobSucceeded(outcome) ? ok_text : failed_text, values);
}

}  // namespace trelvo
