/*
 * Turns the environment and an optional INI file into checked settings, and tells whether a host
 * is this machine. LoadSettings chooses the file, gathers raw text by key, then runs each row's
 * parser over it. Failures travel as text in one TSettingsResult that the steps share: the first
 * error ends the load, while warnings pile up. The order matters, since the environment must
 * overwrite what the file gave and checks must see the merged values.
 */
#include "settings/settings.h"
#include "request/text.h"

#include <algorithm>
#include <charconv>

namespace trelvo {

bool IsLoopbackHost(std::string_view host) {
  const std::string lower = LowerAsciiName(host);
  if (lower == "localhost" || lower == "[::1]") return true;
  // The prefix alone proves nothing: "127.example.com" passes here and is refused in the loop, at
  // the "e".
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
    // "256" fails the range test, a number too big for int fails through ec, and "1x" leaves end
    // short of the dot.
    if (ec != std::errc() || end != lower.data() + dot || number > 255 || dot == pos) return false;
    ++parts;
    pos = dot + 1;
  }
  // Short forms such as "127.1" give two parts and are refused.
  return parts == 4;
}

TSettingsFileChoice FindSettingsFile(const TSettingsSources& sources) {
  TSettingsFileChoice choice;
  if (sources.ConfigOption) {
    choice.File = *sources.ConfigOption;
    choice.NamedBy = "--config";
  } else if (auto env = sources.GetEnv("TRELVO_CONFIG"); env && !env->empty()) {
    choice.File = *env;
    choice.NamedBy = "TRELVO_CONFIG";
  }
  std::string looked_in;
  // A named file is taken without asking whether it exists, so a mistyped name becomes an error in
  // ReadRawSettings instead of a silent fall back to the search list.
  if (!choice.File.empty()) {
    looked_in = choice.File;
  } else {
    for (const std::string& candidate : sources.SearchList) {
      looked_in += (looked_in.empty() ? "" : ", ") + candidate;
      // The first hit wins, but the loop runs on so that the message lists every candidate.
      if (choice.File.empty() && sources.FileExists(candidate)) choice.File = candidate;
    }
  }
  choice.LookedIn = "environment variables TRELVO_*, settings file " +
                    (looked_in.empty() ? std::string("(none)") : looked_in);
  return choice;
}

bool ReadRawSettings(const TSettingsSources& sources, const TSettingsFileChoice& choice,
                     std::map<std::string, TRawSetting>& raw, TSettingsResult& result) {
  const std::string& file = choice.File;
  if (!file.empty()) {
    std::string read_error;
    const std::optional<std::string> text = sources.ReadFile(file, read_error);
    if (!text) {
      // ReadFile returns nothing in two cases, and only read_error tells them apart: empty means
      // the file does not exist, set means it could not be read.
      if (!read_error.empty()) result.UnreadableFile = file;
      if (read_error.empty()) result.MissingFile = file;
      result.Error = read_error.empty() ? "settings file " + file + " (named by " + choice.NamedBy +
                                              ") does not exist; create it or name another one"
                                        : "cannot read settings file " + file + ": " + read_error;
      return false;
    }
    std::vector<std::pair<std::string, std::string>> values;
    std::string parse_error;
    if (!ParseSettingsIni(*text, values, parse_error, &result.FileReadAs)) {
      result.Error = "settings file " + file + " is malformed: " + parse_error;
      return false;
    }
    for (auto& [key, value] : values) {
      if (FindSettingRow(key) == nullptr) {
        result.Warnings.push_back(
            {"settings file " + file + ": unknown key \"" + key + "\" ignored"});
        continue;
      }
      // "key =" is stored too, with an empty value, which later counts as given, not as absent.
      raw[key] = TRawSetting{value, file};
    }
    if (sources.ReadableByOthers(file)) {
      result.Warnings.push_back(
          {"settings file " + file +
               " is readable by other users and holds the account token; "
               "restrict it with: " +
               (sources.OwnerOnlyFix ? sources.OwnerOnlyFix(file) : "chmod 600 " + file),
           true});
    }
    // Set only once the file has been read and parsed, so it stays empty after either failure.
    result.Settings.File = file;
  }
  // Environment variables win; an empty one counts as unset.
  for (const TSettingRow& row : SettingRows()) {
    // Runs after the file's values are in, so the assignment replaces both value and origin; an
    // empty variable leaves the file's value standing.
    if (auto env = sources.GetEnv(row.Variable); env && !env->empty()) {
      raw[row.Key] = TRawSetting{*env, row.Variable};
    }
  }
  return true;
}

