#include "check/setup_check.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "check/setup_check_platform.h"
#include "request/gateway_provider.h"
#include "request/host_port.h"
#include "request/text.h"
#include "run/delivery_outcome.h"
#include "run/failure_table.h"
#include "run/http_settings.h"
#include "settings/setting_rows.h"
#include "settings/settings_permissions.h"

namespace trelvo {

namespace {

constexpr std::chrono::milliseconds kConnectBound{5000};

// Collects the lines and remembers the first failure's status.
class TReport {
 public:
  void Ok(const std::string& step, const std::string& text) {
    Add({true, false, false, step, text, {}});
  }
  void Warn(const std::string& step, const std::string& text) {
    Add({true, false, true, step, text, {}});
  }
  void Skip(const std::string& step, const std::string& text) {
    Add({true, true, false, step, text, {}});
  }
  void Fail(const std::string& step, const std::string& text, const std::string& fix,
            TExitStatus status) {
    if (Result.Status == TExitStatus::Done) {
      Result.Status = status;
      Result.FirstFailure = step;
    }
    Add({false, false, false, step, text, fix});
  }
  TSetupCheckReport Result;

 private:
  void Add(TCheckLine line) { Result.Lines.push_back(std::move(line)); }
};

// What to do about settings that could not be loaded: a file that exists but cannot be read
// needs its permissions (or the user its group), anything else the value the line names.
std::string SettingsFix(const TSettingsResult& loaded) {
  if (!loaded.MissingFile.empty()) {
    return "make " + loaded.MissingFile +
           " with a [gateway] section (the sample settings file has every key), or name a file "
           "that exists";
  }
  const std::string& file = loaded.UnreadableFile;
  if (file.empty()) {
    return "correct the setting the line names, in the settings file or its environment "
           "variable (trelvo --help lists them)";
  }
  return check_platform::UnreadableSettingsFix(file);
}

// Each value as it was given, with its origin, secrets masked.
void ShowValues(const TSettingsResult& loaded, TReport& report) {
  for (const TSettingRow& row : SettingRows()) {
    const auto given = loaded.Given.find(row.Key);
    const auto origin = loaded.Origins.find(row.Key);
    std::string text;
    if (given != loaded.Given.end()) {
      text = row.Secret ? "*** (secret, from " + given->second.Origin + ")"
                        : ShownSettingValue(row, given->second.Value) + " (from " +
                              given->second.Origin + ")";
    } else if (origin != loaded.Origins.end()) {
      text = row.Default + " (default)";
    } else {
      text = "not set";
    }
    report.Ok(std::string("setting ") + row.Key, text);
  }
}

// A file or folder that holds secrets or notifications: not a symlink, and laid out as its
// layer's rules say (the owner's alone, or on POSIX shared with one group). A failure has `status`:
// that of a run that meets the same (3 for the settings file, 9 for the outbox). False when the
// step failed.
bool CheckPermissions(const TSetupCheckTools& tools, const std::string& what,
                      const std::string& path, bool directory, TExitStatus status,
                      TReport& report) {
  const TPathFacts facts = tools.InspectPath(path);
  const std::string step = "permissions of " + what;
  if (!facts.Exists) {
    report.Skip(step, path + " does not exist yet");
    return true;
  }
  if (facts.IsSymlink) {
    report.Fail(
        step, path + " is a symbolic link",
        "point the setting at the " + std::string(directory ? "folder" : "file") + " itself",
        status);
    return false;
  }
  const std::string owner = facts.Owner.empty() ? "" : ", owner " + facts.Owner;
  if (!facts.ModeKnown) {
    if (!facts.AccessProblem) {
      report.Ok(step, path + owner + " (its access control list is not checked here)");
    } else if (!facts.AccessProblem->empty()) {
      report.Fail(step, path + ": " + *facts.AccessProblem,
                  "let only the account that runs trelvo in: " + facts.OwnerOnlyFix, status);
      return false;
    } else {
      report.Ok(step, path + " is for its owner only (its access control list)");
    }
    return true;
  }
  if (directory) {
    // The outbox's layout is the outbox's to judge, as a run judges it: for its owner only, or
    // shared by a group.
    const TOutboxFacts outbox = tools.InspectOutbox(path);
    if (!outbox.LayoutOk) {
      report.Fail(step, outbox.Layout, outbox.LayoutFix, status);
      return false;
    }
    report.Ok(step, outbox.Layout);
    return true;
  }
  // The settings file's layouts are the settings' to judge, as every run judges them.
  const TSettingsFileVerdict verdict = JudgeSettingsFileMode(
      path, {facts.Mode, facts.OwnedByRoot, facts.GroupIsRoots, facts.Owner, facts.Group});
  if (!verdict.Ok) {
    report.Fail(step, verdict.Text, verdict.Fix, status);
    return false;
  }
  report.Ok(step, verdict.Text);
  return true;
}

// The way to the gateway as far as the check has found it.
struct TPath {
  TEndpoint Gateway;
  std::optional<TEndpoint> Proxy;  ///< the first hop, when a proxy is used
  std::vector<std::string> Addresses;
  const TEndpoint& FirstHop() const { return Proxy ? *Proxy : Gateway; }
};

// ca_file can be read by the user running the check, as a request must read it. Its content is
// the handshake's to judge. Windows trusts only its certificate store: ca_file is not used there.
bool CheckCaFile(const TSetupCheckTools& tools, const TSettings& settings, TReport& report) {
  if (!check_platform::RequestsReadCaFile() || settings.CaFile.empty()) return true;
  std::string error;
  if (!tools.CanRead(settings.CaFile, error)) {
    report.Fail("ca_file",
                settings.CaFile + " cannot be read by the user running trelvo (" + error + ")",
                "let that user read it: chmod 644 " + settings.CaFile +
                    " (an authority's certificate is no secret), with every folder above it "
                    "open to that user (chmod o+x)",
                TExitStatus::NotReachable);
    report.Skip("tls", "needs ca_file");
    return false;
  }
  report.Ok("ca_file", settings.CaFile + " can be read");
  return true;
}

// The HTTPS client starts and has a trust store for an https gateway.
bool CheckHttpsClient(const TSetupCheckTools& tools, const TSettings& settings, bool tls,
                      TReport& report) {
  std::string https_error;
  if (!tools.StartHttps(https_error)) {
    report.Fail("https client", https_error, "install libcurl4 (with OpenSSL)",
                TExitStatus::RuntimeFailed);
    return false;
  }
  const std::string trust_store = tools.TrustStore();
  if (tls && trust_store.empty() && settings.CaFile.empty()) {
    report.Fail("https client", "no TLS trust store was found",
                "install ca-certificates, or set ca_file", TExitStatus::RuntimeFailed);
    return false;
  }
  report.Ok("https client", "started; trust store " + (trust_store.empty() ? "none" : trust_store) +
                                (settings.CaFile.empty() ? "" : " and ca_file " + settings.CaFile));
  return true;
}

// The proxy setting, else (Linux) the usual environment variables, as a request takes them.
bool FindProxy(const TSetupCheckTools& tools, const TSettings& settings, TPath& path,
               TReport& report) {
  const std::optional<std::string> proxy =
      check_platform::ProxyBeforeHandshake(path.Gateway, settings.Proxy, tools.Settings.GetEnv);
  if (!proxy) return true;
  path.Proxy = ParseEndpoint(*proxy, 1080);
  if (path.Proxy) return true;
  report.Fail("proxy", "the proxy names no host",
              settings.Proxy.empty() ? "correct https_proxy, all_proxy or no_proxy"
                                     : "correct the proxy setting (host:port, "
                                       "http://user:password@host:port or socks5h://host:port)",
              TExitStatus::Configuration);
  return false;
}

// With a proxy, the proxy resolves the gateway's name: this machine needs only the proxy's.
bool CheckName(const TSetupCheckTools& tools, TPath& path, TReport& report) {
  const TEndpoint& first_hop = path.FirstHop();
  const std::string hop_name = path.Proxy ? "the proxy " + first_hop.Host : first_hop.Host;
  std::string error;
  if (!tools.Resolve(first_hop.Host, path.Addresses, error) || path.Addresses.empty()) {
    report.Fail("name", hop_name + " does not resolve (" + error + ")",
                path.Proxy ? "correct the proxy variable, or this machine's DNS settings"
                           : "check the host in base_address, and this machine's DNS settings",
                TExitStatus::NotReachable);
    report.Skip("connection", "needs the name");
    report.Skip("tls", "needs the connection");
    return false;
  }
  std::string shown;
  for (const std::string& address : path.Addresses) shown += (shown.empty() ? "" : ", ") + address;
  report.Ok("name", hop_name + " resolves to " + shown +
                        (path.Proxy ? "; the proxy resolves " + path.Gateway.Host : ""));
  return true;
}

bool CheckConnection(const TSetupCheckTools& tools, const TPath& path, TReport& report) {
  const TEndpoint& first_hop = path.FirstHop();
  std::string connected_to;
  std::string error;
  for (const std::string& address : path.Addresses) {
    if (tools.Connect(address, first_hop.Port, kConnectBound, error)) {
      connected_to = address;
      break;
    }
  }
  const std::string hop = first_hop.Host + " port " + std::to_string(first_hop.Port);
  if (connected_to.empty()) {
    report.Fail("connection", "no TCP connection to " + hop + " (" + error + ")",
                path.Proxy ? "check that the proxy runs and lets this machine in"
                           : "check that the gateway runs at base_address and that no "
                             "firewall blocks the port",
                TExitStatus::NotReachable);
    report.Skip("tls", "needs the connection");
    return false;
  }
  report.Ok("connection", "TCP to " + hop + " (" + connected_to + ")" +
                              (path.Proxy ? ", the proxy for " + path.Gateway.Host : ""));
  return true;
}

// "certificate CN=..., issued by CN=..., 90 days left", or empty when the client showed none.
std::string CertificateText(const browser::TTlsProbe& probe) {
  if (!probe.HaveCertificate) return {};
  const long long days =
      probe.SecondsLeft >= 0 ? probe.SecondsLeft / 86400 : -((-probe.SecondsLeft + 86399) / 86400);
  return "certificate " + probe.Subject + ", issued by " + probe.Issuer + ", " +
         (days >= 0 ? std::to_string(days) + " days left"
                    : "expired " + std::to_string(-days) + " days ago");
}

}  // namespace

std::string TlsFix(const browser::TTlsProbe& probe, bool through_proxy,
                   const std::string& gateway_host) {
  // The proxy's answer, or the certificate's own problem, as the failure table words its fix.
  browser::THttpResult facts;
  facts.Kind = probe.Kind;
  facts.Status = probe.ProxyStatus;
  facts.Certificate = probe.Certificate;
  facts.ThroughProxy = through_proxy;
  if (std::string fix = CheckFix(facts, gateway_host); !fix.empty()) return fix;
  if (probe.Kind != browser::THttpResult::TKind::TlsFailed) {
    return through_proxy ? "check that the proxy lets this machine reach " + gateway_host
                         : "check that base_address is the gateway's HTTPS address";
  }
  return check_platform::UntrustedIssuerFix();
}

namespace {

// "https://host:port" and "/path" of a base address (which holds no query, user or fragment).
std::pair<std::string, std::string> OriginAndPath(const std::string& base_address) {
  const size_t host = base_address.find("://");
  const size_t slash = base_address.find('/', host == std::string::npos ? 0 : host + 3);
  if (slash == std::string::npos) return {base_address, ""};
  return {base_address.substr(0, slash), base_address.substr(slash)};
}

// The TLS handshake with the gateway, verified as a request's would be. Plain http is tried for
// TLS too: a server that speaks it takes a send's request and never answers it (status 6), so
// that address is a setting to correct. False when the step failed.
bool CheckTls(const TSetupCheckTools& tools, const TSettings& settings, const TPath& path,
              TReport& report) {
  browser::THttpOptions options = HttpOptionsFor(settings);
  options.ConnectTimeout = kConnectBound;
  const std::string& base = settings.Gateway.BaseAddress;
  const std::string& host = path.Gateway.Host;
  if (path.Gateway.Scheme != "https") {
    const std::string https = "https" + base.substr(base.find("://"));
    const browser::TTlsProbe probe = tools.ProbeTls(https, options);
    if (probe.Verified || probe.HaveCertificate) {
      report.Fail("tls",
                  base + " is plain http, but " + host + " port " +
                      std::to_string(path.Gateway.Port) +
                      " speaks TLS: a send would go out there and never be answered",
                  "write base_address with https://: " + https, TExitStatus::Configuration);
      return false;
    }
    report.Ok("tls", "not used: plain http to a loopback host");
    return true;
  }
  const browser::TTlsProbe probe = tools.ProbeTls(base, options);
  const std::string certificate = CertificateText(probe);
  if (probe.Verified) {
    report.Ok("tls", "handshake with " + host + " verified; " +
                         (certificate.empty() ? "the HTTPS client does not show the certificate"
                                              : certificate));
    return true;
  }
  report.Fail("tls",
              "handshake with " + host + " failed: " + probe.Error +
                  (certificate.empty() ? "" : "; " + certificate),
              TlsFix(probe, path.Proxy.has_value(), host), TExitStatus::NotReachable);
  return false;
}

// What the check's requests share with a send: the proxy, the trust store and the deadline.
browser::THttpOptions RequestOptions(const TSettings& settings) {
  browser::THttpOptions options = HttpOptionsFor(settings);
  options.ConnectTimeout = kConnectBound;
  return options;
}

// A base address with a path: the server has something under it, tried with a GET of that
// path's root page, no redirect followed, so that the server's own answer shows. Not found
// there where the server's own root answers, the path is not the gateway's, and every send
// would be refused with 404. False when the step failed.
bool CheckPathOfTheAddress(const TSetupCheckTools& tools, const TSettings& settings,
                           TReport& report) {
  const std::string& base = settings.Gateway.BaseAddress;
  const auto [origin, base_path] = OriginAndPath(base);
  if (base_path.empty()) return true;
  browser::THttpOptions options = RequestOptions(settings);
  options.MaxRedirects = 0;
  using TKind = browser::THttpResult::TKind;
  const browser::THttpResult under = tools.Get(base + "/", options);
  if (under.Kind != TKind::Answered) {
    report.Fail("gateway path", "no HTTP answer from " + base + "/ (" + under.Error + ")",
                "check that base_address is the address of the gateway, and that it runs",
                TExitStatus::NotReachable);
    return false;
  }
  if (under.Status == 404) {
    const browser::THttpResult top = tools.Get(origin + "/", options);
    if (top.Kind == TKind::Answered && top.Status != 404) {
      report.Fail("gateway path",
                  base + "/ is not found (HTTP 404) where " + origin + "/ answers (HTTP " +
                      std::to_string(top.Status) + "): the path " + base_path +
                      " is not the gateway's",
                  "set base_address to the gateway's address: " + origin +
                      ", with a path only where the gateway is served under one",
                  TExitStatus::Configuration);
      return false;
    }
  }
  report.Ok("gateway path", base + "/ answers HTTP (" + std::to_string(under.Status) + ")");
  return true;
}

// A send takes a 2xx as delivered (the failure table's row), so a server that answers 2xx to
// anything (a catch-all web server, a captive portal, a proxy that answers for what it cannot
// reach) would have every send reported delivered while nothing goes out. The probe is a send
// address that can send nothing: a token no account can have (the settings take only letters and
// digits), made anew for each check, and no instance, recipient or message; never the account's own
// secrets. It goes as a send goes, redirects followed too. A gateway refuses it; a 2xx is the
// server's answer to anything.
void CheckSendAddress(const TSetupCheckTools& tools, const TSettings& settings, TReport& report) {
  const std::string& base = settings.Gateway.BaseAddress;
  const std::string probe =
      GatewayProvider().ProbeAddress(base, "trelvo-check-" + tools.RandomHex());
  const browser::THttpResult answer = tools.Get(probe, RequestOptions(settings));
  const std::string what =
      probe +
      ", which can send nothing (a token no account has, no instance, recipient or "
      "message),";
  if (answer.Kind != browser::THttpResult::TKind::Answered) {
    report.Fail("send address", what + " has no HTTP answer (" + answer.Error + ")",
                "check that base_address is the address of the gateway, and that it runs",
                TExitStatus::NotReachable);
    return;
  }
  const std::string status = "HTTP " + std::to_string(answer.Status);
  if (FailureRowOf(answer).Status == TExitStatus::Done) {
    report.Fail("send address",
                what + " is answered " + status + ": " + OriginAndPath(base).first +
                    " is not a messaging gateway of this kind, and every send there would be "
                    "reported delivered while nothing goes out",
                "set base_address to the gateway's address, as its provider gave it with the "
                "account token",
                TExitStatus::Configuration);
    return;
  }
  report.Ok("send address",
            what + " is " +
                (answer.Status >= 400 && answer.Status <= 499
                     ? "refused (" + status + "), as a gateway refuses it"
                     : "answered " + status + ", which no send counts as delivered"));
}

// Name, connection and TLS handshake, each needing the one before.
void CheckPath(const TSetupCheckTools& tools, const TSettings& settings, TReport& report) {
  const std::optional<TEndpoint> gateway = ParseEndpoint(settings.Gateway.BaseAddress, 80);
  if (settings.Gateway.BaseAddress == FindSettingRow("base_address")->Placeholder) {
    report.Fail("gateway address",
                "base_address is still the sample settings file's placeholder, " +
                    settings.Gateway.BaseAddress,
                "set base_address to the gateway's https address", TExitStatus::Configuration);
    return;
  }
  if (!gateway) {
    report.Fail("gateway address", "base_address has no host", "set base_address to https://host",
                TExitStatus::Configuration);
    return;
  }
  TPath path{*gateway, std::nullopt, {}};
  if (!CheckCaFile(tools, settings, report)) return;
  if (!CheckHttpsClient(tools, settings, gateway->Scheme == "https", report)) return;
  if (!FindProxy(tools, settings, path, report)) return;
  if (!CheckName(tools, path, report)) return;
  if (!CheckConnection(tools, path, report)) return;
  if (!CheckTls(tools, settings, path, report)) return;
  if (!CheckPathOfTheAddress(tools, settings, report)) {
    report.Skip("send address", "needs the gateway path");
    return;
  }
  CheckSendAddress(tools, settings, report);
}

void CheckOutbox(const TSetupCheckTools& tools, const std::string& outbox, TReport& report) {
  if (outbox.empty()) {
    report.Ok("outbox", "not set: a notification that cannot be delivered is not kept");
    return;
  }
  const TOutboxFacts facts = tools.InspectOutbox(outbox);
  if (!facts.Fault.empty()) {
    report.Fail("outbox", facts.Fault, facts.FaultFix, TExitStatus::OutboxFailed);
    return;
  }
  if (!facts.Writable) {
    report.Fail("outbox", outbox + " cannot be written: " + facts.Error,
                "make it (or its parent folder) writable by the user that runs trelvo",
                TExitStatus::OutboxFailed);
    return;
  }
  if (!facts.Exists) {
    report.Ok("outbox", outbox + " does not exist yet; it is made when a notification waits");
    return;
  }
  if (facts.LockHolderStopped) {
    // A flush that holds the lock while it delivers is normal; one that is stopped holds every
    // run's delivery (each waits for the lock, then keeps its notification) until it goes on.
    const std::string pid = std::to_string(facts.LockHolder);
    report.Fail("outbox",
                outbox + "/lock is held by process " + pid +
                    ", which is stopped (state T): no run delivers until it goes on or ends",
                "let it go on (kill -CONT " + pid + ") or end it (kill " + pid + ")",
                TExitStatus::OutboxFailed);
    return;
  }
  const std::string counts =
      outbox + " is writable; " + std::to_string(facts.Waiting) + " waiting, " +
      std::to_string(facts.Failed) + " failed" +
      (facts.LockHolder != 0
           ? "; a run (process " + std::to_string(facts.LockHolder) + ") is delivering it now"
           : "");
  if (facts.Failed > 0) {
    // Not a failure of the set-up, and not the check's status: a person's to look at.
    report.Warn("outbox", counts +
                              ": trelvo --outbox lists the failed ones with the reason, "
                              "trelvo --requeue moves them back to waiting");
    return;
  }
  report.Ok("outbox", counts);
}

// A log that a run cannot append to costs the run's record, never its notification (the line
// goes to the system's log instead), but it is a setting to correct.
void CheckLog(const TSetupCheckTools& tools, const std::string& log, TReport& report) {
  if (log.empty()) {
    report.Ok("log", "not set: runs are recorded only where their standard error goes");
    return;
  }
  std::string problem;
  if (!tools.InspectLog(log, problem)) {
    report.Fail("log", log + " cannot take a run's line: " + problem,
                "set log to a regular file in a folder the user that runs trelvo can write",
                TExitStatus::Configuration);
    return;
  }
  report.Ok("log", log + " takes one line per run");
}

// The gateway offers no way to try the account token and the instance id without sending a
// message: the check says so in every run, and refuses the sample's placeholders, which are
// sure to be refused.
void CheckCredentials(const TSettings& settings, TReport& report) {
  std::string placeholders;
  for (const auto& [key, value] : {std::pair{"account_token", &settings.Gateway.AccountToken},
                                   std::pair{"instance_id", &settings.Gateway.InstanceId}}) {
    if (*value == FindSettingRow(key)->Placeholder) {
      placeholders += std::string(placeholders.empty() ? "" : " and ") + key;
    }
  }
  if (!placeholders.empty()) {
    report.Fail("credentials",
                placeholders + " still hold the sample settings file's placeholder" +
                    (placeholders.find(" and ") != std::string::npos ? "s" : ""),
                "set the account's own account_token and instance_id, as the gateway gave them",
                TExitStatus::Configuration);
    return;
  }
  report.Skip("credentials", "account_token and instance_id are tried only by a real send");
}

}  // namespace

TSetupCheckReport RunSetupCheck(const TSetupCheckTools& tools) {
  TReport report;
  const TSettingsResult loaded = LoadSettings(tools.Settings);
  if (!loaded.Ok) {
    report.Fail("settings", loaded.Error, SettingsFix(loaded), TExitStatus::Configuration);
    report.Skip("gateway", "needs the settings");
    return report.Result;
  }
  const TSettings& settings = loaded.Settings;
  report.Ok("settings file",
            settings.File.empty() ? "none: every value from the environment" : settings.File);
  if (!loaded.FileReadAs.empty()) {
    report.Warn("settings file", settings.File +
                                     " is not UTF-8 and has no byte order mark: read "
                                     "as " +
                                     loaded.FileReadAs +
                                     ", the system's ANSI code page; save it as UTF-8 so that "
                                     "no editor or system reads it otherwise");
  }
  ShowValues(loaded, report);
  // The permissions of the settings file have a step of their own below.
  for (const TSettingsWarning& warning : loaded.Warnings) {
    if (!warning.ReadableByOthers) report.Warn("settings", warning.Text);
  }
  if (!settings.File.empty()) {
    CheckPermissions(tools, "the settings file", settings.File, false, TExitStatus::Configuration,
                     report);
  }
  // The outbox step says nothing of an outbox whose permissions already failed: what it would
  // say (writable or not, as the user running the check) could only contradict that line's fix.
  const bool outbox_permissions_ok =
      settings.Outbox.empty() || CheckPermissions(tools, "the outbox", settings.Outbox, true,
                                                  TExitStatus::OutboxFailed, report);
  CheckPath(tools, settings, report);
  if (outbox_permissions_ok) {
    CheckOutbox(tools, settings.Outbox, report);
  } else {
    report.Skip("outbox", "needs its permissions mended first (see above)");
  }
  CheckLog(tools, settings.Log, report);
  CheckCredentials(settings, report);
  return report.Result;
}

std::string FormatCheckLine(const TCheckLine& line) {
  std::string text = line.Skipped  ? "skip  "
                     : !line.Ok    ? "fail  "
                     : line.Warned ? "warn  "
                                   : "ok    ";
  text += line.Step + ": " + line.Text;
  if (!line.Ok && !line.Fix.empty()) text += "; fix: " + line.Fix;
  return MaskControlCharacters(std::move(text));
}

std::optional<TEndpoint> ParseEndpoint(const std::string& address, int default_port) {
  TEndpoint endpoint;
  // User and password are never shown or kept.
  const TAddressParts parts = SplitAddress(address);
  endpoint.Scheme = parts.Scheme;
  const std::optional<THostPort> split = SplitHostPort(parts.HostPort);
  if (!split || split->Host.empty()) return std::nullopt;
  endpoint.Host = split->Host;
  const std::string_view port_text =
      split->AfterHost.empty() || split->AfterHost[0] != ':' ? "" : split->AfterHost.substr(1);
  if (port_text.empty()) {
    endpoint.Port = endpoint.Scheme == "https" ? 443 : default_port;
    return endpoint;
  }
  const std::optional<int> port = ParsePort(port_text);
  if (!port) return std::nullopt;
  endpoint.Port = *port;
  return endpoint;
}

}  // namespace trelvo
