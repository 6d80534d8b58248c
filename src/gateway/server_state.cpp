#include "gateway/server_state.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "gateway/session.h"

namespace trelvo::gateway {
namespace {

namespace beast = boost::beast;

/// How long Stop waits for the requests in flight before it ends every connection.
constexpr std::chrono::seconds kStopTimeout{15};
/// TLS 1.2 suites with forward secrecy and authenticated encryption only; TLS 1.3 has no others.
constexpr const char* kTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20";

/// The address alone, IPv4 addresses that arrived on an IPv6 socket shown as IPv4.
std::string PeerAddress(const tcp::socket& socket) {
  beast::error_code ec;
  asio::ip::address address = socket.remote_endpoint(ec).address();
  if (ec) return "-";
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

}  // namespace

std::vector<std::unique_ptr<asio::io_context>> MakeContexts() {
  const size_t count = std::clamp<size_t>(std::thread::hardware_concurrency() / 4, 2, 4);
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (size_t i = 0; i < count; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
  return contexts;
}

std::shared_ptr<ssl::context> LoadTls(const TServerConfig& config) {
  auto tls = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* context = tls->native_handle();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_options(
      context, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
  // Idle connections keep no read and write buffers.
  SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
  const bool loaded =
      SSL_CTX_set_cipher_list(context, kTls12Ciphers) == 1 &&
      SSL_CTX_use_certificate_chain_file(context, config.CertificateFile.c_str()) == 1 &&
      SSL_CTX_use_PrivateKey_file(context, config.KeyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
      SSL_CTX_check_private_key(context) == 1;
  if (!loaded) {
    throw std::runtime_error("cannot load the server certificate " + config.CertificateFile +
                             " or its key " + config.KeyFile +
                             "; delete both to have them made again");
  }
  return tls;
}

std::string TServerState::Register(TSession* session, const std::string& peer) {
  std::lock_guard lock(SessionsMutex);
  if (Sessions.size() >= MaxConnections) {
    return std::to_string(MaxConnections) + " connections are open, the most this gateway takes";
  }
  size_t& held = PeerConnections[peer];
  if (held >= MaxPeerConnections) {
    return std::to_string(held) + " connections are open from this address, the most one " +
           "address may hold (" + std::to_string(MaxConnections) + " / " +
           std::to_string(kPeerShare) + ")";
  }
  ++held;
  Sessions.emplace(session->Id, TRegistered{session, peer});
  return "";
}

void TServerState::LogTurnedAway(const std::string& peer, const std::string& why) {
  const std::string line = peer + " turned away: " + why;
  if (InTurnAwayBurst) {
    ++TurnedAwayInBurst;
    LastTurnedAway = line;
    return;
  }
  Line(UtcTimestamp() + " " + line);
  InTurnAwayBurst = true;
  TurnAwayTimer.expires_after(std::chrono::seconds(1));
  TurnAwayTimer.async_wait([this](beast::error_code ec) {
    if (!ec) EndTurnAwaySecond();
  });
}

void TServerState::EndTurnAwaySecond() {
  if (TurnedAwayInBurst == 0) {
    InTurnAwayBurst = false;
    return;
  }
  Line(UtcTimestamp() + " " + std::to_string(TurnedAwayInBurst) +
       " more connections turned away in the last second; the last: " + LastTurnedAway);
  TurnedAwayInBurst = 0;
  TurnAwayTimer.expires_after(std::chrono::seconds(1));
  TurnAwayTimer.async_wait([this](beast::error_code ec) {
    if (!ec) EndTurnAwaySecond();
  });
}

std::vector<std::shared_ptr<TSession>> TServerState::Live(const std::vector<uint64_t>* chosen) {
  std::vector<std::shared_ptr<TSession>> live;
  auto take = [&live](TSession* session) {
    // Empty for a session already ending (it waits for this lock to unregister).
    if (std::shared_ptr<TSession> one = session->weak_from_this().lock()) {
      live.push_back(std::move(one));
    }
  };
  std::lock_guard lock(SessionsMutex);
  if (!chosen) {
    for (const auto& [id, registered] : Sessions) take(registered.Session);
    return live;
  }
  for (const uint64_t id : *chosen) {
    if (const auto it = Sessions.find(id); it != Sessions.end()) take(it->second.Session);
  }
  return live;
}

void TServerState::Hold(uint64_t id, size_t bytes) {
  const std::vector<uint64_t> closed = Backlog.Hold(id, bytes, TAnswerBacklog::TClock::now());
  if (closed.empty()) return;
  // The last reference to a session may go here, outside the lock its destructor takes.
  for (std::shared_ptr<TSession>& victim : Live(&closed)) {
    auto executor = victim->GetExecutor();
    asio::post(executor, [victim = std::move(victim)] { victim->Abort(); });
  }
}

void TServerState::Accept() {
  asio::io_context& context = *Contexts[NextContext++ % Contexts.size()];
  Acceptor.async_accept(context, [this](beast::error_code ec, tcp::socket socket) {
    if (Stopping || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, for instance: pause rather than spin, then take connections again.
      AcceptPause.expires_after(std::chrono::milliseconds(100));
      AcceptPause.async_wait([this](beast::error_code wait) {
        if (!wait && !Stopping) Accept();
      });
      return;
    }
    const std::string peer = PeerAddress(socket);
    auto session = std::make_shared<TSession>(*this, std::move(socket), peer, ++LastSessionId);
    if (const std::string refused = Register(session.get(), peer); refused.empty()) {
      session->Start();
    } else {
      // Over a cap, the connection closes at once: its session ends here, never registered.
      LogTurnedAway(peer, refused);
    }
    Accept();
  });
}

void TServerState::ScheduleRenewal() {
  if (!Config.RenewCertificate) return;
  RenewalTimer.expires_after(std::chrono::seconds(kRenewalCheckSeconds));
  RenewalTimer.async_wait([this](beast::error_code ec) {
    if (ec || Stopping) return;
    // Making a key and reading files is no work for the thread that carries connections.
    asio::post(*Workers, [this, guard = asio::make_work_guard(Control())] {
      std::string note;
      try {
        if (Config.RenewCertificate(note)) {
          std::shared_ptr<ssl::context> renewed = LoadTls(Config);
          std::lock_guard lock(TlsMutex);
          Tls = std::move(renewed);
        }
      } catch (const std::exception& e) {
        note = std::string("cannot renew the server certificate: ") + e.what() +
               "; the current one stays until the next try";
      }
      if (!note.empty()) Line("trelvo-gateway: " + note);
      asio::post(Control(), [this] { ScheduleRenewal(); });
    });
  });
}

void TServerState::BeginStop() {
  if (Stopping.exchange(true)) return;
  beast::error_code ignored;
  Acceptor.close(ignored);
  AcceptPause.cancel();
  RenewalTimer.cancel();
  TurnAwayTimer.cancel();
  std::vector<std::shared_ptr<TSession>> live = Live(nullptr);
  // Each session's stop is handed to its context before the contexts may end: a context whose
  // work ran out first would never run it, and the session it holds would keep the server
  // from ending until the deadline below.
  for (std::shared_ptr<TSession>& session : live) {
    auto executor = session->GetExecutor();
    asio::post(executor, [session = std::move(session)] { session->Stop(); });
  }
  // Each context now runs only as long as it has connections to finish.
  for (TWork& work : Work) work.reset();
  if (live.empty()) return;
  // Requests in flight get their answer; a server that cannot finish them ends anyway.
  StopDeadline.expires_after(kStopTimeout);
  StopDeadline.async_wait([this](beast::error_code ec) {
    if (ec) return;
    for (auto& context : Contexts) context->stop();
  });
}

}  // namespace trelvo::gateway
