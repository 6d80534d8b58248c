/*
 * Turns the raw text of each setting into a checked value in TSettings, driven by one table whose
 * rows pair a key with the function that parses it. A caller reaches a row through SettingRows or
 * FindSettingRow and calls its Apply, which returns a TSettingCheck: empty when the value is
 * accepted, otherwise holding a problem or a warning. The parsers share small helpers for paths,
 * whole numbers and lengths of time, and they take what depends on the platform or the file system
 * from the TSettingContext. The same table feeds the help text, the documented meanings and the
 * masked display of values. It is built on first use and stays unchanged afterwards, so pointers
 * to its rows remain valid.
 */
#include "settings/setting_rows.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "request/gateway_provider.h"
#include "request/host_port.h"
#include "request/percent_encoding.h"
#include "request/phone_number.h"
#include "request/status_template.h"
#include "request/text.h"
#include "settings/settings.h"

namespace trelvo {

namespace {

// The ranges are spelled out so that the answer covers ASCII only and does not depend on the
// locale, as std::isalnum would. CheckIdentifier relies on this to keep accented letters out of
// the address.
bool IsLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// These are the characters a URL may carry without percent-encoding. ApplyProxy uses the set to
// judge a host name, and adds ':' itself for a bracketed host.
bool IsUnreserved(char c) {
  return IsLetterOrDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Keeps the closing slash so that a file name can be appended directly: "/etc/trelvo.ini" gives
// "/etc/". A bare "trelvo.ini" gives an empty string, which leaves the appended name as it is.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Accepts both the Unix and the Windows forms on every platform. "C:\ca.pem" is absolute, while
// "C:ca.pem" is not, because Windows reads it relative to the current folder of that drive. The
// size test comes first so that path[1] and path[2] exist when they are read.
bool IsAbsolutePath(const std::string& path) {
  return !path.empty() &&
         (path[0] == '/' || path[0] == '\\' ||
          (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')));
}

// A relative path means one thing wherever it was given (the file or the environment): relative
// to the settings file's folder, never to the working folder of the moment (Task Scheduler starts
// programs in System32, cron in the home folder). With no settings file it means nothing.
bool ResolvePath(const TRawSetting& raw, const TSettingContext& context, std::string& path,
                 TSettingCheck& check) {
  // An absolute path is taken unchanged and needs no settings file, so this test has to come
  // before the one on context.File.
  if (IsAbsolutePath(raw.Value)) {
    path = raw.Value;
    return true;
  }
  if (context.File.empty()) {
    check.Problem = "is a relative path (" + raw.Value +
                    ") and no settings file was read for it to be relative to; give an absolute "
                    "path";
    return false;
  }
  // Plain concatenation, with no clean-up of ".." or doubled slashes: "/etc/trelvo/trelvo.ini" and
  // "ca.pem" give "/etc/trelvo/ca.pem". An empty value would yield the folder itself, which is why
  // the callers leave empty values out before they come here.
  path = DirectoryOf(context.File) + raw.Value;
  return true;
}

// Reads the whole text as a decimal number between min and max, both included. `out` is written
// only on success, so callers may pass a settings field directly and it keeps its earlier value
// when the text is refused.
bool ParseWholeNumber(const std::string& text, int min, int max, int& out) {
  int number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // std::from_chars skips no blanks and takes no plus sign, so " 5" and "+5" fail, and so does an
  // empty text. It stops quietly at the first character that is no digit, so the comparison with
  // the end is what refuses "15s". A number too large for int comes back as an error rather than
  // wrapped.
  if (ec != std::errc() || end != text.data() + text.size() || number < min || number > max) {
    return false;
  }
  out = number;
  return true;
}

// base_address without its trailing slash; a problem when it is not a usable gateway address.
TSettingCheck ApplyBaseAddress(const TRawSetting& raw, const TSettingContext& /*context*/,
                               TSettings& settings) {
  const std::string& value = raw.Value;
  // The lowered copy serves only to recognise the scheme in any letter case. The address that is
  // stored comes from `value`, because the path may be case-sensitive.
  const std::string lower = LowerAsciiName(value);
  std::string_view rest;
  bool plain_http = false;
  if (lower.rfind("https://", 0) == 0) {
    rest = std::string_view(value).substr(8);
  } else if (lower.rfind("http://", 0) == 0) {
    rest = std::string_view(value).substr(7);
    plain_http = true;
  } else {
    return {"must start with https://", ""};
  }
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // '@' is refused because text before it would be read as user information, which makes the
    // part after it the real host. '?' and '#' would end the path early, and whatever is appended
    // to the base address would land in the query or the fragment.
    if (byte <= 0x20 || byte >= 0x7F || c == '?' || c == '#' || c == '@' || c == '\\') {
      return {
          "must be a plain scheme, host and optional port and path, without spaces, "
          "'?', '#', '@' or characters outside ASCII",
          ""};
    }
  }
  // Only the part before the first slash is split, so a colon in the path is not mistaken for a
  // port. Without a slash, find returns npos and substr takes everything that is left.
  const std::optional<THostPort> split = SplitHostPort(rest.substr(0, rest.find('/')));
  if (!split) return {"has an unterminated [IPv6] host", ""};
  if (split->Host.empty()) return {"has no host name", ""};
  // An empty remainder means that no port was given, which is allowed. Otherwise it must be a
  // colon followed by a valid port, so stray text after the host is refused too.
  if (const std::string_view port = split->AfterHost;
      !port.empty() && (port[0] != ':' || !ParsePort(port.substr(1)))) {
    return {"has a port that is not a number from 1 to 65535", ""};
  }
  // This waits until the host has been split off, since the scheme alone cannot tell whether plain
  // HTTP is acceptable.
  if (plain_http && !IsLoopbackHost(split->Written)) {
    return {
        "must start with https:// (plain http:// is allowed only for a loopback host, "
        "because the account token travels in the address)",
        ""};
  }
  std::string trimmed = value;
  if (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.back() == '/') return {"ends with more than one slash", ""};
  settings.Gateway.BaseAddress = trimmed;
  return {};
}

// An identifier that goes into the address as it stands: only letters and digits may appear.
// Anything else could change the address: "." or ".." as the token's path segment is resolved
// away, and "/", "?", "&" or "#" change the path or the query. A form other than the one the
// gateway's provider documents only warns, and neither message ever shows the value: it is a
// secret.
TSettingCheck CheckIdentifier(const std::string& value, const TIdentifierForm& form) {
  // std::all_of is true for an empty range, so an empty value passes this test. Emptiness is the
  // concern of the row's Required flag, not of this check.
  if (!std::all_of(value.begin(), value.end(), IsLetterOrDigit)) {
    return {"may hold only letters and digits (it is written into the address as it stands)", ""};
  }
  if (HasForm(value, form)) return {};
  return {"", "is usually " + DescribeForm(form) + "; check it"};
}

// The value is stored before it is checked, so the field holds it even when a problem is returned.
// A caller has to look at the returned Problem before it uses the settings. ApplyInstanceId works
// the same way.
TSettingCheck ApplyAccountToken(const TRawSetting& raw, const TSettingContext& /*context*/,
                                TSettings& settings) {
  settings.Gateway.AccountToken = raw.Value;
  return CheckIdentifier(raw.Value, GatewayProvider().AccountTokenForm());
}

TSettingCheck ApplyInstanceId(const TRawSetting& raw, const TSettingContext& /*context*/,
                              TSettings& settings) {
  settings.Gateway.InstanceId = raw.Value;
  return CheckIdentifier(raw.Value, GatewayProvider().InstanceIdForm());
}

TSettingCheck ApplyCaFile(const TRawSetting& raw, const TSettingContext& context,
                          TSettings& settings) {
  // An empty value means no extra bundle. Leaving here also keeps ResolvePath from turning it into
  // the settings file's folder.
  if (raw.Value.empty()) return {};
  std::string path;
  if (TSettingCheck check; !ResolvePath(raw, context, path, check)) return check;
  // Decided before any look at the file system, so on this branch a path that does not exist still
  // gives only the warning. A relative path without a settings file has already been refused
  // above.
  if (!context.CaFileUsed) {
    // Never a reason not to send: the system's store decides.
    settings.CaFile = path;
    return {"",
            "is not used on Windows, where only the Windows certificate store is trusted: import "
            "the authority into it (certutil -addstore Root " +
                path + ", as administrator) and remove ca_file"};
  }
  // FileExists and IsRegularFile are called without a test, so the context must supply both
  // whenever CaFileUsed is true; calling an empty std::function throws. LookupError is optional
  // and is tested before its call. Existence is asked first so that a missing file is not reported
  // as one of the wrong kind.
  if (!context.FileExists(path)) {
    // A file under a folder this user may not enter is there all the same: say what is true.
    if (const std::string why = context.LookupError ? context.LookupError(path) : "";
        !why.empty()) {
      return {"names " + path + ", which this user cannot reach (" + why +
                  "): let it read the file and enter every folder above it (chmod 644 on the "
                  "file, chmod o+x on the folders), or name a copy it can read",
              ""};
    }
    return {"names " + path + ", which does not exist", ""};
  }
  // The HTTPS client opens it for a blocking read: a FIFO would hold the run forever.
  if (!context.IsRegularFile(path)) {
    return {"names " + path +
                ", which is not a regular file (a FIFO, device or folder); name a PEM file",
            ""};
  }
  settings.CaFile = path;
  return {};
}

TSettingCheck ApplyTimeout(const TRawSetting& raw, const TSettingContext& /*context*/,
                           TSettings& settings) {
  // The field is handed over directly, which works because ParseWholeNumber leaves it alone on
  // failure. Zero is refused here, while ApplyRetries accepts it to mean a single attempt without
  // retries.
  if (!ParseWholeNumber(raw.Value, 1, 600, settings.TimeoutSeconds)) {
    return {"must be a whole number of seconds from 1 to 600", ""};
  }
  return {};
}

TSettingCheck ApplyRetries(const TRawSetting& raw, const TSettingContext& /*context*/,
                           TSettings& settings) {
  if (!ParseWholeNumber(raw.Value, 0, 10, settings.Retries)) {
    return {"must be a whole number from 0 to 10", ""};
  }
  return {};
}

TSettingCheck ApplyOutbox(const TRawSetting& raw, const TSettingContext& context,
                          TSettings& settings) {
  // The folder itself is checked when a run opens it.
  TSettingCheck check;
  // ResolvePath writes into the field only when it succeeds, and fills `check` when it fails, so
  // its return value is not needed. An empty value leaves the field as it was and returns an empty
  // check.
  if (!raw.Value.empty()) ResolvePath(raw, context, settings.Outbox, check);
  return check;
}

TSettingCheck ApplyRecipient(const TRawSetting& raw, const TSettingContext& /*context*/,
                             TSettings& settings) {
  // A blank value counts as not given and is no error. The national form from NormalizePhone is
  // stored rather than the text as typed, so later code sees one form of the number.
  if (Trim(raw.Value).empty()) return {};
  const TPhoneNumber phone = NormalizePhone(Trim(raw.Value));
  // The number's own problem names it as a phone of the command line; only its reason counts.
  if (!phone.Ok) {
    return {
        "is not a Brazilian phone number: give the area code and the number, 10 or 11 "
        "digits, as in 11987654321",
        ""};
  }
  settings.Recipient = phone.National;
  return {};
}

TSettingCheck ApplyJobOkStatus(const TRawSetting& raw, const TSettingContext& /*context*/,
                               TSettings& settings) {
  // Stored before the template is checked, so the field may hold a refused text. The check's
  // Problem is whatever StatusTemplateProblem returns, and an empty string there means that the
  // template is accepted.
  settings.JobOkStatus = raw.Value;
  return {StatusTemplateProblem(raw.Value), ""};
}

TSettingCheck ApplyJobFailedStatus(const TRawSetting& raw, const TSettingContext& /*context*/,
                                   TSettings& settings) {
  settings.JobFailedStatus = raw.Value;
  return {StatusTemplateProblem(raw.Value), ""};
}

TSettingCheck ApplyLog(const TRawSetting& raw, const TSettingContext& context,
                       TSettings& settings) {
  TSettingCheck check;
  // The same pattern as for the outbox: an empty value changes nothing, and a relative one is
  // resolved against the settings file's folder. Whether the file can be written is not examined
  // here.
  if (!raw.Value.empty()) ResolvePath(raw, context, settings.Log, check);
  return check;
}

// A length of time in seconds, from `least` up to `most`: whole days, or a whole number
// followed by d, h, m or s ("5d", "12h").
bool ParseLengthOfTime(std::string digits, long long least, long long most, long long& seconds) {
  // Days are the unit when no letter follows, so "5" and "5d" both give 432000 seconds. `digits`
  // is taken by value because the unit letter is cut off it below.
  long long unit = 86400;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'd':
        digits.pop_back();
        break;
      case 'h':
        unit = 3600;
        digits.pop_back();
        break;
      case 'm':
        unit = 60;
        digits.pop_back();
        break;
      case 's':
        unit = 1;
        digits.pop_back();
        break;
      // Any other last character stays in the text. A digit is then simply part of the number,
      // while an unknown letter, as in "5w", makes ParseWholeNumber fail.
      default:
        break;
    }
  }
  int number = 0;
  // The first test bounds the bare number and the second bounds it in seconds, as both are needed:
  // for a limit of 86400, "2d" passes as the number 2 but fails as 172800 seconds. The product
  // cannot overflow, because `unit` is a long long and the number is already limited. The casts to
  // int hold for the limits in use, the largest being 366 * 86400 = 31622400.
  if (!ParseWholeNumber(digits, static_cast<int>(least), static_cast<int>(most), number) ||
      number * unit > most || number * unit < least) {
    return false;
  }
  seconds = number * unit;
  return true;
}

TSettingCheck ApplyMaxAge(const TRawSetting& raw, const TSettingContext& /*context*/,
                          TSettings& settings) {
  // Up to a year, in any unit.
  if (!ParseLengthOfTime(raw.Value, 1, kMostMaxAgeDays * 86400LL, settings.MaxAgeSeconds)) {
    return {
        "must be a length of time up to a year: whole days, or a number followed by d, h, m "
        "or s (5d, 12h, 30m)",
        ""};
  }
  return {};
}

TSettingCheck ApplyResendAfter(const TRawSetting& raw, const TSettingContext& /*context*/,
                               TSettings& settings) {
  // Up to a day; 0 sends an unconfirmed entry again with the next run.
  if (!ParseLengthOfTime(raw.Value, 0, 86400, settings.ResendAfterSeconds)) {
    return {
        "must be a length of time up to a day: a number followed by s, m or h (30s, 1m, 2h), "
        "or 0",
        ""};
  }
  return {};
}

constexpr const char* kProxyForms =
    "must be host:port or http://host:port (socks5:// and socks5h:// too; user:password@ before "
    "the host for a proxy that asks for credentials)";

// "host:port" or "http://host:port": a proxy spoken to in plain HTTP (CONNECT);
// "socks5://host:port" (the gateway's name resolved here) or "socks5h://host:port" (by the
// proxy). Each may carry "user:password@" before the host, for a proxy that asks for them; the
// last "@" ends them, the first ":" in them ends the user name, and percent escapes are read.
TSettingCheck ApplyProxy(const TRawSetting& raw, const TSettingContext& context,
                         TSettings& settings) {
  std::string_view rest = raw.Value;
  std::string scheme = "http";
  if (const size_t separator = rest.find("://"); separator != std::string_view::npos) {
    scheme = LowerAsciiName(rest.substr(0, separator));
    rest.remove_prefix(separator + 3);
  }
  if (scheme != "http" && scheme != "socks5" && scheme != "socks5h") return {kProxyForms, ""};
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string user;
  std::string password;
  // The credentials are cut off before the host is split, because they contain a colon of their
  // own. In "ana:p@ss@proxy:3128" the last '@' is the separator, which gives the user "ana", the
  // password "p@ss" and the rest "proxy:3128".
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = rest.substr(0, at);
    const size_t colon = credentials.find(':');
    // As URLs write them: "%40" is "@"; a "%" that starts no escape stays.
    user = PercentDecode(credentials.substr(0, colon));
    if (colon != std::string_view::npos) password = PercentDecode(credentials.substr(colon + 1));
    rest.remove_prefix(at + 1);
    // Tested after decoding, so that an escaped control character such as "%0A" is caught as well
    // as a raw one. An empty password is allowed; an empty user name is not.
    if (user.empty() || std::any_of(user.begin(), user.end(), IsControlCharacter) ||
        std::any_of(password.begin(), password.end(), IsControlCharacter)) {
      return {
          "has credentials without a user name, or with a control character; give "
          "user:password@ before the host",
          ""};
    }
  }
  const std::optional<THostPort> split = SplitHostPort(rest);
  const bool plain_host = split && !split->Host.empty() &&
                          std::all_of(split->Host.begin(), split->Host.end(), [&](char c) {
                            // A colon inside the host is legitimate only in an IPv6 address, and
                            // there only between brackets. Without them it could not be told from
                            // the colon before the port.
                            return IsUnreserved(c) || (c == ':' && split->Bracketed);
                          });
  // Unlike in the base address, the port is required here. The emptiness test must come before
  // AfterHost[0] is read.
  if (!plain_host || split->AfterHost.empty() || split->AfterHost[0] != ':' ||
      !ParsePort(split->AfterHost.substr(1))) {
    return {kProxyForms, ""};
  }
  if (scheme != "http" && !context.SocksProxyUsed) {
    return {
        "is a SOCKS proxy, which the Windows HTTPS client (WinHTTP) cannot use; give an HTTP "
        "proxy (http://host:port) or remove the setting",
        ""};
  }
  settings.Proxy = (scheme == "http" ? "" : scheme + "://") + std::string(split->Written) +
                   std::string(split->AfterHost);
  settings.ProxyUser = user;
  settings.ProxyPassword = password;
  return {};
}

// The proxy as --check shows it: its password, or a user name given alone, masked.
std::string ShownProxy(const std::string& value) {
  const size_t separator = value.find("://");
  const size_t start = separator == std::string::npos ? 0 : separator + 3;
  const size_t at = value.rfind('@');
  if (at == std::string::npos || at < start) return value;
  const size_t colon = value.find(':', start);
  const size_t masked_from = colon != std::string::npos && colon < at ? colon + 1 : start;
  return value.substr(0, masked_from) + "***" + value.substr(at);
}

// The composed meanings are static and declared before the table because the rows keep only their
// c_str() pointers. As locals they would be gone after the first call, leaving those pointers
// dangling.
const std::vector<TSettingRow>& Rows() {
  // The identifiers' forms are the gateway provider's.
  static const std::string token_meaning = "the account's token, usually " +
                                           DescribeForm(GatewayProvider().AccountTokenForm()) +
                                           " (secret)";
  static const std::string instance_meaning =
      "the instance id, usually " + DescribeForm(GatewayProvider().InstanceIdForm()) + " (secret)";
  static const std::string max_age_meaning =
      "how long a notification waits in the outbox before it is set aside in `failed/` as "
      "expired: whole days, or a number followed by `d`, `h`, `m` or `s`, up to a year (" +
      std::to_string(kMostMaxAgeDays) + " days)";
  // The values are positional and must follow the member order of TSettingRow. The two flags are
  // Required and then Secret; swapping them would still compile, but could print a secret. A row
  // that ends after Shown gets the empty Placeholder.
  static const std::vector<TSettingRow> rows = {
      {"base_address", "TRELVO_BASE_ADDRESS", "", true, false, "https://host[:port] of the gateway",
       "`https://host[:port]` of the gateway (plain `http://` only for a loopback host); one "
       "trailing slash is dropped",
       ApplyBaseAddress, nullptr, "https://api.gateway.example"},
      {"account_token", "TRELVO_ACCOUNT_TOKEN", "", true, true, "the account's token (secret)",
       token_meaning.c_str(), ApplyAccountToken, nullptr, "ab12cd3"},
      {"instance_id", "TRELVO_INSTANCE_ID", "", true, true, "the instance id (secret)",
       instance_meaning.c_str(), ApplyInstanceId, nullptr, "XYZ12345ABC"},
      {"ca_file", "TRELVO_CA_FILE", "", false, false, "extra CA bundle (PEM) for a private gateway",
       "an extra CA bundle (PEM) for a gateway with a private certificate authority; relative to "
       "the settings file",
       ApplyCaFile, nullptr},
      {"timeout", "TRELVO_TIMEOUT", std::to_string(kDefaultTimeoutSeconds), false, false,
       "request deadline in seconds",
       "deadline for the whole request, retries included, in seconds", ApplyTimeout, nullptr},
      {"retries", "TRELVO_RETRIES", std::to_string(kDefaultRetries), false, false,
       "retries where the gateway cannot have acted", "retries where the gateway cannot have acted",
       ApplyRetries, nullptr},
      {"outbox", "TRELVO_OUTBOX", "", false, false, "folder that keeps undelivered notifications",
       "a folder that keeps every notification until the gateway confirmed it; relative to the "
       "settings file",
       ApplyOutbox, nullptr},
      {"max_age", "TRELVO_MAX_AGE", LengthOfTimeText(kDefaultMaxAgeSeconds), false, false,
       "how long the outbox tries a notification", max_age_meaning.c_str(), ApplyMaxAge, nullptr},
      {"resend_after", "TRELVO_RESEND_AFTER", LengthOfTimeText(kDefaultResendAfterSeconds), false,
       false, "how long an unconfirmed notification waits to be sent again",
       "how long a notification sent and never confirmed waits in the outbox before it is first "
       "sent again (its later waits are longer): a number followed by `s`, `m` or `h`, up to a "
       "day, or 0",
       ApplyResendAfter, nullptr},
      {"log", "TRELVO_LOG", "", false, false, "file that gets one line per run",
       "a file that gets one line per run (time, outcome, exit status, reason); relative to the "
       "settings file",
       ApplyLog, nullptr},
      {"proxy", "TRELVO_PROXY", "", false, false,
       "[http://|socks5://|socks5h://][user:password@]host:port of a proxy",
       "a proxy for every request: `host:port` or `http://host:port` (HTTP), `socks5://host:port` "
       "or `socks5h://host:port` (SOCKS 5, Linux only; `socks5h` lets the proxy resolve the "
       "gateway's name), each with `user:password@` before the host for a proxy that asks for "
       "credentials (the password is masked wherever the setting is shown); unset: the system's "
       "(Linux: the usual environment variables; Windows: the system's proxy settings)",
       ApplyProxy, ShownProxy},
      {"recipient", "TRELVO_RECIPIENT", "", false, false,
       "the phone of commands that take none (--notify)",
       "the default recipient: the phone number `trelvo --notify` sends to, as the template unit "
       "`trelvo-notify@.service` does; commands given a PHONE never use it",
       ApplyRecipient, nullptr},
      {"status_ok", "TRELVO_STATUS_OK", kDefaultJobOkStatus, false, false,
       "STATUS of a --run job that exited with 0",
       "the STATUS `trelvo --run` sends for a job that exited with 0: `{duration}` is how long "
       "it ran, `{code}` its exit status, `{reason}` what ended it",
       ApplyJobOkStatus, nullptr},
      {"status_failed", "TRELVO_STATUS_FAILED", kDefaultJobFailedStatus, false, false,
       "STATUS of a --run job that failed",
       "the STATUS `trelvo --run` sends for a job that failed, with the same placeholders; "
       "`{reason}` is `código N`, `sinal N, NAME` or `não iniciou: ...`",
       ApplyJobFailedStatus, nullptr},
  };
  return rows;
}

}  // namespace

