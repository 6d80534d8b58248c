/*
 * Turns the command line and a few environment variables into one filled TGatewayOptions or one
 * error message. ParseGatewayOptions passes the same options object through three stages:
 * ApplyArguments looks each argument up in kOptionRows and lets the row store its value,
 * ReadCredentialVariables adds the credentials, and ResolveDataFolder settles the data folder. A
 * stage reports failure by returning a non-empty string, and the first such string ends the run.
 * The check on remote listening needs several options together, so it waits until all arguments
 * are applied. The number, token and address helpers keep no state and can be called on their own.
 */
#include "gateway/gateway_options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

namespace trelvo::gateway {
namespace {

using std::string_literals::operator""s;

// Adapts ParseWholeNumber to the bool-and-output style of the setters; `out` keeps its old value
// when the text is refused.
bool ParseInteger(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  const std::optional<int64_t> number = ParseWholeNumber(text, min, max);
  if (number) out = *number;
  return number.has_value();
}

bool ParseRate(const std::string& text, double& out) {
  double number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars also reads "nan" and "inf". NaN compares false with both limits, so only isfinite
  // stops it. The `end` test refuses trailing text: "0.5x" parses as 0.5 but stops at the 'x'.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(number) || number < 0 || number > 1) {
    return false;
  }
  out = number;
  return true;
}

/// "HOST:PORT" or "[V6]:PORT".
bool ParseListen(const std::string& text, std::string& host, int& port) {
  std::string port_text;
  if (!text.empty() && text.front() == '[') {
    // "[::1]:0" has its bracket at index 4, so the host is the 3 characters after '[' and the port
    // text starts at index 6. "[::1]8443" fails because no ':' follows the bracket.
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    // Without brackets exactly one ':' is allowed. In "::1:8443" the first colon is at 0 and the
    // last at 3, and nothing tells where the address ends, so it is refused.
    if (colon == std::string::npos || text.find(':') != colon) return false;
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
  }
  int64_t number = 0;
  // An empty port text fails in ParseInteger, and an empty host is refused here; the host's form
  // is not checked further. `host` is already overwritten at this point, while `port` changes only
  // on success, so a caller must not use the pair after false.
  if (host.empty() || !ParseInteger(port_text, 0, 65535, number)) return false;
  port = static_cast<int>(number);
  return true;
}

// Compares with plain ASCII ranges, so the locale has no influence and accented letters fail.
// Digits pass in both modes; `upper` chooses only which letter case does.
bool AllOf(const std::string& text, size_t length, bool upper) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [upper](char c) {
           return (c >= '0' && c <= '9') ||
                  (upper ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z'));
         });
}

}  // namespace

// from_chars skips no white space and takes no leading '+', so " 5" and "+5" are refused.
std::optional<int64_t> ParseWholeNumber(std::string_view text, int64_t min, int64_t max) {
  int64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // A number too large for int64_t sets `ec` and is refused, not wrapped. "12x" parses as 12 but
  // leaves `end` before the 'x', which refuses it too. Both limits are inclusive.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || number < min ||
      number > max) {
    return std::nullopt;
  }
  return number;
}

bool IsAccountToken(const std::string& text) { return AllOf(text, 7, false); }

bool IsInstanceId(const std::string& text) { return AllOf(text, 11, true); }

