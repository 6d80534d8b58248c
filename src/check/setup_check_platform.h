// What only the platform can do for trelvo --check: setup_check-posix.cpp and
// setup_check-win32.cpp each define these, and ProcessSetupCheckTools (setup_check_tools.cpp)
// hands them to the check with the tools every platform shares.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "browser/http_client.h"
#include "check/setup_check.h"

namespace trelvo::check_platform {

TPathFacts InspectPath(const std::string& path);
bool CanRead(const std::string& path, std::string& error);
bool StartHttps(std::string& error);
bool Resolve(const std::string& host, std::vector<std::string>& addresses, std::string& error);
bool Connect(const std::string& address, int port, std::chrono::milliseconds bound,
             std::string& error);
browser::TTlsProbe ProbeTls(const std::string& base_address, const browser::THttpOptions& options);

}  // namespace trelvo::check_platform
