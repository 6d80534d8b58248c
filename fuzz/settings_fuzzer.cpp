// ParseSettingsIni and LoadSettings with the input as the text of the settings file, once on its
// own and once with the gateway's three settings also in the environment.
// Properties:
// - the parser's error is one line "line N: ..." (or the NUL message), and a key it names stands
//   on line N; every pair it returns comes whole from one "key = value" line of that key (of the
//   text in UTF-8, for UTF-16 and for a file in the ANSI code page);
// - a loaded result is either an error of one line or settings that can be sent to: a base
//   address with scheme https:// (or http:// to a loopback host), a host, no trailing slash and
//   nothing that would end the path; a token and instance id of unreserved characters only; the
//   values the file or the environment gave; the address composed from them keeps its shape;
// - the secrets never show: changing the letters and digits of the file's token or instance id
//   changes nothing in the error or the warnings, and the environment's never appear in them;
//   a proxy's password shows neither there nor in the proxy setting as --check shows it.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "request/request_url.h"
#include "request/text.h"
#include "settings/settings.h"
#include "settings/settings_text.h"
#include "utf8_reference.h"

namespace {

using namespace trelvo;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr char kFile[] = "/etc/trelvo/trelvo.ini";
constexpr char kCaFile[] = "/etc/trelvo/ca.pem";

const std::map<std::string, std::string> kGatewayEnv = {
    {"TRELVO_BASE_ADDRESS", "https://env.example.test"},
    {"TRELVO_ACCOUNT_TOKEN", "qk7zp9w"},
    {"TRELVO_INSTANCE_ID", "QK7ZP9W1X2Y"},
};

TSettingsSources Sources(const std::string& ini, const std::map<std::string, std::string>& env) {
  TSettingsSources sources;
  sources.GetEnv = [&env](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  sources.SearchList = {"/opt/trelvo/trelvo.ini", kFile};
  sources.ReadFile = [&ini](const std::string& path, std::string&) -> std::optional<std::string> {
    if (path == kFile) return ini;
    return std::nullopt;
  };
  sources.ReadableByOthers = [](const std::string&) { return false; };
  sources.FileExists = [](const std::string& path) { return path == kFile || path == kCaFile; };
  sources.IsRegularFile = sources.FileExists;
  return sources;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The lines of the settings file's dialect: a line ends after "\n" or after 199 bytes, whichever
// comes first (a longer one goes on as the next line), and a byte order mark opens the first.
// Sets `whole` to false when a line was cut or is indented, which is where a pair may come from
// somewhere else than a line of its own.
std::vector<std::string_view> Lines(std::string_view text, bool& whole) {
  std::vector<std::string_view> lines;
  whole = true;
  while (!text.empty()) {
    // A line too long for the readers is an error of its own: lines end only at "\n".
    size_t length = text.size();
    const size_t newline = text.find('\n');
    if (newline < length) length = newline + 1;
    std::string_view line = text.substr(0, length);
    text.remove_prefix(length);
    if (line.back() == '\n') {
      line.remove_suffix(1);
    } else if (!text.empty()) {
      whole = false;
    }
    lines.push_back(line);
  }
  // The text's byte order mark is dropped, and the readers skip one more at the start of line 1.
  for (int mark = 0; mark < 2; ++mark) {
    if (!lines.empty() && lines[0].substr(0, 3) == "\xEF\xBB\xBF") lines[0].remove_prefix(3);
  }
  for (std::string_view line : lines) {
    if (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())) &&
        line.find_first_not_of(" \t\n\v\f\r") != std::string_view::npos) {
      whole = false;
    }
  }
  return lines;
}

std::string_view SkipSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  return text;
}

// True when `line` reads "key = value" (or "key: value") with exactly this key and value, the
// value followed by nothing but spaces or a comment that starts with a space and ";".
bool LineHolds(std::string_view line, const std::string& key, const std::string& value) {
  std::string_view rest = SkipSpace(line);
  // Keys match in any letter case and are given in lower case.
  if (trelvo::LowerAsciiName(rest.substr(0, key.size())) != key) return false;
  rest = SkipSpace(rest.substr(key.size()));
  if (rest.empty() || (rest.front() != '=' && rest.front() != ':')) return false;
  rest.remove_prefix(1);
  const std::string_view after_separator = rest;
  rest = SkipSpace(rest);
  if (rest.substr(0, value.size()) != value) return false;
  const size_t tail = after_separator.size() - rest.size() + value.size();
  const std::string_view remainder = SkipSpace(after_separator.substr(tail));
  if (remainder.empty()) return true;
  const size_t comment = after_separator.size() - remainder.size();
  return remainder.front() == ';' && comment > 0 && IsSpace(after_separator[comment - 1]);
}

