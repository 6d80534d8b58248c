#include "gateway/server.h"

#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <vector>

#include "gateway/message_store.h"
#include "gateway/request_log.h"
#include "gateway/routes.h"

namespace trelvo::gateway {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds kReadTimeout{kReadTimeoutSeconds};
constexpr std::chrono::seconds kWriteTimeout{kReadTimeoutSeconds};
/// How long a closing connection waits for the client's side of the TLS close.
constexpr std::chrono::seconds kCloseTimeout{1};
/// How long a refused connection keeps reading (and dropping) what the client still sends, so
/// that the client reads the refusal before the connection is reset.
constexpr std::chrono::seconds kDrainTimeout{2};
constexpr size_t kDrainLimit = 1 << 20;
/// How long Stop waits for the requests in flight before it ends every connection.
constexpr std::chrono::seconds kStopTimeout{15};
/// TLS 1.2 suites with forward secrecy and authenticated encryption only; TLS 1.3 has no others.
constexpr const char* kTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20";

std::string View(beast::string_view text) { return std::string(text.data(), text.size()); }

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

bool IsHttpError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

}  // namespace

std::string UtcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

namespace {

class TSession;

/// Everything the server and its connections share.
struct TServerState {
  TServerConfig Config;
  TRoutes Routes;
  ssl::context Tls{ssl::context::tls_server};
  std::mutex LogMutex;
  std::mutex SessionsMutex;
  std::unordered_set<TSession*> Sessions;
  size_t MaxConnections = 1;
  std::atomic<bool> Stopping{false};
  std::atomic<bool> Finished{false};
  std::unique_ptr<asio::thread_pool> Workers;
  // Declared last so that it goes first: its pending handlers still hold sessions, which use the
  // members above when they end.
  asio::io_context Io;
  asio::strand<asio::io_context::executor_type> Control{asio::make_strand(Io)};
  tcp::acceptor Acceptor{Control};
  asio::steady_timer AcceptPause{Control};
  asio::steady_timer StopDeadline{Control};

  TServerState(TServerConfig config, TMessageStore& store)
      : Config(std::move(config)),
        Routes({Config.Credentials, Config.Chaos, Config.UiPassword}, store) {}

