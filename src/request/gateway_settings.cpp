/*
 * Gathers the gateway settings from a settings file and the environment, checks them, and returns
 * either filled settings or an error that names the setting at fault. Values first meet in one map
 * keyed by setting name, file values before environment values, so the checks see just the winning
 * value together with its origin. The first error ends the load, while warnings pile up beside a
 * usable result. LoadSettings wraps the whole run and cleans the messages last, so text added at
 * any earlier step is covered.
 */
#include "request/gateway_settings.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace trelvo {

namespace {

struct TSettingDef {
  const char* Key;       // key in [gateway]
  const char* Variable;  // environment variable that wins over the file
};

// This table decides which file keys are known, which variables are read, and which variable the
// "is missing" message names. A new key also needs its own step in LoadUnchecked, or it is
// accepted and then has no effect.
constexpr TSettingDef kSettings[] = {
    {"base_address", "TRELVO_BASE_ADDRESS"},
    {"account_token", "TRELVO_ACCOUNT_TOKEN"},
    {"instance_id", "TRELVO_INSTANCE_ID"},
    {"ca_file", "TRELVO_CA_FILE"},
    {"timeout", "TRELVO_TIMEOUT"},
    {"retries", "TRELVO_RETRIES"},
    {"outbox", "TRELVO_OUTBOX"},
};

// A value and where it came from, for messages that tell the user what to fix.
struct TRawValue {
  std::string Value;
  // Also compared with the settings file's path to decide how a relative ca_file is resolved.
  std::string Origin;  // "TRELVO_X" or "/path/trelvo.ini"
};

// Compares plain ranges instead of calling isalnum, so the result does not depend on the locale
// and bytes outside ASCII fail.
bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Works byte by byte, so the length stays the same and offsets found in the result also fit the
// original text. The unsigned char parameter matters: tolower is undefined for negative values
// other than EOF.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Keeps the final slash so that a file name can be appended directly: "/etc/trelvo.ini" gives
// "/etc/". A bare file name gives an empty string, which leaves the appended name relative to the
// working directory.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Accepts both POSIX and Windows forms on every platform. "C:ca.pem" does not count as absolute,
// because a slash must follow the colon.
bool IsAbsolutePath(const std::string& path) {
  return !path.empty() &&
         (path[0] == '/' || path[0] == '\\' ||
          (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')));
}

// Checks base_address and returns it without its trailing slash; sets `problem` when unusable.
std::string CheckBaseAddress(const std::string& value, std::string& problem) {
  // Used just to match the scheme in any letter case; the address returned keeps the case it was
  // written in.
  const std::string lower = Lower(value);
  std::string_view rest;
  bool plain_http = false;
  if (lower.rfind("https://", 0) == 0) {
    rest = std::string_view(value).substr(8);
  } else if (lower.rfind("http://", 0) == 0) {
    rest = std::string_view(value).substr(7);
    plain_http = true;
  } else {
    problem = "must start with https://";
    return {};
  }
  // Runs before the address is taken apart. With '@' refused there can be no user part in front of
  // the host, and without '?' or '#' the address cannot already hold a query or fragment.
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '?' || c == '#' || c == '@' || c == '\\') {
      problem =
          "must be a plain scheme, host and optional port and path, without spaces, "
          "'?', '#', '@' or characters outside ASCII";
      return {};
    }
  }
  const std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 host holds colons itself, so it is cut at the bracket instead: "[::1]:8080" gives
  // "[::1]" and ":8080". The brackets stay because IsLoopbackHost compares with them.
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) {
      problem = "has an unterminated [IPv6] host";
      return {};
    }
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (host.empty()) {
    problem = "has no host name";
    return {};
  }
  if (!port.empty()) {
    unsigned number = 0;
    const auto digits = port.substr(1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The colon test catches text straight after a bracket, as in "[::1]80". A lone ":" fails as
    // empty digits, "80x" because parsing stops early, and "70000" on the range.
    if (port[0] != ':' || digits.empty() || ec != std::errc() ||
        end != digits.data() + digits.size() || number == 0 || number > 65535) {
      problem = "has a port that is not a number from 1 to 65535";
      return {};
    }
  }
  if (plain_http && !IsLoopbackHost(host)) {
    problem =
        "must start with https:// (plain http:// is allowed only for a loopback host, "
        "because the account token travels in the address)";
    return {};
  }
  std::string trimmed = value;
  if (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.back() == '/') {
    problem = "ends with more than one slash";
    return {};
  }
  return trimmed;
}

// Checks an identifier that goes into the address as it stands: only unreserved characters may
// appear, or it would change the query. A form other than the documented one only warns.
void CheckIdentifier(const std::string& value, size_t length, bool upper_case, std::string& problem,
                     std::string& warning) {
  // An empty value would pass this test; LoadUnchecked has already refused one as missing.
  if (!std::all_of(value.begin(), value.end(), IsUnreserved)) {
    problem =
        "may hold only letters, digits and \"-._~\" (it is written into the address as "
        "it stands)";
    return;
  }
  // `length` and `upper_case` describe the usual form. Missing it sets `warning` but leaves
  // `problem` empty, so loading goes on.
  const bool documented_form =
      value.size() == length && std::all_of(value.begin(), value.end(), [&](char c) {
        return (c >= '0' && c <= '9') ||
               (upper_case ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z'));
      });
  if (!documented_form) {
    warning = "is usually " + std::to_string(length) + " " +
              (upper_case ? "upper-case" : "lower-case") + " letters or digits; check it";
  }
}

// The whole text must be the number: "30s", " 30" and an empty text fail, and so does a value too
// large for int. `out` is written on success only, so the caller's default survives a failure.
bool ParseWholeNumber(const std::string& text, int min, int max, int& out) {
  int number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || number < min || number > max) {
    return false;
  }
  out = number;
  return true;
}

}  // namespace