bool IsLoopbackAddress(const std::string& host) {
  // Only this exact spelling is known by name. No name is looked up, so any other host name counts
  // as not loopback.
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool IsWildcardAddress(const std::string& host) {
  in_addr v4{};
  // INADDR_ANY is zero, the same in either byte order, so no ntohl is needed here.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return v4.s_addr == INADDR_ANY;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6);
}

std::string BaseAddressFor(const std::string& host, int port) {
  // A wildcard is an address to bind, not one to connect to, so it is replaced first. That also
  // turns "::" into an IPv4 address, which then gets no brackets.
  std::string shown = IsWildcardAddress(host) ? "127.0.0.1" : host;
  if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
  return "https://" + shown + ":" + std::to_string(port);
}

// The defaults and ranges in this text are typed by hand. A change to a default in TGatewayOptions
// or to a limit in kOptionRows has to be repeated here. Line breaks and indents inside the raw
// string are printed as they stand.
std::string GatewayUsage() {
  return R"(Usage: trelvo-gateway [OPTIONS]
A local WhatsApp gateway for Trelvo: captures every notification sent to it, shows them on a web
page and offers them through an API. Nothing is delivered to anyone.

  --listen HOST:PORT      address to serve HTTPS on (default 127.0.0.1:8443; port 0 picks a
                          free port, shown in the start line)
  --data DIR              data folder: certificates, credentials, trelvo.ini, messages
                          (default $XDG_DATA_HOME/trelvo-gateway, ~/.local/share/trelvo-gateway)
  --account-token-file FILE
                          accept the token on the first line of FILE (owner-only; 7 lower-case
                          letters or digits) instead of the one in the data folder; also
                          TRELVO_GATEWAY_ACCOUNT_TOKEN in the environment
  --instance-id-file FILE accept the instance id on the first line of FILE (owner-only; 11
                          upper-case letters or digits) instead of the one in the data folder;
                          also TRELVO_GATEWAY_INSTANCE_ID in the environment
  --keep N                keep the newest N messages (default 10000)
  --fail-rate P           answer a share P (0 to 1) of valid sends with 503 and store nothing
  --delay-ms N            wait N milliseconds before answering each send
  --status CODE           answer every valid send with CODE (200-599); store only when 2xx
  --cut WHERE             break every valid send's answer off and close: status-line (store the
                          message, send "HTTP/1.1 200 OK" and its line end only) or headers (a
                          503 cut inside its headers, nothing stored)
  --chaos-sends N         apply --fail-rate, --delay-ms, --status and --cut to the first N sends
                          only, then answer as usual (a gateway that fails for a while)
  --allow-remote          allow a listen address other than loopback (needs --ui-password-file)
  --ui-password-file FILE password for the page and the API (HTTP basic authentication, any
                          user name); the send address stays guarded by token and instance id
  --help                  show this text
  --version               show the version

The start line on standard output names the page's address and the client settings file to
pass to Trelvo with --config. Each request is logged on standard error, secrets masked.
Exit status: 0 stopped (or --help, --version), 1 could not start or serve, 2 a wrong command
line.
)";
}

