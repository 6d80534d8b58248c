// The handlers of the send, --flush, --check, --help and --version, and the end of a command line
// that could not be read.
#pragma once

#include <optional>
#include <string>

#include "request/notification_fields.h"
#include "run/command_host.h"
#include "run/run_options.h"

namespace trelvo {

/// The six values: one notification sent (or, with --dry-run, shown).
int SendCommand(const TRunOptions& options, TCommandHost& host);
/// --notify: the five values sent (or shown) to the recipient setting, which must be set.
int NotifyCommand(const TRunOptions& options, TCommandHost& host);
/// --flush: what the outbox holds delivered, in the order it was queued.
int FlushCommand(const TRunOptions& options, TCommandHost& host);
/// --check: the settings and the way to the gateway; nothing is sent.
int CheckCommand(const TRunOptions& options, TCommandHost& host);
int HelpCommand(const TRunOptions& options, TCommandHost& host);
int VersionCommand(const TRunOptions& options, TCommandHost& host);

/// A command line ParseRunOptions refused with `error`: status 2, its record, and the usage
/// text unless the error was a mistyped option.
int RefuseCommandLine(const TRunOptions& options, const std::string& error, TCommandHost& host);

/// --dry-run: the message to `fields.Phone` as the recipient reads it, and the request's
/// address with the secrets masked; or that there is nothing to send.
void ShowDryRun(const TNotificationFields& fields, const TSettings& settings, TCommandHost& host);

/// What a run's record names: the values it was given, if any.
std::optional<TRunSubject> SubjectOf(const TRunOptions& options);

}  // namespace trelvo
