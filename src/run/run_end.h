// How a run ends: its final exit status, the line for standard error and the reason its record
// gives, settled once everything the run was asked to show on standard output was written.
#pragma once

#include <string>

#include "run/delivery_outcome.h"

namespace trelvo {

/// The end of a run, in the order the entry uses it: the line, then the record.
struct TRunEnd {
  TExitStatus Status = TExitStatus::Done;
  std::string Message;  ///< for standard error; empty when there is nothing to say
  std::string Reason;   ///< for the run's record (run_log.h); never empty
  /// Status 0 of a run that was given no phone number: recorded as "nothing-to-send", and
  /// warned of in the system's log when standard error reaches no one.
  bool NothingToSend = false;
};

/// The end of a run that was given no phone number (an unset variable in a batch file, a value
/// missing, an empty argument dropped): status 0, as callers rely on, and a record that says so.
TRunEnd NothingToSendEnd();

/// The end of a run whose outcome is `outcome`, after its standard output (`summary`, a flush's,
/// or other text) was written; `output_arrived` is false when not all of it arrived (a full
/// device, a closed pipe or file). A run that went well but whose output was lost ends with
/// status 1, so that its caller does not take the missing output for the answer.
TRunEnd SettleRunEnd(const TDeliveryOutcome& outcome, bool output_arrived,
                     const std::string& summary = {});

}  // namespace trelvo
