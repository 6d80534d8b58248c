// The program's own command line: a few options, then the six notification values.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace trelvo {

/// What the command line can ask for: the send, which the six values alone ask for, and every
/// word known before the values (each a row of commands.cpp's table).
enum class TOption : unsigned {
  Send,
  Config,
  DryRun,
  Flush,
  ListOutbox,  ///< list what the outbox holds (--outbox); send nothing
  Requeue,     ///< move the outbox's failed entries back to waiting (--requeue)
  Check,       ///< check the settings and the path to the gateway; send nothing
  Help,
  Version,
  Run,           ///< run a job, then send its outcome (--run)
  FailuresOnly,  ///< with --run: send nothing when the job exited with 0
  Notify,        ///< five values, to the recipient setting (--notify)
};

struct TRunOptions {
  TOption Command = TOption::Send;  ///< what the run does: a row with a handler
  unsigned Given = 0;               ///< one bit per TOption given
  /// ParseRunOptions failed on an option-shaped word that is no option ("--flsuh"), followed
  /// by too few values to be a notification's headline: its one line says all there is.
  bool UnknownOption = false;
  bool NoArguments = false;  ///< the command line was empty: the usage is shown with its line
  std::optional<std::string> ConfigFile;
  /// The notification values, position 1 first. For --run, its five values with an empty STATUS
  /// at position 5, for the job's outcome.
  std::vector<std::string> Positional;
  std::vector<std::string> Job;  ///< --run: the program to run and its arguments

  bool Has(TOption option) const { return (Given & (1U << static_cast<unsigned>(option))) != 0; }
};

/// Reads options, recognised only as exact known names before the first positional value; "--"
/// ends them, so a headline such as "--- Relatório ---" stays a headline. An option-shaped word
/// ("-x", "--word", "--word=value") that is no option, where the first value would be, is an
/// unknown option unless at least five values follow it, as a notification's call has them.
/// False with `error` for a usage error, including no arguments at all.
bool ParseRunOptions(const std::vector<std::string>& args, TRunOptions& options,
                     std::string& error);

/// The text of --help: usage, options, settings and exit statuses.
std::string UsageText();

/// The text of --version: the program's version, then `libraries` (the HTTPS and TLS
/// libraries a send uses) on a line of its own.
std::string VersionText(const std::string& libraries);

}  // namespace trelvo
