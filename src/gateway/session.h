// One client connection of the gateway's server, in the phases it goes through: the TLS
// handshake, reading a request, routing it, writing the answer, and the close. Each phase is
// written in a file of its own (session.cpp holds the connection's life, the handshake and the
// close). For server_state.cpp only.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway/chunked_body.h"
#include "gateway/routes.h"
#include "gateway/server_state.h"

namespace trelvo::gateway {

namespace beast = boost::beast;
namespace http = beast::http;

inline constexpr std::chrono::seconds kReadTimeout{kReadTimeoutSeconds};
inline constexpr std::chrono::seconds kWriteTimeout{kReadTimeoutSeconds};
/// How long a closing connection waits for the client's side of the TLS close.
inline constexpr std::chrono::seconds kCloseTimeout{1};
/// How long a refused connection keeps reading (and dropping) what the client still sends, so
/// that the client reads the refusal before the connection is reset.
inline constexpr std::chrono::seconds kDrainTimeout{2};
inline constexpr size_t kDrainLimit = 1 << 20;

/// One client connection: TLS, then request after request until it closes, times out or the
/// server stops. Everything it does runs on its context's one thread, but for the long routes,
/// which run on a worker while the connection waits.
class TSession : public std::enable_shared_from_this<TSession> {
 public:
  TSession(TServerState& server, tcp::socket socket, std::string peer, uint64_t id);
  ~TSession();
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  void Start();
  /// Ends a connection that is not working on a request; one with a request in flight answers
  /// it first and closes after it.
  void Stop();
  /// Ends the connection whatever it is doing: its unread answer gives way to others.
  void Abort();

  const asio::any_io_executor& GetExecutor() const { return Executor; }

  const uint64_t Id;  ///< never reused, unlike an address

 private:
  enum class EState { Waiting, Working, Writing, Closing };

  beast::tcp_stream& Tcp() { return beast::get_lowest_layer(*Stream); }

  // The handshake (session.cpp).
  void AwaitFirstByte();
  void Handshake();

  // Reading a request (session_read.cpp).
  void ReadHead();
  void ReadHeadBytes();
  void OnHead(beast::error_code ec);
  void ReadBody();
  void ReadBodyBytes();
  static TAnswer BodyTooLarge();

  // Routing it (session_route.cpp).
  void Run();
  void Refuse(TAnswer answer);
  void Answer(TAnswer answer, bool unread_input);

  /// Runs `work` on the worker pool, then what it returns on this connection's thread. The
  /// context is kept running meanwhile, also when the server is stopping.
  template <typename TWorkFunction>
  void OnWorker(TWorkFunction work) {
    asio::post(*Server.Workers, [executor = Executor, work = std::move(work),
                                 guard = asio::make_work_guard(Executor)]() mutable {
      asio::post(executor, work());
    });
  }

  // Writing the answer (session_write.cpp).
  template <typename TMessage>
  void SetFields(TMessage& response, const TAnswer& answer, bool keep_alive);
  void Write(TAnswer answer);
  void WriteRaw(TAnswer answer);
  void WritePiece(bool keep_alive);
  void NextPiece(bool keep_alive);
  void Finish(bool keep_alive);
  void Ended(const beast::error_code& ec);
  void Release();

  // The close (session.cpp).
  void Close();
  void Shutdown();
  void Drain();
  void DrainSome();

  TServerState& Server;
  const std::string Peer;
  const asio::any_io_executor Executor;
  tcp::socket Socket;  ///< until the handshake begins; then it lives on in Stream
  std::shared_ptr<ssl::context> Tls;
  std::optional<beast::ssl_stream<beast::tcp_stream>> Stream;
  asio::steady_timer Timer;  ///< the first byte's deadline, then the answers' hold time
  std::chrono::steady_clock::time_point Deadline;
  beast::flat_buffer Buffer;
  std::optional<http::request_parser<http::empty_body>> Parser;  ///< the head's fields
  size_t HeadSize = 0;                                           ///< bytes of the head
  std::optional<TChunkedBody> Chunked;  ///< a chunked body's reader, while it is read
  uint64_t BodyLeft = 0;                ///< bytes still to come of a body of known length
  std::optional<http::response<http::string_body>> Response;
  std::optional<http::response<http::buffer_body>> Streamed;
  std::optional<http::response_serializer<http::buffer_body>> Serializer;
  std::function<std::string()> More;  ///< the rest of a streamed answer
  std::string Piece;                  ///< the piece of it being written
  TAnswer Logged;                     ///< the answer being written, as the log shows it
  size_t Sent = 0;                    ///< bytes of the answer written so far
  std::string Cut;                    ///< why the answer ended before its end
  std::string RawTarget;              ///< the request line's target, byte for byte
  TRequestHead Head;
  EState State = EState::Waiting;
  bool KeepAlive = false;
  bool IsHead = false;
  bool UnreadInput = false;
  bool StopRequested = false;
  std::vector<char> DrainBuffer;
  size_t Drained = 0;
};

}  // namespace trelvo::gateway