void CheckParse(const std::string& ini, bool ok, const Pairs& pairs, const std::string& error) {
  // UTF-16 with a byte order mark reads as the same text in UTF-8 would.
  if (ini.rfind("\xFF\xFE", 0) == 0 || ini.rfind("\xFE\xFF", 0) == 0) {
    std::string text;
    std::string decode_error;
    if (!trelvo::SettingsTextToUtf8(ini, text, decode_error)) {
      FUZZ_CHECK(!ok && error == decode_error, error);
      return;
    }
    if (text.find('\0') == std::string::npos) CheckParse(text, ok, pairs, error);
    return;
  }
  // Neither marked nor UTF-8: read in the ANSI code page (Windows-1252 off Windows), as the
  // same text in UTF-8 would be.
  if (ini.rfind("\xEF\xBB\xBF", 0) != 0 && !trelvo::fuzz::ReferenceValidUtf8(ini)) {
    const std::string text = trelvo::Windows1252ToUtf8(ini);
    if (text.find('\0') != std::string::npos) {
      FUZZ_CHECK(!ok && error == "it holds a NUL byte", error);
      return;
    }
    CheckParse(text, ok, pairs, error);
    return;
  }
  bool whole = true;
  const std::vector<std::string_view> lines = Lines(ini, whole);
  if (ini.find('\0') != std::string::npos) {
    FUZZ_CHECK(!ok && error == "it holds a NUL byte", error);
    return;
  }
  if (ok) {
    for (const auto& [key, value] : pairs) {
      FUZZ_CHECK(key.find_first_of(" \t\n") == std::string::npos, key);
      FUZZ_CHECK(value.find('\n') == std::string::npos, value);
      FUZZ_CHECK(trelvo::LowerAsciiName(ini).find(key) != std::string::npos &&
                     ini.find(value) != std::string::npos,
                 key + " = " + value);
      // Without cut or indented lines, each pair is one "key = value" line.
      bool found = !whole;
      for (std::string_view line : lines) found = found || LineHolds(line, key, value);
      FUZZ_CHECK(found, "no line \"" + key + " = " + value + "\" in " + ini);
    }
    return;
  }
  FUZZ_CHECK(error.find('\n') == std::string::npos, error);
  FUZZ_CHECK(error.rfind("line ", 0) == 0, error);
  size_t digits = 5;
  size_t number = 0;
  while (digits < error.size() && std::isdigit(static_cast<unsigned char>(error[digits])) &&
         number <= lines.size()) {
    number = number * 10 + static_cast<size_t>(error[digits++] - '0');
  }
  FUZZ_CHECK(number >= 1 && number <= lines.size() && error.compare(digits, 2, ": ") == 0,
             error + " in " + std::to_string(lines.size()) + " lines");
  // "line N: key "K" ...": K stands at the start of line N.
  const std::string key_prefix = ": key \"";
  if (error.compare(digits, key_prefix.size(), key_prefix) == 0) {
    const size_t key_start = digits + key_prefix.size();
    const std::string key = error.substr(key_start, error.find('"', key_start) - key_start);
    FUZZ_CHECK(SkipSpace(lines[number - 1]).substr(0, key.size()) == key,
               error + " but line reads: " + std::string(lines[number - 1]));
  }
}

// The host of an address after its scheme, without port or path.
std::string_view HostOf(std::string_view rest) {
  rest = rest.substr(0, rest.find('/'));
  if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

// localhost, [::1], or 127.x.y.z in plain decimal (no sign, no leading zero).
bool IsLoopback(std::string_view host) {
  std::string lower;
  for (char c : host) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "localhost" || lower == "[::1]") return true;
  int parts = 0;
  int first = -1;
  for (std::string_view rest = lower;; ++parts) {
    const size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) return false;
    int number = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + (c - '0');
    }
    if (number > 255) return false;
    if (first < 0) first = number;
    if (dot == std::string_view::npos) return parts == 3 && first == 127;
    rest.remove_prefix(dot + 1);
  }
}

