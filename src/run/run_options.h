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
  bool Check = false;  ///< check the settings and the path to the gateway; send nothing
  std::optional<std::string> ConfigFile;
  std::vector<std::string> Positional;  ///< the notification values, position 1 first
};

/// Reads options, recognised only as exact known names before the first positional value; "--"
/// ends them, so a headline such as "--- Relatório ---" stays a headline. False with `error` for
/// a usage error, including no arguments at all.
bool ParseRunOptions(const std::vector<std::string>& args, TRunOptions& options,
                     std::string& error);

/// The text of --help: usage, options, settings and exit statuses.
std::string UsageText();

/// The one-line text of --version.
std::string VersionText();

}  // namespace trelvo
