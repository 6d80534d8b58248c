// --outbox and --requeue: the outbox looked at and mended by hand, as mailq and postsuper -r
// do with a mail queue. Neither sends anything.
#pragma once

#include "run/command_host.h"
#include "run/run_options.h"

namespace trelvo {

/// --outbox: what waits and what was set aside, read without changing anything.
int ListOutboxCommand(const TRunOptions& options, TCommandHost& host);

/// --requeue: what was set aside goes back in line, attempts and age reset.
int RequeueCommand(const TRunOptions& options, TCommandHost& host);

}  // namespace trelvo
