// Running a job for trelvo --run: the program itself (no shell) with this process's standard
// handles and environment, waited for to its end.
#pragma once

#include <string>
#include <vector>

#include "run/job_outcome.h"

namespace trelvo {

/// What the job inherits that this process changed for itself at its start.
struct TJobInheritance {
  /// The standard handles (input, output, error) the caller had closed, which this process
  /// opened on the null device for its own use: the job gets them closed again.
  bool Closed[3] = {false, false, false};
  /// The caller ignored SIGPIPE (this process always does, for itself).
  bool PipeSignalIgnored = false;
};

/// Runs `command` (its program, found on PATH when it names no folder, then its arguments) and
/// waits for it. While it runs, SIGINT, SIGTERM, SIGHUP and SIGQUIT that reach this process are
/// passed on to it (one the caller ignored stays ignored, by both); this process never ends
/// before it. On Windows the command line is quoted so that the program receives exactly these
/// arguments, and the standard handles are inherited as they are.
TJobOutcome RunJob(const std::vector<std::string>& command, const TJobInheritance& inheritance);

}  // namespace trelvo
