/*
 * Wraps a job in a notification: the values and settings are checked first, then the job runs, and
 * its outcome becomes the STATUS value of a delivery. Before the job starts, a failure ends the
 * command with a status of its own; afterwards each path returns the job's status and ignores what
 * EndRun or Deliver gives back. Without a phone there is nothing to send, so the job runs with no
 * settings loaded, unless this is a dry run.
 */
#include "run/job_command.h"

#include "run/command_handlers.h"
#include "run/job_outcome.h"

namespace trelvo {

namespace {

// Where the job's STATUS goes among the values.
constexpr size_t kStatusIndex = 4;
// Counted from zero, with STATUS just before it; Positional must already hold both slots when a
// phone is given, because they are overwritten in place.
constexpr size_t kPhoneIndex = 5;

// What --dry-run shows in place of the job's outcome: the one that would be sent.
TJobOutcome SampleOutcome(bool failures_only) {
  TJobOutcome sample;
  // With --failures-only a success sends nothing, so the sample has to be a failure. End keeps its
  // default, Exited, which makes 1 an exit code.
  sample.Code = failures_only ? 1 : 0;
  sample.Duration = std::chrono::minutes(3) + std::chrono::seconds(12);
  return sample;
}

std::optional<TRunSubject> JobSubject(const TRunOptions& options, const TJobOutcome& outcome) {
  std::optional<TRunSubject> subject = SubjectOf(options);
  if (subject) {
    subject->JobStatus = JobExitStatus(outcome);
    subject->JobSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(outcome.Duration).count();
  }
  return subject;
}

}  // namespace

int RunJobCommand(const TRunOptions& given, TCommandHost& host) {
  TRunOptions options = given;
  TNotificationFields fields = ReadNotificationFields(options.Positional);
  if (!fields.Phone.empty()) {
    std::string problem;
    if (!CheckNotification(fields, problem)) {
      // --run's phone is its fifth value, not the sixth.
      const size_t position = problem.find("(position 6)");
      // 12 is the length of "(position 6)", parentheses included.
      if (position != std::string::npos) problem.replace(position, 12, "(position 5)");
      return host.EndRun(TExitStatus::Usage, problem, SettingsForTheRecord(host.SettingsSources()),
                         SubjectOf(options));
    }
    // The delivery carries the positional values, not `fields`, so the phone as it stands after
    // the check is written back.
    options.Positional[kPhoneIndex] = fields.Phone;
  }
  const bool dry_run = options.Has(TOption::DryRun);
  const bool failures_only = options.Has(TOption::FailuresOnly);
  TSettings settings;
  int status = 0;
  if ((!fields.Phone.empty() || dry_run) &&
      !LoadCommandSettings(host, nullptr, SubjectOf(options), settings, status)) {
    return status;
  }
  if (dry_run) {
    fields.Status =
        JobStatusText(SampleOutcome(failures_only), settings.JobOkStatus, settings.JobFailedStatus);
    ShowDryRun(fields, settings, host);
    return host.EndShowing(TExitStatus::Done);
  }
  const TJobOutcome outcome = host.RunJob(options.Job);
  const int job_status = JobExitStatus(outcome);
  if (fields.Phone.empty()) {
    host.EndRun(NothingToSendEnd(), SettingsForTheRecord(host.SettingsSources()),
                JobSubject(options, outcome));
    return job_status;
  }
  if (failures_only && JobSucceeded(outcome)) return job_status;
  // Must come before the settings are moved into the delivery, since the text is built from two of
  // them.
  options.Positional[kStatusIndex] =
      JobStatusText(outcome, settings.JobOkStatus, settings.JobFailedStatus);
  TDelivery delivery;
  delivery.Values = options.Positional;
  delivery.Settings = std::move(settings);
  delivery.Sends = true;
  delivery.Subject = JobSubject(options, outcome);
  delivery.JobStatus = job_status;
  host.Deliver(delivery);
  return job_status;
}

}  // namespace trelvo
