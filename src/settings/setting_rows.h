// Every setting of a run as one row: its INI key, its environment variable, its default, its
// line in --help, its text in the README's and the man page's tables, and the parser that checks
// a raw value and stores it into its TSettings field. CONTRIBUTING.md says what else adding a
// setting takes.
#pragma once

#include <functional>
#include <span>
#include <string>

namespace trelvo {

struct TSettings;

/// Defaults that other layers need as numbers (the HTTP options and the retry policy).
inline constexpr int kDefaultTimeoutSeconds = 15;
inline constexpr int kDefaultRetries = 3;
/// How long the outbox keeps trying a notification, as mail queues do, and how long one sent and
/// never confirmed first waits to be sent again, in seconds.
inline constexpr long long kDefaultMaxAgeSeconds = 5 * 86400;
inline constexpr long long kDefaultResendAfterSeconds = 60;
/// The longest max_age: a year.
inline constexpr int kMostMaxAgeDays = 366;
/// The STATUS of a job trelvo --run wrapped, by how it ended (request/status_template.h).
inline constexpr const char* kDefaultJobOkStatus = "OK em {duration}";
inline constexpr const char* kDefaultJobFailedStatus = "FALHOU ({reason}) em {duration}";

/// A length of time as the settings write it, in its largest whole unit: "5d", "12h", "1m", "90s";
/// "0" for none. The max_age and resend_after rows read it back as the same length.
std::string LengthOfTimeText(long long seconds);

/// A value as it was found, with where it came from: an environment variable's name, the
/// settings file's path, or "default".
struct TRawSetting {
  std::string Value;
  std::string Origin;
};

/// What a row's parser may consult besides the value.
struct TSettingContext {
  std::string File;  ///< the settings file that was read, empty when none
  std::function<bool(const std::string& path)> FileExists;
  std::function<bool(const std::string& path)> IsRegularFile;
  /// Why a path that FileExists did not find cannot be looked up (TSettingsSources::LookupError)
  std::function<std::string(const std::string& path)> LookupError;
  bool CaFileUsed = true;      ///< false where the HTTPS client cannot use ca_file (Windows)
  bool SocksProxyUsed = true;  ///< false where the HTTPS client speaks no SOCKS (WinHTTP)
};

/// A row's verdict on a value: a problem stops the run (the message names the setting and
/// where the value came from); a warning is printed and the run goes on. Neither ever holds the
/// value of a secret.
struct TSettingCheck {
  std::string Problem;
  std::string Warning;
};

struct TSettingRow {
  const char* Key;       ///< key in section [gateway]
  const char* Variable;  ///< environment variable that wins over the file
  std::string Default;   ///< applied when the setting is not given; "" means none
  bool Required;         ///< a missing or empty value stops the run
  bool Secret;           ///< never shown, only masked
  const char* Help;      ///< its line in --help
  /// Its meaning in the README's settings table and the man page's SETTINGS (written from it at
  /// build time), before the default; text between backquotes is a literal.
  const char* Meaning;
  /// Checks `raw` and stores it into its field of `settings`.
  TSettingCheck (*Apply)(const TRawSetting& raw, const TSettingContext& context,
                         TSettings& settings);
  /// The value as it may be shown (--check), with what it holds of a secret masked; null: as
  /// it is. Not used for a Secret row, which is never shown at all.
  std::string (*Shown)(const std::string& value);
  /// The value the sample settings file (examples/trelvo.ini) gives it, which names no real
  /// gateway or account: --check refuses it. Empty for a key the sample leaves at its default.
  const char* Placeholder = "";
};

/// `value` of `row` as it may be shown: "***" for a secret, else masked by the row's Shown.
std::string ShownSettingValue(const TSettingRow& row, const std::string& value);

/// All rows, in the order --help shows them.
std::span<const TSettingRow> SettingRows();

/// The row of `key`, or null.
const TSettingRow* FindSettingRow(const std::string& key);

/// A row's meaning with its default, as the README's and the man page's tables show it.
std::string DocumentedMeaning(const TSettingRow& row);

/// The settings part of --help, one line per row.
std::string SettingsHelpText();

}  // namespace trelvo
