// What differs by platform in trelvo --check: setup_check-posix.cpp and setup_check-win32.cpp
// each define these. ProcessSetupCheckTools (setup_check_tools.cpp) hands the tools to the check
// with those every platform shares; the steps read the platform's rules and fixes directly.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser/http_client.h"
#include "check/setup_check.h"

namespace trelvo::check_platform {

TPathFacts InspectPath(const std::string& path);
bool CanRead(const std::string& path, std::string& error);
bool Resolve(const std::string& host, std::vector<std::string>& addresses, std::string& error);
bool Connect(const std::string& address, int port, std::chrono::milliseconds bound,
             std::string& error);
browser::TTlsProbe ProbeTls(const std::string& base_address, const browser::THttpOptions& options);

// The same everywhere (setup_check_tools.cpp): the HTTPS client the check starts once and keeps
// for the rest of the process, the handshake and the requests using the started library.
bool StartHttps(std::string& error);
/// The client StartHttps started, or null before it has.
browser::THttpClient* StartedHttpClient();
browser::THttpResult Get(const std::string& url, const browser::THttpOptions& options);

// What differs in the check's steps themselves.

/// The fix for a settings file that exists but cannot be read by the user running the check.
std::string UnreadableSettingsFix(const std::string& file);
/// Whether a request reads ca_file here (Windows trusts only its certificate store).
bool RequestsReadCaFile();
/// The proxy the steps before the handshake go through: the proxy setting, else, where requests
/// read the environment (`get_env`), the usual variables with no_proxy applied.
std::optional<std::string> ProxyBeforeHandshake(
    const TEndpoint& gateway, const std::string& proxy_setting,
    const std::function<std::optional<std::string>(const char* name)>& get_env);
/// The fix for a certificate whose issuer this machine does not trust.
std::string UntrustedIssuerFix();

}  // namespace trelvo::check_platform
