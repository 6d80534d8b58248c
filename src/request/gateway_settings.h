// Where the gateway is and who we are to it, plus the few delivery settings; read from the
// environment and an INI file, validated before anything is sent.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvo {

/// The three deployment settings of the messaging gateway.
struct TGatewaySettings {
  std::string BaseAddress;   ///< scheme and host (and port), no trailing slash
  std::string AccountToken;  ///< path segment that names the account; a secret
  std::string InstanceId;    ///< value of the `id` query key; a secret
};

/// Everything a run reads from its settings.
struct TSettings {
  TGatewaySettings Gateway;
  std::string CaFile;       ///< extra CA bundle for a gateway with a private authority
  int TimeoutSeconds = 15;  ///< deadline for the whole request
  int Retries = 3;          ///< attempts after the first where the gateway cannot have acted
  std::string Outbox;       ///< SQLite file that keeps undelivered notifications; empty: none
  std::string File;         ///< the settings file that was read, empty when none
};

/// Where settings come from. Every member has a working default for the real process; tests
/// replace them.
struct TSettingsSources {
  /// Value of an environment variable, or nothing when it is unset.
  std::function<std::optional<std::string>(const char* name)> GetEnv;
  /// The file named by --config; wins over TRELVO_CONFIG and the search list.
  std::optional<std::string> ConfigOption;
  /// Files tried in order when no file was named; the first that exists is read.
  std::vector<std::string> SearchList;
  /// Contents of a file, or nothing when it does not exist. Sets `error` when it exists but
  /// cannot be read.
  std::function<std::optional<std::string>(const std::string& path, std::string& error)> ReadFile;
  /// True when a file can be read by users other than its owner.
  std::function<bool(const std::string& path)> ReadableByOthers;
  /// True when a file exists.
  std::function<bool(const std::string& path)> FileExists;
};

/// The outcome of loading: settings, warnings to print, or one error that stops the run.
struct TSettingsResult {
  bool Ok = false;
  TSettings Settings;
  std::vector<std::string> Warnings;
  std::string Error;  ///< one line: what is wrong, where it was looked for, what to do
};

/// Sources for the real process: its environment, the real file system, and the search list
/// `trelvo.ini` beside the executable, the user's config folder, then the system's.
TSettingsSources ProcessSettingsSources(const std::string& executable_dir);

/// Reads the INI text, then lets environment variables win, then validates. Never throws.
TSettingsResult LoadSettings(const TSettingsSources& sources);

/// Parses settings INI text (section [gateway]) into key/value pairs. Returns false and sets
/// `error` ("line N: ...") when the text is malformed.
bool ParseSettingsIni(std::string_view text,
                      std::vector<std::pair<std::string, std::string>>& values, std::string& error);

/// True when `host` names this machine: localhost, 127.0.0.0/8 or [::1].
bool IsLoopbackHost(std::string_view host);

}  // namespace trelvo
