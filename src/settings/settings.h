// A run's settings: where the gateway is and who we are to it, plus the few delivery settings;
// read from the environment and an INI file, validated before anything is sent.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "request/gateway_settings.h"
#include "settings/setting_rows.h"

namespace trelvo {

/// Everything a run reads from its settings; each field is filled by its row in setting_rows.cpp.
struct TSettings {
  TGatewaySettings Gateway;
  std::string CaFile;  ///< extra CA bundle for a gateway with a private authority
  int TimeoutSeconds = kDefaultTimeoutSeconds;  ///< deadline for the whole request
  int Retries = kDefaultRetries;  ///< attempts after the first where the gateway cannot have acted
  std::string Outbox;             ///< outbox folder (relative: to the settings file); empty: none
  /// An entry waiting longer moves aside as expired.
  long long MaxAgeSeconds = kDefaultMaxAgeSeconds;
  /// How long an entry sent and never confirmed waits before it is first sent again (later
  /// waits: ResendWait, outbox/outbox.h).
  long long ResendAfterSeconds = kDefaultResendAfterSeconds;
  std::string Log;  ///< file that gets one line per run; empty: none
  /// A proxy for every request, "host:port" (HTTP), "socks5://host:port" or
  /// "socks5h://host:port"; empty: the system's.
  std::string Proxy;
  std::string ProxyUser;      ///< the proxy's user name, when it asks for one
  std::string ProxyPassword;  ///< and its password: a secret, never shown
  std::string File;           ///< the settings file that was read, empty when none
  /// The default recipient, national digits: the phone of commands that take none (--notify);
  /// empty: none.
  std::string Recipient;
  /// The STATUS of a job trelvo --run wrapped that exited with 0, and of one that failed.
  std::string JobOkStatus = kDefaultJobOkStatus;
  std::string JobFailedStatus = kDefaultJobFailedStatus;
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
  /// True when a file is open to users it should not be (POSIX: settings_permissions.h, which
  /// also lets one group read a file of root's).
  std::function<bool(const std::string& path)> ReadableByOthers;
  /// The command that lets only the owner read a file, for the warning about one that others
  /// can read; unset: "chmod 600 FILE".
  std::function<std::string(const std::string& path)> OwnerOnlyFix;
  /// True when a file exists.
  std::function<bool(const std::string& path)> FileExists;
  /// Why this user cannot look `path` up (the system's words, such as "Permission denied" for
  /// a file under a folder it may not enter); empty when it can, or the path does not exist.
  /// Unset: a file that cannot be found does not exist.
  std::function<std::string(const std::string& path)> LookupError;
  /// True when a file is a regular file (not a FIFO, device or folder, which would block or
  /// make no sense as a file to read).
  std::function<bool(const std::string& path)> IsRegularFile;
  /// False where the HTTPS client cannot use ca_file (Windows: WinHTTP trusts only the
  /// Windows certificate store); ca_file then only warns.
  bool CaFileUsed = true;
  /// False where the HTTPS client speaks no SOCKS (Windows: WinHTTP); a SOCKS proxy is refused.
  bool SocksProxyUsed = true;
};

/// A warning for standard error: one line, never a secret's value.
struct TSettingsWarning {
  std::string Text;
  /// It says that the settings file can be read by users other than its owner (--check shows
  /// that in its step for the file's permissions instead).
  bool ReadableByOthers = false;
};

/// The outcome of loading: settings, warnings to print, or one error that stops the run.
struct TSettingsResult {
  bool Ok = false;
  TSettings Settings;
  std::vector<TSettingsWarning> Warnings;
  std::string Error;  ///< one line: what is wrong, where it was looked for, what to do
  /// The settings file, when it exists but this user cannot read it (its permissions, its
  /// group): what --check names as the fix.
  std::string UnreadableFile;
  /// The settings file that --config or TRELVO_CONFIG named, when it does not exist.
  std::string MissingFile;
  /// Where each given setting came from, by key: "TRELVO_X", the file's path, or "default".
  std::map<std::string, std::string> Origins;
  /// The values as they were given, by key, each with its origin (the file's path or the
  /// variable's name), before any default or check: what --check shows.
  std::map<std::string, TRawSetting> Given;
  /// The ANSI code page the settings file was read in because it is not UTF-8 and has no byte
  /// order mark (older Notepad's "ANSI"); empty for a UTF-8 or UTF-16 file. --check says so.
  std::string FileReadAs;
};

/// The settings file a run reads, and how it was found.
struct TSettingsFileChoice {
  std::string File;      ///< empty when no file is named and none of the search list exists
  std::string NamedBy;   ///< "--config", "TRELVO_CONFIG", or empty when found by searching
  std::string LookedIn;  ///< for messages: where settings were looked for
};

/// Step 1: --config, else TRELVO_CONFIG, else the first file of the search list that exists.
TSettingsFileChoice FindSettingsFile(const TSettingsSources& sources);

/// Step 2: the raw values by key, from the file's [gateway] section and then the environment,
/// which wins. Sets `result.Error` (and returns false) when the file cannot be read or parsed;
/// adds warnings for unknown keys and a file that others can read.
bool ReadRawSettings(const TSettingsSources& sources, const TSettingsFileChoice& choice,
                     std::map<std::string, TRawSetting>& raw, TSettingsResult& result);

/// Step 3: every row's parser over its raw value, or its default; the first problem stops.
void ValidateSettings(const std::map<std::string, TRawSetting>& raw,
                      const TSettingsSources& sources, const TSettingsFileChoice& choice,
                      TSettingsResult& result);

/// Sources for the real process: its environment, the real file system, and the search list
/// `trelvo.ini` beside the executable, the user's config folder, then the system's.
TSettingsSources ProcessSettingsSources(const std::string& executable_dir);

/// The three steps above; messages stay one line. Never throws. When they fail, Settings.Log
/// still holds the log setting where it could be read and is sound, so that the failure is
/// recorded.
TSettingsResult LoadSettings(const TSettingsSources& sources);

/// Parses settings INI text (section [gateway]) into key/value pairs. Returns false and sets
/// `error` ("line N: ...") when the text is malformed. `read_as`: as SettingsTextToUtf8's.
bool ParseSettingsIni(std::string_view text,
                      std::vector<std::pair<std::string, std::string>>& values, std::string& error,
                      std::string* read_as = nullptr);

/// True when `host` names this machine: localhost, 127.0.0.0/8 or [::1].
bool IsLoopbackHost(std::string_view host);

}  // namespace trelvo
