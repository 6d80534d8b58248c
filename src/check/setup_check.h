// trelvo --check: the settings and the path to the gateway, step by step, without sending a
// notification. Plain logic over its tools (settings loader, file system, resolver, TCP, TLS,
// outbox), which the caller hands in; ProcessSetupCheckTools (setup_check_tools.cpp) makes the
// real ones.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/http_client.h"
#include "outbox/spool.h"
#include "run/exit_status.h"
#include "settings/settings.h"

namespace trelvo {

/// What the file system says about a path (lstat: a symlink is not followed).
struct TPathFacts {
  bool Exists = false;
  bool IsDirectory = false;
  bool IsSymlink = false;
  bool ModeKnown = false;     ///< false where permissions are not POSIX modes (Windows)
  unsigned Mode = 0;          ///< permission bits
  std::string Owner;          ///< the owner's name, when known
  bool OwnedByOther = false;  ///< it belongs to a user other than the one running the check
  bool OwnedByRoot = false;
  std::string Group;          ///< the group's name, when known (POSIX)
  bool GroupIsRoots = false;  ///< its group is root's own (gid 0)
  /// Windows: empty when the access list lets in only this user (and the system and the
  /// administrators), else who else may enter; unset where it was not read.
  std::optional<std::string> AccessProblem;
  /// Windows, with an AccessProblem: the icacls command that lets only this user in.
  std::string OwnerOnlyFix;
};

/// The tools the check uses. Every member is needed.
struct TSetupCheckTools {
  /// Finds and reads the settings; its GetEnv also names the proxy.
  TSettingsSources Settings;
  std::function<TPathFacts(const std::string& path)> InspectPath;
  /// Starts the HTTPS client; false with `error` when it cannot (status 7).
  std::function<bool(std::string& error)> StartHttps;
  std::function<std::string()> TrustStore;
  /// The host's addresses, as text; false with `error` when the name does not resolve.
  std::function<bool(const std::string& host, std::vector<std::string>& addresses,
                     std::string& error)>
      Resolve;
  /// A TCP connection to `address`:`port` within `bound`, closed at once.
  std::function<bool(const std::string& address, int port, std::chrono::milliseconds bound,
                     std::string& error)>
      Connect;
  std::function<browser::TTlsProbe(const std::string& base_address,
                                   const browser::THttpOptions& options)>
      ProbeTls;
  /// One GET of `url` with the started HTTPS client, as a request goes (never a send address
  /// that could send: the probe's names an account no one can have).
  std::function<browser::THttpResult(const std::string& url, const browser::THttpOptions& options)>
      Get;
  /// 16 random hexadecimal digits, new at each call: the probe's token differs in every check.
  std::function<std::string()> RandomHex;
  /// The outbox as it is, changing nothing (outbox/spool.h).
  std::function<TOutboxFacts(const std::string& path)> InspectOutbox;
  /// Whether this user can open the file `path` for reading; false with `error` saying why.
  std::function<bool(const std::string& path, std::string& error)> CanRead;
  /// Whether a run could append to the log file `path` (run_log.h: InspectRunLog); false with
  /// `problem` saying why.
  std::function<bool(const std::string& path, std::string& problem)> InspectLog;
};

/// One step's line.
struct TCheckLine {
  bool Ok = true;
  bool Skipped = false;
  bool Warned = false;  ///< passed, with something to look at
  std::string Step;
  std::string Text;
  std::string Fix;  ///< what to do, for a failed step
};

struct TSetupCheckReport {
  std::vector<TCheckLine> Lines;
  TExitStatus Status = TExitStatus::Done;  ///< the first failure's, else Done
  std::string FirstFailure;                ///< its step, for the line on standard error
};

/// Runs every step; a step whose input is missing is skipped. Never sends a notification: its
/// requests are GETs of root pages and of a send address that can send nothing.
TSetupCheckReport RunSetupCheck(const TSetupCheckTools& tools);

/// "ok    step: text", "warn  step: text", "fail  step: text; fix: ...", "skip  step: text".
std::string FormatCheckLine(const TCheckLine& line);

/// The parts of an address such as "https://user:secret@host:8080/path" that a connection needs.
struct TEndpoint {
  std::string Scheme;
  std::string Host;  ///< without brackets for IPv6
  int Port = 0;
};
/// Without a port: 443 for https, else `default_port` (80 for a gateway, 1080 for a proxy).
std::optional<TEndpoint> ParseEndpoint(const std::string& address, int default_port);

/// The fix a failed TLS step names, from what the handshake showed: the certificate's problem
/// when the client judged it, else the way to the gateway (through the proxy or not).
std::string TlsFix(const browser::TTlsProbe& probe, bool through_proxy,
                   const std::string& gateway_host);

/// The real tools for this process; `sources` finds and reads the settings.
TSetupCheckTools ProcessSetupCheckTools(const TSettingsSources& sources);

}  // namespace trelvo
