// The program's own command line: a few options, then the six notification values.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace trelvo {

struct TRunOptions {
  bool Help = false;
  bool Version = false;
  bool DryRun = false;
  bool Flush = false;
  bool Check = false;       ///< check the settings and the path to the gateway; send nothing
  bool ListOutbox = false;  ///< list what the outbox holds (--outbox); send nothing
  bool Requeue = false;     ///< move the outbox's failed entries back to waiting (--requeue)
  /// ParseRunOptions failed on an option-shaped word that is no option ("--flsuh"), followed
  /// by too few values to be a notification's headline: its one line says all there is.
  bool UnknownOption = false;
  std::optional<std::string> ConfigFile;
  std::vector<std::string> Positional;  ///< the notification values, position 1 first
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
