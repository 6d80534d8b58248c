// The real trelvo-gateway executable, started for a test on 127.0.0.1 and a free port.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "https_client.h"
#include "process.h"

namespace trelvo::gateway::e2e {

/// Where the executables under test are (set by the build).
inline std::string GatewayBinary() { return TRELVO_GATEWAY_BIN; }

/// The settings that trelvo.ini gave, as a client reads them.
struct TClientSettings {
  std::string BaseAddress;
  std::string AccountToken;
  std::string InstanceId;
  std::string CaFile;
};

/// Reads the [gateway] keys of a trelvo.ini; empty fields for keys it lacks.
TClientSettings ReadClientSettings(const std::string& path);

/// One running gateway. Starting waits (bounded) for its start line and reads the port and the
/// client settings from it; a gateway that does not start fails the test with its output.
class TGatewayProcess {
 public:
  TGatewayProcess(const std::string& data_dir, const std::vector<std::string>& extra_args = {});
  /// Stops the gateway if it still runs; a gateway that does not end cleanly (status 0, e.g.
  /// after a sanitizer report) fails the test.
  ~TGatewayProcess();
  TGatewayProcess(const TGatewayProcess&) = delete;
  TGatewayProcess& operator=(const TGatewayProcess&) = delete;

  int Port() const { return BoundPort; }
  const std::string& SettingsFile() const { return Settings; }
  const TClientSettings& Client() const { return ClientSettings; }
  THttpsTarget Target() const { return {"127.0.0.1", BoundPort, ClientSettings.CaFile}; }
  trelvo::e2e::TChild& Process() { return *Child; }
  bool Started() const { return BoundPort > 0; }

  THttpsResponse Get(const std::string& target) const { return Fetch(Target(), "GET", target); }

  /// GET /send/{token}/?{query} with this gateway's token.
  THttpsResponse Send(const std::string& query) const;

  /// The query of a valid send, with this gateway's instance id and an encoded message.
  std::string Query(const std::string& to, const std::string& encoded_msg) const;

  /// The number of messages the API lists (at most 1000).
  size_t StoredCount() const;

  /// SIGTERM, then waits for the end; the exit status, or -1.
  int Stop();

  /// SIGKILL, as a crash would end it; the gateway is then not expected to end cleanly.
  void Kill();

 private:
  std::unique_ptr<trelvo::e2e::TChild> Child;
  int BoundPort = 0;
  bool Killed = false;
  std::string Settings;
  TClientSettings ClientSettings;
};

}  // namespace trelvo::gateway::e2e