void CheckSettings(const TSettings& settings) {
  const TGatewaySettings& gateway = settings.Gateway;
  const std::string& base = gateway.BaseAddress;
  std::string lower;
  for (char c : base) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool https = lower.rfind("https://", 0) == 0;
  FUZZ_CHECK(https || lower.rfind("http://", 0) == 0, base);
  const std::string_view host = HostOf(std::string_view(base).substr(https ? 8 : 7));
  FUZZ_CHECK(!host.empty(), base);
  FUZZ_CHECK(https || IsLoopback(host), base);
  FUZZ_CHECK(base.back() != '/', base);
  for (char c : base) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte > 0x20 && byte < 0x7F && c != '?' && c != '#' && c != '@' && c != '\\', base);
  }
  for (const std::string* id : {&gateway.AccountToken, &gateway.InstanceId}) {
    FUZZ_CHECK(!id->empty(), *id);
    for (char c : *id) FUZZ_CHECK(IsUnreserved(c), *id);
  }
  FUZZ_CHECK(settings.TimeoutSeconds >= 1 && settings.TimeoutSeconds <= 600, "timeout");
  FUZZ_CHECK(settings.Retries >= 0 && settings.Retries <= 10, "retries");

  // What the settings let through keeps the address's shape: path, then the four query keys.
  const TNotificationFields fields{"a&b", "c#d", "e?f", "g=h", "i/j", "11 9"};
  const std::string url = ComposeRequestUrl(fields, gateway, TClockText{"01/02/2026", "03:04:05"});
  const std::string path = base + "/send/" + gateway.AccountToken + "/?";
  FUZZ_CHECK(url.compare(0, path.size(), path) == 0 && url.find('?') == path.size() - 1, url);
  FUZZ_CHECK(url.find('#') == std::string::npos, url);
  const std::string query = url.substr(path.size());
  const std::string expected_start = "cmd=chat&id=" + gateway.InstanceId + "&to=55";
  FUZZ_CHECK(query.compare(0, expected_start.size(), expected_start) == 0, url);
  size_t ampersands = 0;
  for (char c : query) ampersands += c == '&' ? 1 : 0;
  FUZZ_CHECK(ampersands == 3, url);
  // The message read back from the address is the message, whatever the base address holds.
  FUZZ_CHECK(DecodedMessage(url) ==
                 "*a&b*\n*c#d*\nMódulo: _e?f_\nTarefa: _g=h_\nData: _01/02/2026_\nHora: "
                 "_03:04:05_\nStatus: _i/j_",
             DecodedMessage(url));
}

void CheckOneLine(const TSettingsResult& result) {
  FUZZ_CHECK(result.Ok == result.Error.empty(), result.Error);
  FUZZ_CHECK(result.Error.find('\n') == std::string::npos, result.Error);
  for (const TSettingsWarning& warning : result.Warnings) {
    FUZZ_CHECK(warning.Text.find('\n') == std::string::npos, warning.Text);
  }
}

std::string Shown(const TSettingsResult& result) {
  std::string shown = result.Error;
  for (const TSettingsWarning& warning : result.Warnings) shown += "\n" + warning.Text;
  return shown;
}