// Decides whether plain http is acceptable, so it looks at the text alone and resolves no name.
// The host comes without its port, and IPv6 in brackets.
bool IsLoopbackHost(std::string_view host) {
  const std::string lower = Lower(host);
  if (lower == "localhost" || lower == "[::1]") return true;
  if (lower.rfind("127.", 0) != 0) return false;
  // A dotted IPv4 address with four numbers up to 255.
  int parts = 0;
  size_t pos = 0;
  while (pos <= lower.size()) {
    const size_t dot = std::min(lower.find('.', pos), lower.size());
    // Plain decimal only: from_chars takes a sign, and a leading zero is octal to some resolvers,
    // so "127.-0.0.1" or "127.08.0.1" would be looked up as a name, perhaps of another host.
    if (dot == pos || lower[pos] < '0' || lower[pos] > '9' || (lower[pos] == '0' && dot - pos > 1))
      return false;
    int number = -1;
    const auto [end, ec] = std::from_chars(lower.data() + pos, lower.data() + dot, number);
    if (ec != std::errc() || end != lower.data() + dot || number > 255 || dot == pos) return false;
    ++parts;
    pos = dot + 1;
  }
  // Short forms such as "127.1" give two parts and are refused.
  return parts == 4;
}

// Ok is set at the very end, after each check has passed. A failed result may already hold some
// settings, so callers must look at Ok before using them.
static TSettingsResult LoadUnchecked(const TSettingsSources& sources) {
  TSettingsResult result;
  std::map<std::string, TRawValue> raw;

  // 1. The settings file: --config, then TRELVO_CONFIG, then the first of the search list.
  std::string file;
  std::string named_by;
  if (sources.ConfigOption) {
    file = *sources.ConfigOption;
    named_by = "--config";
  } else if (auto env = sources.GetEnv("TRELVO_CONFIG"); env && !env->empty()) {
    file = *env;
    named_by = "TRELVO_CONFIG";
  }
  std::string looked_in;
  if (!file.empty()) {
    looked_in = file;
  } else {
    for (const std::string& candidate : sources.SearchList) {
      // The loop goes on after a file is found so that the "is missing" message can list every
      // place on the search list.
      looked_in += (looked_in.empty() ? "" : ", ") + candidate;
      if (file.empty() && sources.FileExists(candidate)) file = candidate;
    }
  }
  looked_in = "environment variables TRELVO_*, settings file " +
              (looked_in.empty() ? std::string("(none)") : looked_in);

  if (!file.empty()) {
    std::string read_error;
    const std::optional<std::string> text = sources.ReadFile(file, read_error);
    if (!text) {
      result.Error = read_error.empty() ? "settings file " + file + " (named by " + named_by +
                                              ") does not exist; create it or name another one"
                                        : "cannot read settings file " + file + ": " + read_error;
      return result;
    }
    std::vector<std::pair<std::string, std::string>> values;
    std::string parse_error;
    if (!ParseSettingsIni(*text, values, parse_error)) {
      result.Error = "settings file " + file + " is malformed: " + parse_error;
      return result;
    }
    for (auto& [key, value] : values) {
      // The init-capture is needed because C++17 does not let a lambda capture a structured
      // binding by name.
      const bool known =
          std::any_of(std::begin(kSettings), std::end(kSettings),
                      [&name = key](const TSettingDef& def) { return name == def.Key; });
      if (!known) {
        result.Warnings.push_back("settings file " + file + ": unknown key \"" + key +
                                  "\" ignored");
        continue;
      }
      // The file's path is stored as the origin, which is what the later messages and the ca_file
      // step go by.
      raw[key] = TRawValue{value, file};
    }
    if (sources.ReadableByOthers(file)) {
      result.Warnings.push_back("settings file " + file +
                                " is readable by other users and holds the account token; "
                                "restrict it with: chmod 600 " +
                                file);
    }
    result.Settings.File = file;
  }

  // 2. Environment variables win; an empty one counts as unset.
  for (const TSettingDef& def : kSettings) {
    // Overwrites value and origin together, so an error about an overridden setting points at the
    // variable and not at the file.
    if (auto env = sources.GetEnv(def.Variable); env && !env->empty()) {
      raw[def.Key] = TRawValue{*env, def.Variable};
    }
  }

  // 3. Validate, naming the setting and where it came from.
  auto fail = [&](const std::string& key, const std::string& problem) {
    // Reads the iterator without testing it, so `fail` may be called only for a key that is in
    // `raw`. The loop below ensures that for the three required keys, and the optional ones are
    // looked up first.
    const auto it = raw.find(key);
    result.Error = "setting " + key + " (from " + it->second.Origin + ") " + problem;
    return result;
  };
  for (const char* key : {"base_address", "account_token", "instance_id"}) {
    // An empty value can come only from the file here, and it counts as missing.
    if (raw.find(key) == raw.end() || raw[key].Value.empty()) {
      std::string variable;
      for (const TSettingDef& def : kSettings) {
        if (std::string_view(def.Key) == key) variable = def.Variable;
      }
      result.Error = std::string("setting ") + key + " is missing; set " + variable + " or " + key +
                     " in section [gateway] of a settings file (looked in: " + looked_in + ")";
      return result;
    }
  }

  TSettings& settings = result.Settings;
  // The check functions set these two but never clear them. Every problem returns at once, so
  // `problem` is still empty at the next check; `warning` survives and must be cleared by hand.
  std::string problem;
  std::string warning;
  settings.Gateway.BaseAddress = CheckBaseAddress(raw["base_address"].Value, problem);
  if (!problem.empty()) return fail("base_address", problem);

  settings.Gateway.AccountToken = raw["account_token"].Value;
  CheckIdentifier(settings.Gateway.AccountToken, 7, false, problem, warning);
  if (!problem.empty()) return fail("account_token", problem);
  // The warning never shows the value itself: it is a secret.
  if (!warning.empty()) result.Warnings.push_back("setting account_token " + warning);

  // Without this the account token's warning would be reported again under instance_id.
  warning.clear();
  settings.Gateway.InstanceId = raw["instance_id"].Value;
  CheckIdentifier(settings.Gateway.InstanceId, 11, true, problem, warning);
  if (!problem.empty()) return fail("instance_id", problem);
  if (!warning.empty()) result.Warnings.push_back("setting instance_id " + warning);

  if (auto it = raw.find("ca_file"); it != raw.end() && !it->second.Value.empty()) {
    std::string path = it->second.Value;
    // A relative path from the file is taken from the file's own directory: "ca.pem" in
    // "/etc/trelvo.ini" becomes "/etc/ca.pem". One from the environment stays relative to the
    // working directory.
    if (!IsAbsolutePath(path) && it->second.Origin == file) path = DirectoryOf(file) + path;
    if (!sources.FileExists(path))
      return fail("ca_file", "names " + path + ", which does not exist");
    settings.CaFile = path;
  }
  // An absent key leaves the default in place, because ParseWholeNumber is then not called.
  if (auto it = raw.find("timeout");
      it != raw.end() && !ParseWholeNumber(it->second.Value, 1, 600, settings.TimeoutSeconds)) {
    return fail("timeout", "must be a whole number of seconds from 1 to 600");
  }
  if (auto it = raw.find("retries");
      it != raw.end() && !ParseWholeNumber(it->second.Value, 0, 10, settings.Retries)) {
    return fail("retries", "must be a whole number from 0 to 10");
  }
  if (auto it = raw.find("outbox"); it != raw.end()) settings.Outbox = it->second.Value;

  result.Ok = true;
  return result;
}

// Messages echo paths and values from the environment, which may hold line breaks: each message
// stays one line, with control characters shown as "?".
TSettingsResult LoadSettings(const TSettingsSources& sources) {
  TSettingsResult result = LoadUnchecked(sources);
  auto one_line = [](std::string& text) {
    for (char& c : text) {
      // The cast keeps bytes from 0x80 up out of the range, so UTF-8 letters in paths stay
      // readable.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
  };
  one_line(result.Error);
  for (std::string& warning : result.Warnings) one_line(warning);
  return result;
}

}  // namespace trelvo