namespace {

/// One command-line option: its name, whether it takes a value, and what it sets. `Apply` gets
/// the value ("" for an option without one) and says what is wrong with it, or nothing.
struct TOptionRow {
  // Includes the leading dashes and is compared whole, so abbreviations do not match.
  const char* Name;
  bool TakesValue;
  // A plain function pointer, which a lambda converts to only when it captures nothing and returns
  // exactly std::string.
  std::string (*Apply)(const std::string& value, TGatewayOptions& options);
};

/// A whole number from `min` to `max` into `out`, or the error naming the option.
template <typename TNumber>
std::string SetNumber(const std::string& value, int64_t min, int64_t max, TNumber& out,
                      const std::string& error) {
  int64_t number = 0;
  if (!ParseInteger(value, min, max, number)) return error;
  // The cast checks nothing itself, so the range a row passes must fit the type of its field.
  out = static_cast<TNumber>(number);
  return "";
}

// Refuses only an empty value, as "--data=" gives; whether the path exists is not looked at here.
std::string SetPath(const std::string& value, std::string& out, const std::string& error) {
  if (value.empty()) return error;
  out = value;
  return "";
}

// 2 to the power 40, about 1.1 million million. The shift starts from an int64_t because a 32-bit
// int could not hold the result.
constexpr int64_t kLargest = int64_t{1} << 40;

// A new option needs a row here and a line in GatewayUsage. The flag rows use the comma operator
// to set the field and then yield the empty string that means success. It is written ""s because a
// bare "" would make the lambda return a const char*, which does not fit Apply.
const TOptionRow kOptionRows[] = {
    {"--help", false, [](const std::string&, TGatewayOptions& o) { return (o.Help = true, ""s); }},
    {"--version", false,
     [](const std::string&, TGatewayOptions& o) { return (o.Version = true, ""s); }},
    {"--allow-remote", false,
     [](const std::string&, TGatewayOptions& o) { return (o.AllowRemote = true, ""s); }},
    {"--listen", true,
     [](const std::string& v, TGatewayOptions& o) {
       return ParseListen(v, o.ListenHost, o.ListenPort)
                  ? ""s
                  : "--listen " + v + " is not HOST:PORT (e.g. 127.0.0.1:8443, [::1]:0)";
     }},
    {"--data", true,
     [](const std::string& v, TGatewayOptions& o) {
       return SetPath(v, o.DataDir, "--data needs a folder");
     }},
    {"--account-token-file", true,
     [](const std::string& v, TGatewayOptions& o) {
       return SetPath(v, o.AccountTokenFile, "--account-token-file needs a file");
     }},
    {"--instance-id-file", true,
     [](const std::string& v, TGatewayOptions& o) {
       return SetPath(v, o.InstanceIdFile, "--instance-id-file needs a file");
     }},
    {"--ui-password-file", true,
     [](const std::string& v, TGatewayOptions& o) {
       return SetPath(v, o.UiPasswordFile, "--ui-password-file needs a file");
     }},
    {"--keep", true,
     [](const std::string& v, TGatewayOptions& o) {
       return SetNumber(v, 1, kLargest, o.Keep,
                        "--keep " + v + " is not a whole number of at least 1");
     }},
    {"--fail-rate", true,
     [](const std::string& v, TGatewayOptions& o) {
       return ParseRate(v, o.Chaos.FailRate)
                  ? ""s
                  : "--fail-rate " + v + " is not a share from 0 to 1, e.g. 0.25";
     }},
    {"--delay-ms", true,
     [](const std::string& v, TGatewayOptions& o) {
       // The upper limit of 600000 milliseconds is ten minutes.
       return SetNumber(v, 0, 600000, o.Chaos.DelayMs,
                        "--delay-ms " + v + " is not a whole number from 0 to 600000");
     }},
    {"--status", true,
     [](const std::string& v, TGatewayOptions& o) {
       // Starting at 200 leaves out the interim 1xx answers, and it also means that 0 can never be
       // set by this option.
       return SetNumber(v, 200, 599, o.Chaos.Status,
                        "--status " + v + " is not an HTTP status from 200 to 599");
     }},
    {"--cut", true,
     [](const std::string& v, TGatewayOptions& o) {
       if (v == "status-line") return (o.Chaos.Cut = TChaosCut::AfterStatusLine, ""s);
       if (v == "headers") return (o.Chaos.Cut = TChaosCut::InsideHeaders, ""s);
       return "--cut " + v + " is neither status-line nor headers";
     }},
    {"--chaos-sends", true,
     [](const std::string& v, TGatewayOptions& o) {
       return SetNumber(v, 1, kLargest, o.Chaos.Sends,
                        "--chaos-sends " + v + " is not a whole number of at least 1");
     }},
};

/// Applies the arguments through the rows; the first error, or nothing.
std::string ApplyArguments(const std::vector<std::string>& args, TGatewayOptions& options) {
  // Arguments are applied from left to right, so when an option is repeated the later value
  // replaces the earlier one.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // Splits at the first '=' only, so "--data=/a=b" gives the value "/a=b". An argument without
    // leading dashes is not split. The value is copied before resize cuts it off the name.
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // Tested before the table, which has no rows for these two names. The message is built from
    // the name alone, already cut at '=', so the value given is not repeated in it.
    if (name == "--account-token" || name == "--instance-id") {
      const bool token = name == "--account-token";
      return name + " would show the secret to every user of this machine (the process " +
             "list); write it into an owner-only file and pass " + name + "-file FILE, or " +
             "set " + (token ? kAccountTokenVariable : kInstanceIdVariable);
    }
    const auto row = std::find_if(std::begin(kOptionRows), std::end(kOptionRows),
                                  [&name](const TOptionRow& one) { return name == one.Name; });
    if (row == std::end(kOptionRows)) return "unknown argument \"" + name + "\"; see --help";
    // "--data=" has a value, though an empty one, so it does not take the next argument and is
    // left for Apply to judge.
    if (row->TakesValue && !value) {
      if (i + 1 >= args.size()) return name + " needs a value; see --help";
      // The next argument is taken as it is, even with a leading dash; that is how "--delay-ms -1"
      // reaches its range check. Advancing `i` keeps the loop from reading the value as an option.
      value = args[++i];
    }
    if (!row->TakesValue && value) return name + " takes no value; see --help";
    if (std::string error = row->Apply(value.value_or(""), options); !error.empty()) return error;
  }
  return "";
}

