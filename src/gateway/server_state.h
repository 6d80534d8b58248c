// What the gateway's server and its connections share: the configuration, the routes, the
// answer backlog, the sessions alive, the I/O contexts and the log. For server.cpp and the
// session's files only.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "gateway/answer_backlog.h"
#include "gateway/request_log.h"
#include "gateway/routes.h"
#include "gateway/server.h"

namespace trelvo::gateway {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

class TSession;
using TWork = asio::executor_work_guard<asio::io_context::executor_type>;

/// One context and one thread for each share of the connections, so that a connection's steps
/// never cross between threads; as many as a quarter of the cores, from 2 to 4.
std::vector<std::unique_ptr<asio::io_context>> MakeContexts();

/// A TLS context with the server's protocol rules and the certificate and key in `config`.
/// Throws std::runtime_error, with the fix, when they cannot be loaded.
std::shared_ptr<ssl::context> LoadTls(const TServerConfig& config);

/// Everything the server and its connections share.
struct TServerState {
  TServerConfig Config;
  TRoutes Routes;
  TAnswerBacklog Backlog{kAnswerBacklogLimit};
  std::mutex TlsMutex;
  std::shared_ptr<ssl::context> Tls;  ///< for new connections; replaced when renewed
  std::mutex LogMutex;
  std::mutex SessionsMutex;
  struct TRegistered {
    TSession* Session;
    std::string Peer;
  };
  std::unordered_map<uint64_t, TRegistered> Sessions;
  std::unordered_map<std::string, size_t> PeerConnections;  ///< open connections by address
  uint64_t LastSessionId = 0;                               ///< on the first context only
  size_t MaxConnections = 1;
  size_t MaxPeerConnections = 1;  ///< open connections one address may hold
  // Connections turned away are logged once a burst (on the first context only): the first
  // at once, then how many more each second while they go on.
  size_t TurnedAwayInBurst = 0;
  bool InTurnAwayBurst = false;
  std::string LastTurnedAway;
  std::atomic<bool> Stopping{false};
  std::atomic<bool> Finished{false};
  std::atomic<int> InlineRoutes{0};  ///< short routes being answered on the I/O threads
  std::unique_ptr<asio::thread_pool> Workers;
  // Declared after what sessions use, so that they go first: their pending handlers still hold
  // sessions, which use the members above when they end.
  std::vector<std::unique_ptr<asio::io_context>> Contexts = MakeContexts();
  std::vector<TWork> Work;  ///< keeps every context running until the server stops
  size_t NextContext = 0;
  // The acceptor and the server's timers live on the first context.
  tcp::acceptor Acceptor{*Contexts[0]};
  asio::steady_timer AcceptPause{*Contexts[0]};
  asio::steady_timer StopDeadline{*Contexts[0]};
  asio::steady_timer RenewalTimer{*Contexts[0]};
  asio::steady_timer TurnAwayTimer{*Contexts[0]};

  TServerState(TServerConfig config, TMessageStore& store)
      : Config(std::move(config)),
        Routes({Config.Credentials, Config.Chaos, Config.UiPassword}, store) {}

  asio::io_context& Control() { return *Contexts[0]; }

  std::shared_ptr<ssl::context> CurrentTls() {
    std::lock_guard lock(TlsMutex);
    return Tls;
  }

  /// One line on standard error, whole.
  void Line(const std::string& line) {
    std::lock_guard lock(LogMutex);
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  /// The request log's line for an answer, and what went wrong writing it (`cut`, or nothing).
  void Log(const std::string& peer, const std::string& method, const std::string& target,
           const TAnswer& answer, const std::string& cut) {
    std::string line =
        RequestLogLine({UtcTimestamp(), peer, method, target, answer.Status}, Config.Credentials);
    if (!cut.empty()) line += " " + cut;
    std::lock_guard lock(LogMutex);
    if (!answer.LogNote.empty()) {
      std::fprintf(stderr, "trelvo-gateway: %s\n", answer.LogNote.c_str());
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  /// A connection closed in the middle of a request head that came too slowly.
  void LogCutOff(const std::string& peer) {
    Line(UtcTimestamp() + " " + peer + " cut off: no complete request within " +
         std::to_string(kReadTimeoutSeconds) + " s");
  }

  /// Why a connection was not taken, or "" when it was: the server's cap, or its address's.
  std::string Register(TSession* session, const std::string& peer);

  void Unregister(uint64_t id) {
    Backlog.Release(id);
    std::lock_guard lock(SessionsMutex);
    const auto it = Sessions.find(id);
    if (it == Sessions.end()) return;  // turned away, never registered
    if (const auto peer = PeerConnections.find(it->second.Peer);
        peer != PeerConnections.end() && --peer->second == 0) {
      PeerConnections.erase(peer);
    }
    Sessions.erase(it);
    if (Sessions.empty() && Stopping && !Finished) {
      asio::post(Control(), [this] { StopDeadline.cancel(); });
    }
  }

  /// Logs a connection turned away `why`, once a burst.
  void LogTurnedAway(const std::string& peer, const std::string& why);
  void EndTurnAwaySecond();

  /// The sessions still alive among `chosen` (all of them when empty); the others are ending.
  std::vector<std::shared_ptr<TSession>> Live(const std::vector<uint64_t>* chosen);

  /// Counts what session `id` holds for its reader and closes the connections the backlog gives
  /// up.
  void Hold(uint64_t id, size_t bytes);

  void Accept();
  void BeginStop();
  void ScheduleRenewal();
};

}  // namespace trelvo::gateway
