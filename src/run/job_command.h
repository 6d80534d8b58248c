// trelvo --run: runs a job, then sends how it ended as the notification's STATUS, and ends with
// the job's own exit status whatever becomes of the notification.
#pragma once

#include "run/command_host.h"
#include "run/run_options.h"

namespace trelvo {

/// The values and the settings are checked before the job starts: a run refused there never
/// starts it. With --dry-run nothing runs and the message shows a sample outcome; with
/// --failures-only a job that exited with 0 sends nothing.
int RunJobCommand(const TRunOptions& options, TCommandHost& host);

}  // namespace trelvo