/// The credentials this run takes from the environment. The values are never shown: a
/// malformed one may be a real secret set by mistake.
std::string ReadCredentialVariables(
    const std::function<std::optional<std::string>(const char*)>& get_env,
    TGatewayOptions& options) {
  // A variable set to nothing counts as not set. The form is checked even when a credential file
  // was also named, so a malformed variable stops the start in that case too.
  if (const std::optional<std::string> token = get_env(kAccountTokenVariable);
      token && !token->empty()) {
    if (!IsAccountToken(*token)) {
      return std::string(kAccountTokenVariable) +
             " must be 7 lower-case letters or digits; fix it or unset it";
    }
    options.AccountToken = *token;
  }
  if (const std::optional<std::string> id = get_env(kInstanceIdVariable); id && !id->empty()) {
    if (!IsInstanceId(*id)) {
      return std::string(kInstanceIdVariable) +
             " must be 11 upper-case letters or digits; fix it or unset it";
    }
    options.InstanceId = *id;
  }
  return "";
}

/// The data folder: the one given, else XDG_DATA_HOME's or HOME's; absolute, without a
/// trailing '/'.
std::string ResolveDataFolder(const std::function<std::optional<std::string>(const char*)>& get_env,
                              TGatewayOptions& options) {
  if (options.DataDir.empty()) {
    const std::optional<std::string> xdg = get_env("XDG_DATA_HOME");
    const std::optional<std::string> home = get_env("HOME");
    // A relative XDG_DATA_HOME is passed over in favour of HOME, as the XDG base directory rules
    // ask.
    if (xdg && !xdg->empty() && (*xdg)[0] == '/') {
      options.DataDir = *xdg + "/trelvo-gateway";
    } else if (home && !home->empty()) {
      options.DataDir = *home + "/.local/share/trelvo-gateway";
    } else {
      return "neither XDG_DATA_HOME nor HOME is set; name a data folder with --data DIR";
    }
  }
  std::error_code ec;
  // A relative folder is taken from the current directory. With `ec` given, a failure is reported
  // there and not thrown.
  const std::filesystem::path absolute = std::filesystem::absolute(options.DataDir, ec);
  if (ec) return "cannot resolve data folder " + options.DataDir + ": " + ec.message();
  // Normalising works on the text alone: "/srv/a/../b" becomes "/srv/b" without following links,
  // and the folder need not exist yet.
  options.DataDir = absolute.lexically_normal().string();
  // lexically_normal keeps a final '/', so "/srv/gw/" still ends in one. The size test keeps the
  // root "/" from becoming empty.
  if (options.DataDir.size() > 1 && options.DataDir.back() == '/') options.DataDir.pop_back();
  return "";
}

}  // namespace

TGatewayOptionsResult ParseGatewayOptions(
    const std::vector<std::string>& args,
    const std::function<std::optional<std::string>(const char*)>& get_env) {
  TGatewayOptionsResult result;
  TGatewayOptions& options = result.Options;
  result.Error = ApplyArguments(args, options);
  // --help and --version need no credentials or data folder, so they succeed even without HOME. A
  // wrong argument beside them is still an error, since ApplyArguments has already run.
  if (result.Error.empty() && !options.Help && !options.Version) {
    result.Error = ReadCredentialVariables(get_env, options);
    // Runs after all arguments because --allow-remote may follow --listen. Both conditions must be
    // met: the flag alone or the password file alone is not enough for a host that is not
    // loopback.
    if (result.Error.empty() && !IsLoopbackAddress(options.ListenHost) &&
        (!options.AllowRemote || options.UiPasswordFile.empty())) {
      result.Error = "--listen " + options.ListenHost +
                     " is not a loopback address; to serve other machines add --allow-remote "
                     "and --ui-password-file FILE";
    }
    if (result.Error.empty()) result.Error = ResolveDataFolder(get_env, options);
  }
  // Ok is derived from Error, so the two cannot disagree. After an error, Options may be partly
  // filled.
  result.Ok = result.Error.empty();
  return result;
}

}  // namespace trelvo::gateway
