#include "gateway/session.h"

#include <boost/asio/dispatch.hpp>
#include <cstdio>

namespace trelvo::gateway {

TSession::TSession(TServerState& server, tcp::socket socket, std::string peer, uint64_t id)
    : Id(id),
      Server(server),
      Peer(std::move(peer)),
      Executor(socket.get_executor()),
      Socket(std::move(socket)),
      Timer(Executor) {}

TSession::~TSession() {
  // Only a failing mutex or allocation could throw here; a destructor must not pass it on.
  try {
    Server.Unregister(Id);
  } catch (...) {
    std::fputs("trelvo-gateway: a closed connection could not be unregistered\n", stderr);
  }
}

void TSession::Start() {
  asio::dispatch(Executor, [self = shared_from_this()] { self->AwaitFirstByte(); });
}

void TSession::Stop() {
  StopRequested = true;
  if (State == EState::Working || State == EState::Writing) return;
  Close();
}

void TSession::Abort() {
  if (State == EState::Writing) {
    Cut = "closed after " + std::to_string(Sent) +
          " bytes: answers waiting for their readers passed " +
          std::to_string(kAnswerBacklogLimit >> 20) + " MiB, and this one had waited longest";
  }
  StopRequested = true;
  Close();
}

void TSession::Close() {
  beast::error_code ignored;
  if (Stream) {
    Tcp().close();
  } else {
    Socket.close(ignored);
  }
  Timer.cancel();
}

/// A connection costs only its socket until the client sends something: the TLS state and
/// its buffers are made when the handshake begins.
void TSession::AwaitFirstByte() {
  if (StopRequested) return;
  State = EState::Waiting;
  Deadline = std::chrono::steady_clock::now() + kReadTimeout;
  Timer.expires_at(Deadline);
  Timer.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec && !self->Stream) {
      beast::error_code ignored;
      self->Socket.close(ignored);
    }
  });
  Socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
    self->Timer.cancel();
    // The timer may have closed the socket in the same moment the client spoke.
    if (!ec && !self->StopRequested && self->Socket.is_open()) self->Handshake();
  });
}

void TSession::Handshake() {
  Tls = Server.CurrentTls();
  Stream.emplace(std::move(Socket), *Tls);
  beast::error_code ignored;  // without it, answers wait for more to send; not fatal
  Tcp().socket().set_option(tcp::no_delay(true), ignored);
  Tcp().expires_at(Deadline);
  Stream->async_handshake(ssl::stream_base::server,
                          [self = shared_from_this()](beast::error_code ec) {
                            if (!ec) self->ReadHead();
                          });
}

/// The TLS close, bounded; then the socket closes with the last reference.
void TSession::Shutdown() {
  State = EState::Closing;
  Tcp().expires_after(kCloseTimeout);
  Stream->async_shutdown([self = shared_from_this()](beast::error_code) {});
}

/// Ends the sending side, then reads and drops what the client still sends, for a while, so
/// that closing with unread data does not reset the connection before the answer is read.
void TSession::Drain() {
  State = EState::Closing;
  if (StopRequested) return;
  beast::error_code ignored;
  Tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
  DrainBuffer.resize(16 * 1024);
  Tcp().expires_after(kDrainTimeout);
  DrainSome();
}

void TSession::DrainSome() {
  Tcp().async_read_some(asio::buffer(DrainBuffer),
                        [self = shared_from_this()](beast::error_code ec, size_t n) {
                          self->Drained += n;
                          if (!ec && self->Drained < kDrainLimit) self->DrainSome();
                        });
}

}  // namespace trelvo::gateway
