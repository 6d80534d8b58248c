/*
 * Holds the command line as constant data and answers two questions about it: which rows there
 * are, and which row belongs to an option. A row joins an option's spelling and help text to the
 * bits of the options it excludes or requires and to the function that runs it. Callers get views
 * into the one table, never copies, so what is parsed, listed in the help and run comes from the
 * same rows.
 */
#include "run/commands.h"

#include <array>

#include "run/command_handlers.h"
#include "run/job_command.h"
#include "run/outbox_commands.h"

namespace trelvo {

namespace {

// Shared by the --outbox and --requeue rows, each of which adds the other's bit. A row must not
// hold its own bit, which is why those two are not in here.
constexpr unsigned kNotAlone =
    OptionBit(TOption::Flush) | OptionBit(TOption::DryRun) | OptionBit(TOption::Check);

// The array's size is deduced, so a new row needs no count, but it must name TCommandRow and set
// its fields in the order the struct declares them. A row that leaves out Handler, as --config,
// --dry-run and --failures-only do, keeps a null pointer and must not be run as a command. An
// exclusion may stand on one side only: --run names --flush, while the --flush row excludes
// nothing.
const std::array kRows{
    TCommandRow{
        .Option = TOption::Send, .Values = TCommandValues::Notification, .Handler = SendCommand},
    TCommandRow{.Option = TOption::Config,
                .Word = "--config",
                .Argument = "FILE",
                .ArgumentMissing = "a file name",
                .Help = "read settings from FILE"},
    TCommandRow{.Option = TOption::DryRun,
                .Word = "--dry-run",
                .Help = "show the message and the address (secrets masked); send nothing"},
    TCommandRow{.Option = TOption::Run,
                .Word = "--run",
                .Help = "run COMMAND, then send how it ended as STATUS; exit with its status",
                .Values = TCommandValues::NotificationAndJob,
                .Excludes = OptionBit(TOption::Flush) | OptionBit(TOption::Check) |
                            OptionBit(TOption::ListOutbox) | OptionBit(TOption::Requeue),
                .Refusal = "goes with --config, --dry-run and --failures-only only",
                .Handler = RunJobCommand},
    TCommandRow{.Option = TOption::FailuresOnly,
                .Word = "--failures-only",
                .Help = "with --run: send nothing when COMMAND exits with 0",
                .Requires = OptionBit(TOption::Run),
                .Refusal = "goes with --run only"},
    TCommandRow{.Option = TOption::Notify,
                .Word = "--notify",
                .Help = "send the five values before PHONE to the recipient setting",
                .Values = TCommandValues::NotificationWithoutPhone,
                .Excludes = OptionBit(TOption::Flush) | OptionBit(TOption::Check) |
                            OptionBit(TOption::ListOutbox) | OptionBit(TOption::Requeue) |
                            OptionBit(TOption::Run),
                .Refusal = "goes with --config and --dry-run only",
                .Handler = NotifyCommand},
    TCommandRow{.Option = TOption::Flush,
                .Word = "--flush",
                .Help = "deliver what the outbox holds, in the order it was queued",
                .Refusal = "takes no notification values",
                .Handler = FlushCommand},
    TCommandRow{.Option = TOption::ListOutbox,
                .Word = "--outbox",
                .Help = "list what waits in the outbox and what was set aside, with why",
                .Excludes = kNotAlone | OptionBit(TOption::Requeue),
                .Handler = ListOutboxCommand},
    TCommandRow{.Option = TOption::Requeue,
                .Word = "--requeue",
                .Help = "move what was set aside back to waiting, attempts and age reset",
                .Excludes = kNotAlone | OptionBit(TOption::ListOutbox),
                .Handler = RequeueCommand},
    TCommandRow{.Option = TOption::Check,
                .Word = "--check",
                .Help = "check the settings and the way to the gateway; send nothing",
                .Excludes = OptionBit(TOption::Flush) | OptionBit(TOption::DryRun),
                .Handler = CheckCommand},
    TCommandRow{.Option = TOption::Help,
                .Word = "--help",
                .Alias = "-h",
                .Help = "show this text",
                .WinsOverOthers = true,
                .Handler = HelpCommand},
    TCommandRow{.Option = TOption::Version,
                .Word = "--version",
                .Help = "show the version",
                .WinsOverOthers = true,
                .Handler = VersionCommand},
};

}  // namespace

// The span points into the static table, so it stays valid after the call.
std::span<const TCommandRow> CommandRows() { return kRows; }

// The returned reference is to the table's own row. The search takes the first match, so a second
// row for the same option would not be found here.
const TCommandRow& CommandRowOf(TOption option) {
  for (const TCommandRow& row : kRows) {
    if (row.Option == option) return row;
  }
  // An option without a row gets the send's row, which keeps the reference valid; a new TOption
  // therefore needs its row, or looking it up yields SendCommand.
  return kRows.front();
}

}  // namespace trelvo
