// The gateway's HTTPS server: the send endpoint, the page, the API and the request log.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "gateway/chaos.h"
#include "gateway/send_request.h"

namespace trelvo::gateway {

class TMessageStore;

/// What the server needs to run.
struct TServerConfig {
  std::string Host = "127.0.0.1";
  int Port = 8443;  ///< 0: any free port
  std::string CertificateFile;
  std::string KeyFile;
  TCredentials Credentials;
  TChaosOptions Chaos;
  std::string UiPassword;  ///< when set, the page and the API need it (basic auth, any user)
  size_t Threads = 8;
};

/// One HTTPS server on one address. Bind, then Serve on one thread; Stop from any other. Every
/// request is logged on standard error, one line each, secrets masked.
class TGatewayServer {
 public:
  TGatewayServer(TServerConfig config, TMessageStore& store);
  ~TGatewayServer();
  TGatewayServer(const TGatewayServer&) = delete;
  TGatewayServer& operator=(const TGatewayServer&) = delete;

  /// Takes the address; returns the port actually bound. Throws std::runtime_error when the
  /// certificate cannot be loaded or the address cannot be bound.
  int Bind();

  /// Answers requests until Stop; in-flight requests finish first. False when serving failed.
  bool Serve();

  /// Makes Serve return. Safe to call from any thread, more than once; has no effect before
  /// Serve has started listening, so a caller that may be early calls again until Serve returns.
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl;
};

/// The current time as stored and shown, UTC with milliseconds: "2025-03-05T10:59:01.123Z".
std::string UtcTimestamp();

}  // namespace trelvo::gateway
