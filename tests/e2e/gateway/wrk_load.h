// wrk driving a running gateway's send endpoint with the load script (load.lua), and the
// figures that script prints.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "gateway_process.h"

namespace trelvo::gateway::e2e {

/// Where wrk is (set by the build); a missing one fails the tests that need it.
std::string WrkExecutable();

/// wrk against `gateway`'s send endpoint: 4 threads of one connection each, so that a thread
/// that stops itself has nothing in flight; the threads stop sending after `send_seconds` and
/// wrk ends after `wrk_seconds`. Every message goes to `to` and starts with `encoded_prefix`.
/// `extra` options (e.g. "--timeout", "10s") come before the script.
trelvo::e2e::TCommand WrkSendCommand(const TGatewayProcess& gateway, const std::string& to,
                                     const std::string& encoded_prefix, int wrk_seconds,
                                     int send_seconds, const std::vector<std::string>& extra = {});

/// The "LOAD name=value ..." figures of the script's output, whole-number parts only.
std::map<std::string, long long> LoadFigures(const std::string& output);

}  // namespace trelvo::gateway::e2e
