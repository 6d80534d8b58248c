// The gateway's HTTPS server: connections, TLS, the limits that keep slow and greedy clients from
// holding it, and the request log. What each request gets is decided by the routes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "gateway/chaos.h"
#include "gateway/send_request.h"

namespace trelvo::gateway {

class TMessageStore;

/// Time allowed for the TLS handshake, for each request's head (counted from the end of the
/// previous answer, so it bounds idle connections too), for its body, and for each piece of an
/// answer to be taken by its reader (a reader that takes nothing for that long is cut off).
inline constexpr int kReadTimeoutSeconds = 10;
/// Bytes of request line and headers accepted in one request.
inline constexpr size_t kHeadLimit = 16 * 1024;
/// Bytes of request body accepted (and thrown away: no address uses a body).
inline constexpr size_t kBodyLimit = 16 * 1024;
/// Bytes of answers waiting for their readers, over all connections, past which the connections
/// whose answers have waited longest are closed.
inline constexpr size_t kAnswerBacklogLimit = 8 * 1024 * 1024;
/// One source address may hold at most this share of the connection cap (a quarter), so that
/// one client cannot lock the others out.
inline constexpr size_t kPeerShare = 4;
/// How often a running server asks whether its certificate is due for renewal.
inline constexpr int kRenewalCheckSeconds = 6 * 3600;

/// What the server needs to run.
struct TServerConfig {
  std::string Host = "127.0.0.1";
  int Port = 8443;  ///< 0: any free port
  std::string CertificateFile;
  std::string KeyFile;
  TCredentials Credentials;
  TChaosOptions Chaos;
  std::string UiPassword;        ///< when set, the page and the API need it (basic auth, any user)
  size_t Threads = 8;            ///< threads that run the long routes (listings, counts)
  size_t MaxConnections = 1000;  ///< connections open at once; more are closed at once, and so
                                 ///< are more than a kPeerShare'th of it from one address
  /// Makes a new server certificate when the current one is due (in CertificateFile and KeyFile)
  /// and says so in `note`; true when it did. Called now and then while serving; may be empty.
  std::function<bool(std::string& note)> RenewCertificate;
};

/// One HTTPS server on one address. Bind, then Serve on one thread; Stop from any other. Every
/// request is logged on standard error, one line each once its answer is written (or cut off),
/// secrets masked; so are connections turned away at the caps, once a burst with a count.
///
/// Connections cost no thread while they wait: a few threads carry every connection's TLS and
/// reading, each connection staying on one of them, and answer the short routes themselves;
/// the long ones run on a pool of their own. Each connection must finish its TLS handshake, and
/// each request its head, within kReadTimeout; a head holds at most kHeadLimit bytes and must
/// frame its body one way only (HTTP/1.1's Host, Transfer-Encoding and target rules; see
/// http_rules.h, and field_lines.h for its lines); a chunked body is read as chunked_body.h
/// does, each of its parts bounded. Every refusal is answered, logged and counted, and closes
/// the connection. A request that announces a body larger than kBodyLimit is refused before any
/// of it is read, after the checks of its head (password, address, method); "Expect:
/// 100-continue" is answered before a body is read. Pipelined requests are answered one after
/// another, in order. Large answers are written piece by piece as their readers take them, and
/// what waits for readers is bounded by kAnswerBacklogLimit in all.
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

  /// Makes Serve return once the requests in flight are answered; connections waiting for a
  /// request are closed. Safe to call from any thread, more than once, also before Serve.
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl;
};

/// The current time as stored and shown, UTC with milliseconds: "2025-03-05T10:59:01.123Z".
std::string UtcTimestamp();

}  // namespace trelvo::gateway