  void Log(const std::string& peer, const std::string& method, const std::string& target,
           const TAnswer& answer) {
    const std::string line =
        RequestLogLine({UtcTimestamp(), peer, method, target, answer.Status}, Config.Credentials);
    std::lock_guard lock(LogMutex);
    if (!answer.LogNote.empty())
      std::fprintf(stderr, "trelvo-gateway: %s\n", answer.LogNote.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  /// A connection closed in the middle of a request head that came too slowly.
  void LogCutOff(const std::string& peer) {
    const std::string line = UtcTimestamp() + " " + peer + " cut off: no complete request within " +
                             std::to_string(kReadTimeoutSeconds) + " s";
    std::lock_guard lock(LogMutex);
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  bool Register(TSession* session) {
    std::lock_guard lock(SessionsMutex);
    if (Sessions.size() >= MaxConnections) return false;
    Sessions.insert(session);
    return true;
  }

  void Unregister(TSession* session) {
    std::lock_guard lock(SessionsMutex);
    Sessions.erase(session);
    if (Sessions.empty() && Stopping && !Finished) {
      asio::post(Control, [this] { StopDeadline.cancel(); });
    }
  }

  void Accept();
  void BeginStop();
};

/// One client connection: TLS, then request after request until it closes, times out or the
/// server stops. Everything it does runs on its own strand.
class TSession : public std::enable_shared_from_this<TSession> {
 public:
  TSession(TServerState& server, tcp::socket socket)
      : Server(server),
        Peer(PeerAddress(socket)),
        Strand(socket.get_executor()),
        Socket(std::move(socket)),
        Timer(Strand) {}

  ~TSession() {
    // Only a failing mutex or allocation could throw here; a destructor must not pass it on.
    try {
      Server.Unregister(this);
    } catch (...) {
    }
  }

  void Start() {
    asio::dispatch(Strand, [self = shared_from_this()] { self->AwaitFirstByte(); });
  }

  /// Ends a connection that is not working on a request; one with a request in flight answers
  /// it first and closes after it.
  void Stop() {
    StopRequested = true;
    if (State == EState::Working || State == EState::Writing) return;
    beast::error_code ignored;
    if (Stream) {
      Tcp().close();
    } else {
      Socket.close(ignored);
    }
    Timer.cancel();
  }

  const asio::any_io_executor& Executor() const { return Strand; }

 private:
  enum class EState { Waiting, Working, Writing, Closing };

  beast::tcp_stream& Tcp() { return beast::get_lowest_layer(*Stream); }

  /// A connection costs only its socket until the client sends something: the TLS state and
  /// its buffers are made when the handshake begins.
  void AwaitFirstByte() {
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

  void Handshake() {
    Stream.emplace(std::move(Socket), Server.Tls);
    beast::error_code ignored;  // without it, answers wait for more to send; not fatal
    Tcp().socket().set_option(tcp::no_delay(true), ignored);
    Tcp().expires_at(Deadline);
    Stream->async_handshake(ssl::stream_base::server,
                            [self = shared_from_this()](beast::error_code ec) {
                              if (!ec) self->ReadHead();
                            });
  }

  void ReadHead() {
    if (StopRequested) return Shutdown();
    State = EState::Waiting;
    Parser.emplace();
    Parser->header_limit(static_cast<std::uint32_t>(kHeadLimit));
    // The announced length is judged after the head's checks, not by the parser. (The largest
    // number rather than none: this Beast compares an announced length with none as larger.)
    Parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    Tcp().expires_after(kReadTimeout);
    ReadRequestLine();
  }

  /// Reads until the request line is whole, keeps its target as sent, and hands the parser a
  /// copy whose control bytes are replaced: the parser refuses them, while a target such as a
  /// message with an escape character in it is taken as it came (and logged escaped).
  void ReadRequestLine() {
    const auto bytes = static_cast<char*>(Buffer.data().data());
    size_t start = 0;
    while (start < Buffer.size() && (bytes[start] == '\r' || bytes[start] == '\n')) ++start;
    Buffer.consume(start);
    const std::string_view data(static_cast<const char*>(Buffer.data().data()), Buffer.size());
    const size_t end = data.find('\n');
    if (end == std::string_view::npos) {
      if (Buffer.size() >= kHeadLimit) return OnHead(http::error::header_limit);
      Stream->async_read_some(Buffer.prepare(4096), [self = shared_from_this()](
                                                        beast::error_code ec, size_t n) {
        self->Buffer.commit(n);
        if (ec)
          return self->OnHead(
              ec == asio::error::eof && self->Buffer.size() == 0 ? http::error::end_of_stream : ec);
        self->ReadRequestLine();
      });
      return;
    }
    const std::string_view line = data.substr(0, end);
    const size_t first = line.find(' ');
    const size_t last = line.rfind(' ');
    RawTarget.clear();
    if (first != std::string_view::npos && last > first) {
      RawTarget = std::string(line.substr(first + 1, last - first - 1));
      char* target = static_cast<char*>(Buffer.data().data()) + first + 1;
      for (size_t i = 0; i < RawTarget.size(); ++i) {
        const auto byte = static_cast<unsigned char>(target[i]);
        if (byte < 0x20 || byte == 0x7F) target[i] = '_';
      }
    }
    http::async_read_header(
        *Stream, Buffer, *Parser,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
  }

  void OnHead(beast::error_code ec) {
    if (ec == beast::error::timeout) {
      // An idle connection just ends; one that began a request and was too slow is logged.
      if (Parser->got_some() || Buffer.size() > 0) {
        Server.LogCutOff(Peer);
      }
      return;
    }
    if (ec == http::error::header_limit) {
      return Refuse(ErrorAnswer(431, "request head too large: the limit is " +
                                         std::to_string(kHeadLimit) +
                                         " bytes of request line and headers"));
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return;
    if (ec) {
      if (IsHttpError(ec)) return Refuse(ErrorAnswer(400, "malformed request: " + ec.message()));
      return;  // closed, reset or TLS failure: nobody to answer
    }
    State = EState::Working;
    const auto& request = Parser->get();
    Head = {View(request.method_string()), RawTarget, Peer,
            View(request[http::field::authorization])};
    KeepAlive = request.keep_alive();
    IsHead = request.method() == http::verb::head;
    const bool has_body = !Parser->is_done();

    if (Head.Target.size() > kMaxTargetLength) {
      return Answer(ErrorAnswer(400, "request too long: the limit is " +
                                         std::to_string(kMaxTargetLength) + " bytes"),
                    has_body);
    }
    if (std::optional<TAnswer> refusal =
            Server.Routes.Refusal(Head, TLoginThrottle::TClock::now())) {
      return Answer(std::move(*refusal), has_body);
    }
    if (has_body) {
      const boost::optional<std::uint64_t> length = Parser->content_length();
      if (length && *length > kBodyLimit) return Answer(BodyTooLarge(), true);
      // A small body (or a chunked one, up to the limit) is read and thrown away.
      State = EState::Waiting;
      Parser->body_limit(kBodyLimit);
      Tcp().expires_after(kReadTimeout);
      http::async_read(*Stream, Buffer, *Parser,
                       [self = shared_from_this()](beast::error_code read, size_t) {
                         if (read == http::error::body_limit) {
                           self->State = EState::Working;
                           return self->Answer(BodyTooLarge(), true);
                         }
                         if (!read) self->Run();
                       });
      return;
    }
    Run();
  }

  static TAnswer BodyTooLarge() {
    return ErrorAnswer(413, "request body too large: the limit is " + std::to_string(kBodyLimit) +
                                " bytes, and no address uses one");
  }

  /// The routes run on the worker pool, so that storage and rendering never hold the threads
  /// that carry the connections.
  void Run() {
    State = EState::Working;
    asio::post(*Server.Workers, [self = shared_from_this()] {
      TAnswer answer = self->Server.Routes.Answer(self->Head);
      asio::post(self->Strand, [self, answer = std::move(answer)]() mutable {
        self->Answer(std::move(answer), false);
      });
    });
  }

  /// Refuses a request whose head could not be read: nothing of it is trusted, and the
  /// connection closes after the answer.
  void Refuse(TAnswer answer) {
    State = EState::Working;
    Head = {"", "", Peer, ""};
    KeepAlive = false;
    IsHead = false;
    Answer(std::move(answer), true);
  }

  /// Sends `answer`, after its hold time. `unread_input`: the client may still be sending (a body
  /// not read, a head not understood), so the connection closes after the answer.
  void Answer(TAnswer answer, bool unread_input) {
    UnreadInput = unread_input;
    if (answer.HoldMs > 0) {
      const int hold = answer.HoldMs;
      answer.HoldMs = 0;
      Timer.expires_after(std::chrono::milliseconds(hold));
      Timer.async_wait([self = shared_from_this(), answer = std::move(answer)](
                           beast::error_code) mutable { self->Write(std::move(answer)); });
      return;
    }
    Write(std::move(answer));
  }

  void Write(TAnswer answer) {
    State = EState::Writing;
    const bool keep_alive = KeepAlive && !UnreadInput && !StopRequested;
    Response.emplace();
    Response->version(Parser && Parser->is_header_done() ? Parser->get().version() : 11);
    Response->result(static_cast<unsigned>(answer.Status));
    if (!answer.ContentType.empty()) Response->set(http::field::content_type, answer.ContentType);
    for (const auto& [name, value] : answer.Headers) Response->set(name, value);
    Response->body() = std::move(answer.Body);
    Response->keep_alive(keep_alive);
    Response->prepare_payload();
    // HEAD: the headers a GET would get, Content-Length included, and no body.
    if (IsHead) Response->body().clear();
    Server.Log(Peer, Head.Method, Head.Target, answer);

    Tcp().expires_after(kWriteTimeout);
    http::async_write(*Stream, *Response,
                      [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
                        if (ec) return;
                        if (self->UnreadInput) return self->Drain();
                        if (!keep_alive) return self->Shutdown();
                        self->ReadHead();
                      });
  }

  /// The TLS close, bounded; then the socket closes with the last reference.
  void Shutdown() {
    State = EState::Closing;
    Tcp().expires_after(kCloseTimeout);
    Stream->async_shutdown([self = shared_from_this()](beast::error_code) {});
  }

  /// Ends the sending side, then reads and drops what the client still sends, for a while, so
  /// that closing with unread data does not reset the connection before the answer is read.
  void Drain() {
    State = EState::Closing;
    if (StopRequested) return;
    beast::error_code ignored;
    Tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
    DrainBuffer.resize(16 * 1024);
    Tcp().expires_after(kDrainTimeout);
    DrainSome();
  }

  void DrainSome() {
    Tcp().async_read_some(asio::buffer(DrainBuffer),
                          [self = shared_from_this()](beast::error_code ec, size_t n) {
                            self->Drained += n;
                            if (!ec && self->Drained < kDrainLimit) self->DrainSome();
                          });
  }

  TServerState& Server;
  const std::string Peer;
  const asio::any_io_executor Strand;
  tcp::socket Socket;  ///< until the handshake begins; then it lives on in Stream
  std::optional<beast::ssl_stream<beast::tcp_stream>> Stream;
  asio::steady_timer Timer;  ///< the first byte's deadline, then the answers' hold time
  std::chrono::steady_clock::time_point Deadline;
  beast::flat_buffer Buffer;
  std::optional<http::request_parser<http::string_body>> Parser;
  std::optional<http::response<http::string_body>> Response;
  std::string RawTarget;  ///< the request line's target, byte for byte
  TRequestHead Head;
  EState State = EState::Waiting;
  bool KeepAlive = false;
  bool IsHead = false;
  bool UnreadInput = false;
  bool StopRequested = false;
  std::vector<char> DrainBuffer;
  size_t Drained = 0;
};

void TServerState::Accept() {
  Acceptor.async_accept(asio::make_strand(Io), [this](beast::error_code ec, tcp::socket socket) {
    if (Stopping || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, for instance: pause rather than spin, then take connections again.
      AcceptPause.expires_after(std::chrono::milliseconds(100));
      AcceptPause.async_wait([this](beast::error_code wait) {
        if (!wait && !Stopping) Accept();
      });
      return;
    }
    auto session = std::make_shared<TSession>(*this, std::move(socket));
    // Over the cap, the connection closes at once: its session ends here, never registered.
    if (Register(session.get())) session->Start();
    Accept();
  });
}

void TServerState::BeginStop() {
  if (Stopping.exchange(true)) return;
  beast::error_code ignored;
  Acceptor.close(ignored);
  AcceptPause.cancel();
  std::vector<std::shared_ptr<TSession>> live;
  {
    std::lock_guard lock(SessionsMutex);
    for (TSession* session : Sessions) {
      // Empty for a session already ending (it waits for this lock to unregister).
      if (std::shared_ptr<TSession> one = session->weak_from_this().lock()) {
        live.push_back(std::move(one));
      }
    }
  }
  // The last reference to a session may go here, outside the lock its destructor takes.
  if (live.empty()) return;
  for (std::shared_ptr<TSession>& session : live) {
    auto executor = session->Executor();
    asio::post(executor, [session = std::move(session)] { session->Stop(); });
  }
  // Requests in flight get their answer; a server that cannot finish them ends anyway.
  StopDeadline.expires_after(kStopTimeout);
  StopDeadline.async_wait([this](beast::error_code ec) {
    if (!ec) Io.stop();
  });
}

}  // namespace

struct TGatewayServer::TImpl : TServerState {
  using TServerState::TServerState;
};

TGatewayServer::TGatewayServer(TServerConfig config, TMessageStore& store)
    : Impl(std::make_unique<TImpl>(std::move(config), store)) {}

TGatewayServer::~TGatewayServer() = default;

int TGatewayServer::Bind() {
  TImpl& impl = *Impl;
  const std::string& host = impl.Config.Host;
  const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";

  SSL_CTX* context = impl.Tls.native_handle();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_options(
      context, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
  // Idle connections keep no read and write buffers.
  SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
  beast::error_code ec;
  const bool loaded =
      SSL_CTX_set_cipher_list(context, kTls12Ciphers) == 1 &&
      SSL_CTX_use_certificate_chain_file(context, impl.Config.CertificateFile.c_str()) == 1 &&
      SSL_CTX_use_PrivateKey_file(context, impl.Config.KeyFile.c_str(), SSL_FILETYPE_PEM) == 1 &&
      SSL_CTX_check_private_key(context) == 1;
  if (!loaded) {
    throw std::runtime_error("cannot load the server certificate " + impl.Config.CertificateFile +
                             " or its key " + impl.Config.KeyFile +
                             "; delete both to have them made again");
  }

  // The connection cap stays below the descriptors this process may open.
  rlimit files{};
  size_t cap = impl.Config.MaxConnections;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    cap = std::min<size_t>(cap, files.rlim_cur > 64 ? files.rlim_cur - 64 : 1);
  }
  impl.MaxConnections = std::max<size_t>(1, cap);

  bool bound = false;
  tcp::resolver resolver(impl.Io);
  const auto endpoints =
      resolver.resolve(host, std::to_string(impl.Config.Port),
                       tcp::resolver::numeric_service | tcp::resolver::passive, ec);
  if (!ec) {
    for (const auto& entry : endpoints) {
      beast::error_code step;
      impl.Acceptor.open(entry.endpoint().protocol(), step);
      // SO_REUSEADDR only, never SO_REUSEPORT: a second gateway must not share the port.
      if (!step) impl.Acceptor.set_option(asio::socket_base::reuse_address(true), step);
      if (!step) impl.Acceptor.bind(entry.endpoint(), step);
      if (!step) impl.Acceptor.listen(asio::socket_base::max_listen_connections, step);
      if (!step) {
        bound = true;
        break;
      }
      beast::error_code ignored;
      impl.Acceptor.close(ignored);
    }
  }
  if (!bound) {
    throw std::runtime_error("cannot listen on " + shown + ":" + std::to_string(impl.Config.Port) +
                             " (in use, or not an address of this machine); pick another with "
                             "--listen HOST:PORT, or port 0 for any free one");
  }
  return impl.Acceptor.local_endpoint().port();
}

bool TGatewayServer::Serve() {
  TImpl& impl = *Impl;
  if (!impl.Acceptor.is_open()) return false;
  impl.Workers = std::make_unique<asio::thread_pool>(std::max<size_t>(1, impl.Config.Threads));
  asio::post(impl.Control, [&impl] {
    if (!impl.Stopping) impl.Accept();
  });
  // A few threads carry every connection: their work is TLS and parsing, never waiting.
  const size_t io_threads = std::clamp<size_t>(std::thread::hardware_concurrency() / 4, 2, 4);
  std::vector<std::thread> threads;
  for (size_t i = 1; i < io_threads; ++i) threads.emplace_back([&impl] { impl.Io.run(); });
  impl.Io.run();
  for (std::thread& thread : threads) thread.join();
  impl.Workers->join();
  impl.Finished = true;
  return true;
}

void TGatewayServer::Stop() {
  asio::post(Impl->Control, [impl = Impl.get()] { impl->BeginStop(); });
}

}  // namespace trelvo::gateway