void ValidateSettings(const std::map<std::string, TRawSetting>& raw,
                      const TSettingsSources& sources, const TSettingsFileChoice& choice,
                      TSettingsResult& result) {
  // Missing required settings first, in row order, so the message names the first one.
  for (const TSettingRow& row : SettingRows()) {
    const auto it = raw.find(row.Key);
    if (row.Required && (it == raw.end() || it->second.Value.empty())) {
      result.Error =
          std::string("setting ") + row.Key + " is missing; set " + row.Variable + " or " +
          row.Key + " in section [gateway] of a settings file (looked in: " + choice.LookedIn + ")";
      return;
    }
  }
  const TSettingContext context{choice.File,         sources.FileExists, sources.IsRegularFile,
                                sources.LookupError, sources.CaFileUsed, sources.SocksProxyUsed};
  for (const TSettingRow& row : SettingRows()) {
    const auto it = raw.find(row.Key);
    TRawSetting value;
    // An empty value from the file goes to the row's parser as it is; the default steps in only
    // when the key is absent.
    if (it != raw.end()) {
      value = it->second;
    } else if (!row.Default.empty()) {
      value = TRawSetting{row.Default, "default"};
    } else {
      // With neither a value nor a default, the field keeps its initial value and the key gets no
      // origin.
      continue;
    }
    // Apply writes straight into result.Settings, so after a failure the rows before this one have
    // already been applied.
    const TSettingCheck check = row.Apply(value, context, result.Settings);
    if (!check.Problem.empty()) {
      result.Error =
          std::string("setting ") + row.Key + " (from " + value.Origin + ") " + check.Problem;
      return;
    }
    if (!check.Warning.empty()) {
      result.Warnings.push_back({std::string("setting ") + row.Key + " " + check.Warning});
    }
    result.Origins[row.Key] = value.Origin;
  }
  result.Ok = true;
}

namespace {

// A run that stops at its settings still records why, in the log its settings name: the log
// setting alone, from the environment or else from the file as far as it could be read, passed
// through its own row.
void KeepLogOfFailedLoad(const TSettingsSources& sources, const TSettingsFileChoice& choice,
                         TSettingsResult& result) {
  // The pointer is used unchecked, so the table of rows must keep one with the key "log".
  const TSettingRow* row = FindSettingRow("log");
  std::optional<TRawSetting> raw;
  // The environment is asked again because ReadRawSettings returns before its own environment pass
  // when the file fails, leaving Given empty.
  if (auto env = sources.GetEnv(row->Variable); env && !env->empty()) {
    raw = TRawSetting{*env, row->Variable};
  } else if (const auto given = result.Given.find(row->Key); given != result.Given.end()) {
    raw = given->second;
  }
  if (!raw || raw->Value.empty()) return;
  const TSettingContext context{choice.File,         sources.FileExists, sources.IsRegularFile,
                                sources.LookupError, sources.CaFileUsed, sources.SocksProxyUsed};
  // Parsed into a scratch copy so that only Log reaches the result, and only if its parser finds
  // no problem.
  TSettings scratch;
  if (row->Apply(*raw, context, scratch).Problem.empty()) result.Settings.Log = scratch.Log;
}

}  // namespace

// Messages echo paths and values from the environment, which may hold line breaks: each message
// stays one line, with control characters shown as "?".
TSettingsResult LoadSettings(const TSettingsSources& sources) {
  TSettingsResult result;
  const TSettingsFileChoice choice = FindSettingsFile(sources);
  // Given is filled in place, so the raw values remain for the caller even when validation fails.
  if (ReadRawSettings(sources, choice, result.Given, result)) {
    ValidateSettings(result.Given, sources, choice, result);
  }
  if (!result.Ok) KeepLogOfFailedLoad(sources, choice, result);
  // Masking comes last, when no step can add another message; paths and values held in the other
  // fields stay unmasked.
  result.Error = MaskControlCharacters(std::move(result.Error));
  for (TSettingsWarning& warning : result.Warnings) {
    warning.Text = MaskControlCharacters(std::move(warning.Text));
  }
  return result;
}

}  // namespace trelvo