std::span<const TSettingRow> SettingRows() { return Rows(); }

std::string LengthOfTimeText(long long seconds) {
  // Zero is divisible by every unit, so without this line it would be written "0d". The units are
  // then tried from the largest down: 432000 gives "5d", 5400 gives "90m" and 90 gives "90s".
  // Every other result carries its letter, because a bare number would be read back as days.
  if (seconds == 0) return "0";
  if (seconds % 86400 == 0) return std::to_string(seconds / 86400) + "d";
  if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + "m";
  return std::to_string(seconds) + "s";
}

const TSettingRow* FindSettingRow(const std::string& key) {
  for (const TSettingRow& row : Rows()) {
    // Compares the characters, not the pointers, and minds the letter case: "Timeout" finds
    // nothing. A caller must be ready for null when the key is unknown.
    if (key == row.Key) return &row;
  }
  return nullptr;
}

std::string DocumentedMeaning(const TSettingRow& row) {
  return std::string(row.Meaning) + (row.Default.empty() ? "" : " (default " + row.Default + ")");
}

std::string ShownSettingValue(const TSettingRow& row, const std::string& value) {
  // The Secret flag is looked at first, so the value of such a row never reaches a Shown function.
  // The mask has a fixed length and does not tell how long the value is, or whether it is empty.
  if (row.Secret) return "***";
  return row.Shown == nullptr ? value : row.Shown(value);
}

std::string SettingsHelpText() {
  std::string text;
  for (const TSettingRow& row : Rows()) {
    std::string line = "  " + std::string(row.Key);
    // resize pads a short line with blanks but also cuts a long one. A key has 15 columns after
    // the indent and a variable has 22, so a longer name in a new row would lose its end. The
    // longest now are 13 and 20 characters, which leaves two blanks between columns.
    line.resize(17, ' ');
    line += row.Variable;
    line.resize(39, ' ');
    line += row.Help;
    if (!row.Default.empty()) line += " (default " + row.Default + ")";
    text += line + "\n";
  }
  return text;
}

}  // namespace trelvo