// `value` with each letter and digit moved on by one in its own class, so that it passes or
// fails every check of the identifiers exactly as `value` does.
std::string Shifted(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c == 'z' ? 'a' : c + 1);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c == 'Z' ? 'A' : c + 1);
    if (c >= '0' && c <= '9') c = static_cast<char>(c == '9' ? '0' : c + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string ini(reinterpret_cast<const char*>(data), size);

  Pairs pairs;
  std::string parse_error;
  const bool parsed = ParseSettingsIni(ini, pairs, parse_error);
  CheckParse(ini, parsed, pairs, parse_error);

  // The file alone.
  const std::map<std::string, std::string> no_env;
  const TSettingsResult alone = LoadSettings(Sources(ini, no_env));
  CheckOneLine(alone);
  const std::string malformed = std::string("settings file ") + kFile + " is malformed: ";
  // Messages show control characters as "?" so that each stays one line.
  std::string expected = malformed + parse_error;
  for (char& c : expected) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  FUZZ_CHECK(parsed || alone.Error == expected, alone.Error);
  if (alone.Ok) {
    CheckSettings(alone.Settings);
    std::map<std::string, std::string> last;
    for (const auto& [key, value] : pairs) last[key] = value;
    std::string base = last["base_address"];
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    FUZZ_CHECK(alone.Settings.Gateway.BaseAddress == base, base);
    FUZZ_CHECK(alone.Settings.Gateway.AccountToken == last["account_token"], ini);
    FUZZ_CHECK(alone.Settings.Gateway.InstanceId == last["instance_id"], ini);
    // The outbox is relative to the settings file's folder unless it is an absolute path.
    const std::string& outbox = last["outbox"];
    const std::string folder = std::string(kFile).substr(0, std::string(kFile).rfind('/') + 1);
    FUZZ_CHECK(alone.Settings.Outbox ==
                   (outbox.empty() || outbox.front() == '/' || outbox.front() == '\\' ||
                            (outbox.size() > 2 && outbox[1] == ':' &&
                             (outbox[2] == '\\' || outbox[2] == '/'))
                        ? outbox
                        : folder + outbox),
               ini);
    FUZZ_CHECK(alone.Settings.File == kFile, alone.Settings.File);
  }

  // Every value the file gives for a secret, where it stands once in the text (so that a
  // substitution changes it alone), is replaced by a value of the same form.
  for (const auto& [key, value] : pairs) {
    if (key != "account_token" && key != "instance_id") continue;
    const size_t at = ini.find(value);
    if (value.size() < 4 || at == std::string::npos || ini.find(value, at + 1) != std::string::npos)
      continue;
    const std::string other = Shifted(value);
    if (other == value) continue;
    const std::string changed = ini.substr(0, at) + other + ini.substr(at + value.size());
    const TSettingsResult changed_result = LoadSettings(Sources(changed, no_env));
    FUZZ_CHECK(alone.Ok == changed_result.Ok && Shown(alone) == Shown(changed_result),
               key + " " + value + " shows: " + Shown(alone) + " / " + Shown(changed_result));
    FUZZ_CHECK(Shown(alone).find(value) == std::string::npos ||
                   Shown(changed_result).find(value) != std::string::npos,
               key + " " + value + " shows: " + Shown(alone));
  }

  // The proxy's password, where it stands nowhere else in the text.
  if (alone.Ok && alone.Settings.ProxyPassword.size() >= 4) {
    const std::string& password = alone.Settings.ProxyPassword;
    std::string proxy;
    for (const auto& [key, value] : pairs) {
      if (trelvo::LowerAsciiName(key) == "proxy") proxy = value;
    }
    const size_t at = ini.find(password);
    if (at != std::string::npos && ini.find(password, at + 1) == std::string::npos) {
      FUZZ_CHECK(Shown(alone).find(password) == std::string::npos, Shown(alone));
      const std::string shown = ShownSettingValue(*FindSettingRow("proxy"), proxy);
      FUZZ_CHECK(shown.find(password) == std::string::npos, proxy + " shows as " + shown);
    }
  }

  // The gateway settings from the environment, the rest from the file.
  const TSettingsResult with_env = LoadSettings(Sources(ini, kGatewayEnv));
  CheckOneLine(with_env);
  FUZZ_CHECK(parsed || with_env.Error == alone.Error, with_env.Error);
  for (const char* secret : {"TRELVO_ACCOUNT_TOKEN", "TRELVO_INSTANCE_ID"}) {
    const std::string& value = kGatewayEnv.at(secret);
    // A name the file itself holds may be shown in lower case (an unknown key): only what the
    // file does not hold, in any case, must never be shown.
    FUZZ_CHECK(
        trelvo::LowerAsciiName(ini).find(trelvo::LowerAsciiName(value)) != std::string::npos ||
            Shown(with_env).find(value) == std::string::npos,
        Shown(with_env));
  }
  if (with_env.Ok) {
    CheckSettings(with_env.Settings);
    FUZZ_CHECK(with_env.Settings.Gateway.BaseAddress == kGatewayEnv.at("TRELVO_BASE_ADDRESS"),
               with_env.Settings.Gateway.BaseAddress);
    FUZZ_CHECK(with_env.Settings.Gateway.AccountToken == kGatewayEnv.at("TRELVO_ACCOUNT_TOKEN"),
               with_env.Settings.Gateway.AccountToken);
    FUZZ_CHECK(with_env.Settings.Gateway.InstanceId == kGatewayEnv.at("TRELVO_INSTANCE_ID"),
               with_env.Settings.Gateway.InstanceId);
  }
  // A file that loads on its own loads with the environment too.
  FUZZ_CHECK(!alone.Ok || with_env.Ok, with_env.Error);
  return 0;
}
