// The command line of trelvo-gateway: what to listen on, where to keep data, how to misbehave.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/chaos.h"

namespace trelvo::gateway {

/// Everything the command line sets.
struct TGatewayOptions {
  std::string ListenHost = "127.0.0.1";  ///< without brackets, e.g. "::1"
  int ListenPort = 8443;                 ///< 0: any free port
  std::string DataDir;                   ///< absolute; the default when not given
  std::string AccountToken;              ///< from the environment; empty: none given there
  std::string InstanceId;                ///< from the environment; empty: none given there
  std::string AccountTokenFile;          ///< --account-token-file; wins over the environment
  std::string InstanceIdFile;            ///< --instance-id-file; wins over the environment
  int64_t Keep = 10000;
  TChaosOptions Chaos;
  bool AllowRemote = false;
  std::string UiPasswordFile;  ///< empty: the page and API need no password
  bool Help = false;
  bool Version = false;
};

/// Options, or one line saying what is wrong and what to do.
struct TGatewayOptionsResult {
  bool Ok = false;
  TGatewayOptions Options;
  std::string Error;
};

/// The environment variables that give this run's credentials instead of the stored ones.
inline constexpr const char* kAccountTokenVariable = "TRELVO_GATEWAY_ACCOUNT_TOKEN";
inline constexpr const char* kInstanceIdVariable = "TRELVO_GATEWAY_INSTANCE_ID";

/// Reads the arguments after the program name. Accepts "--name value" and "--name=value".
/// `get_env` supplies XDG_DATA_HOME and HOME for the default data folder, and the credentials'
/// variables. A secret is never taken from the command line, where every user of the machine can
/// read it (the process list): --account-token and --instance-id are refused, naming the file
/// options and the variables.
TGatewayOptionsResult ParseGatewayOptions(
    const std::vector<std::string>& args,
    const std::function<std::optional<std::string>(const char*)>& get_env);

/// The text --help prints.
std::string GatewayUsage();

/// True for "localhost", 127.0.0.0/8 and ::1.
bool IsLoopbackAddress(const std::string& host);

/// True for the addresses that mean "every interface": "0.0.0.0" and "::".
bool IsWildcardAddress(const std::string& host);

/// The https:// address at which a client on this machine reaches the gateway, e.g.
/// "https://127.0.0.1:8443" or "https://[::1]:8443"; a wildcard host is reached at 127.0.0.1.
std::string BaseAddressFor(const std::string& host, int port);

/// A whole decimal number from `min` to `max`, digits only after an optional '-', or nothing: how
/// the command line and the API's query read numbers.
std::optional<int64_t> ParseWholeNumber(std::string_view text, int64_t min, int64_t max);

/// A token as Trelvo expects it: 7 lower-case letters or digits.
bool IsAccountToken(const std::string& text);

/// An instance id as Trelvo expects it: 11 upper-case letters or digits.
bool IsInstanceId(const std::string& text);

}  // namespace trelvo::gateway
