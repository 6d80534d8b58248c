#include "gateway/server.h"

#include <openssl/ssl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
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
#include <unordered_map>
#include <vector>

#include "gateway/answer_backlog.h"
#include "gateway/http_rules.h"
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
/// Descriptors kept for other uses than connections (the store, logs, the listening socket).
constexpr rlim_t kSpareDescriptors = 64;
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

/// Every value of one field, in the order sent.
template <typename TFields>
std::vector<std::string> FieldValues(const TFields& fields, http::field name) {
  std::vector<std::string> values;
  for (auto [it, end] = fields.equal_range(name); it != end; ++it)
    values.push_back(View(it->value()));
  return values;
}

/// A TLS context with the server's protocol rules and the certificate and key in `config`.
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
using TWork = asio::executor_work_guard<asio::io_context::executor_type>;

/// One context and one thread for each share of the connections, so that a connection's steps
/// never cross between threads; as many as a quarter of the cores, from 2 to 4.
std::vector<std::unique_ptr<asio::io_context>> MakeContexts() {
  const size_t count = std::clamp<size_t>(std::thread::hardware_concurrency() / 4, 2, 4);
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (size_t i = 0; i < count; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
  return contexts;
}

/// Everything the server and its connections share.
struct TServerState {
  TServerConfig Config;
  TRoutes Routes;
  TAnswerBacklog Backlog{kAnswerBacklogLimit};
  std::mutex TlsMutex;
  std::shared_ptr<ssl::context> Tls;  ///< for new connections; replaced when renewed
  std::mutex LogMutex;
  std::mutex SessionsMutex;
  std::unordered_map<uint64_t, TSession*> Sessions;
  uint64_t LastSessionId = 0;  ///< on the first context only
  size_t MaxConnections = 1;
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

  bool Register(TSession* session);

  void Unregister(uint64_t id) {
    Backlog.Release(id);
    std::lock_guard lock(SessionsMutex);
    Sessions.erase(id);
    if (Sessions.empty() && Stopping && !Finished) {
      asio::post(Control(), [this] { StopDeadline.cancel(); });
    }
  }

  /// The sessions still alive among `chosen` (all of them when empty); the others are ending.
  std::vector<std::shared_ptr<TSession>> Live(const std::vector<uint64_t>* chosen);

  /// Counts what session `id` holds for its reader and closes the connections the backlog gives
  /// up.
  void Hold(uint64_t id, size_t bytes);

  void Accept();
  void BeginStop();
  void ScheduleRenewal();
};

/// One client connection: TLS, then request after request until it closes, times out or the
/// server stops. Everything it does runs on its context's one thread, but for the long routes,
/// which run on a worker while the connection waits.
class TSession : public std::enable_shared_from_this<TSession> {
 public:
  TSession(TServerState& server, tcp::socket socket, std::string peer, uint64_t id)
      : Id(id),
        Server(server),
        Peer(std::move(peer)),
        Executor(socket.get_executor()),
        Socket(std::move(socket)),
        Timer(Executor) {}

  ~TSession() {
    // Only a failing mutex or allocation could throw here; a destructor must not pass it on.
    try {
      Server.Unregister(Id);
    } catch (...) {
    }
  }

  void Start() {
    asio::dispatch(Executor, [self = shared_from_this()] { self->AwaitFirstByte(); });
  }

  /// Ends a connection that is not working on a request; one with a request in flight answers
  /// it first and closes after it.
  void Stop() {
    StopRequested = true;
    if (State == EState::Working || State == EState::Writing) return;
    Close();
  }

  /// Ends the connection whatever it is doing: its unread answer gives way to others.
  void Abort() {
    if (State == EState::Writing) {
      Cut = "closed after " + std::to_string(Sent) +
            " bytes: answers waiting for their readers passed " +
            std::to_string(kAnswerBacklogLimit >> 20) + " MiB, and this one had waited longest";
    }
    StopRequested = true;
    Close();
  }

  const asio::any_io_executor& GetExecutor() const { return Executor; }

  const uint64_t Id;  ///< never reused, unlike an address

 private:
  enum class EState { Waiting, Working, Writing, Closing };

  beast::tcp_stream& Tcp() { return beast::get_lowest_layer(*Stream); }

  void Close() {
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

    if (RawTarget.size() > kMaxTargetLength) {
      return Answer(ErrorAnswer(400, "request too long: the limit is " +
                                         std::to_string(kMaxTargetLength) + " bytes"),
                    has_body);
    }
    THeadFacts facts;
    facts.Version = request.version();
    facts.Method = Head.Method;
    facts.Target = RawTarget;
    facts.TransferEncodings = FieldValues(request, http::field::transfer_encoding);
    facts.Hosts = FieldValues(request, http::field::host);
    facts.Expects = FieldValues(request, http::field::expect);
    facts.HasContentLength = request.count(http::field::content_length) > 0;
    const THeadVerdict verdict = CheckHead(facts);
    // What follows a head that fails these rules cannot be told apart from a next request.
    if (verdict.Status != 0) return Answer(ErrorAnswer(verdict.Status, verdict.Error), true);
    Head.Target = verdict.Target;

    if (std::optional<TAnswer> refusal =
            Server.Routes.Refusal(Head, TLoginThrottle::TClock::now())) {
      return Answer(std::move(*refusal), has_body);
    }
    if (!has_body) return Run();
    const boost::optional<std::uint64_t> length = Parser->content_length();
    if (length && *length > kBodyLimit) return Answer(BodyTooLarge(), true);
    if (!verdict.ExpectsContinue) return ReadBody();
    // The client waits for this before it sends the body it announced.
    auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                    request.version());
    Tcp().expires_after(kWriteTimeout);
    http::async_write(*Stream, *go_on,
                      [self = shared_from_this(), go_on](beast::error_code write, size_t) {
                        if (!write) self->ReadBody();
                      });
  }

  /// A small body (or a chunked one, up to the limit) is read and thrown away.
  void ReadBody() {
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
  }

  static TAnswer BodyTooLarge() {
    return ErrorAnswer(413, "request body too large: the limit is " + std::to_string(kBodyLimit) +
                                " bytes, and no address uses one");
  }

  /// A short route is answered here and now, when no other thread that carries connections is
  /// answering one: short routes mostly wait for the store's one connection, and a thread that
  /// waits for it would hold every connection it carries. The others, and every long route, run
  /// on the worker pool. One connection alone so never leaves its thread.
  void Run() {
    State = EState::Working;
    if (!Server.Routes.TakesLong(Head) && Server.InlineRoutes.fetch_add(1) == 0) {
      TAnswer answer = Server.Routes.Answer(Head);
      --Server.InlineRoutes;
      return Answer(std::move(answer), false);
    }
    if (!Server.Routes.TakesLong(Head)) --Server.InlineRoutes;
    OnWorker([self = shared_from_this()] {
      TAnswer answer = self->Server.Routes.Answer(self->Head);
      return
          [self, answer = std::move(answer)]() mutable { self->Answer(std::move(answer), false); };
    });
  }

  /// Runs `work` on the worker pool, then what it returns on this connection's thread. The
  /// context is kept running meanwhile, also when the server is stopping.
  template <typename TWorkFunction>
  void OnWorker(TWorkFunction work) {
    asio::post(*Server.Workers, [executor = Executor, work = std::move(work),
                                 guard = asio::make_work_guard(Executor)]() mutable {
      asio::post(executor, work());
    });
  }

  /// Refuses a request whose head could not be read: nothing of it is trusted, and the
  /// connection closes after the answer.
  void Refuse(TAnswer answer) {
    State = EState::Working;
    Head = {"", "", Peer, ""};
    RawTarget.clear();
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

  /// The fields every answer has, with its own on top: nothing is kept by caches, and no body
  /// is read as anything but its stated type.
  template <typename TMessage>
  void SetFields(TMessage& response, const TAnswer& answer, bool keep_alive) {
    response.result(static_cast<unsigned>(answer.Status));
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    if (!answer.ContentType.empty()) response.set(http::field::content_type, answer.ContentType);
    for (const auto& [name, value] : answer.Headers) response.set(name, value);
    response.keep_alive(keep_alive);
  }

  void Write(TAnswer answer) {
    State = EState::Writing;
    Server.Routes.Count(answer);
    if (!answer.Raw.empty()) return WriteRaw(std::move(answer));
    const unsigned version = Parser && Parser->is_header_done() ? Parser->get().version() : 11;
    bool keep_alive = KeepAlive && !UnreadInput && !StopRequested;
    Sent = 0;
    Cut.clear();
    if (answer.More && !IsHead) {
      // Piece by piece: chunked for HTTP/1.1; for HTTP/1.0 the end of the connection ends it.
      keep_alive = keep_alive && version >= 11;
      More = std::move(answer.More);
      Piece = std::move(answer.Body);
      Streamed.emplace();
      Streamed->version(version);
      SetFields(*Streamed, answer, keep_alive);
      Streamed->chunked(version >= 11);
      Streamed->body().data = nullptr;
      Streamed->body().more = true;
      Serializer.emplace(*Streamed);
      Logged = std::move(answer);
      Logged.Body.clear();
      Tcp().expires_after(kWriteTimeout);
      http::async_write_header(
          *Stream, *Serializer,
          [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
            if (ec) return self->Ended(ec);
            self->WritePiece(keep_alive);
          });
      return;
    }
    Response.emplace();
    Response->version(version);
    SetFields(*Response, answer, keep_alive);
    Response->body() = std::move(answer.Body);
    // HEAD: the headers a GET would get (Content-Length included unless the answer is made
    // piece by piece), and no body.
    if (!answer.More) Response->prepare_payload();
    if (IsHead) Response->body().clear();
    Logged = std::move(answer);
    Logged.Body.clear();
    Logged.More = nullptr;
    Server.Hold(Id, Response->body().size());
    Tcp().expires_after(kWriteTimeout);
    http::async_write(*Stream, *Response,
                      [self = shared_from_this(), keep_alive](beast::error_code ec, size_t n) {
                        self->Sent = n;
                        if (ec) return self->Ended(ec);
                        self->Finish(keep_alive);
                      });
  }

  /// A broken answer on purpose (--cut): its bytes as they are, then the TLS close.
  void WriteRaw(TAnswer answer) {
    Piece = std::move(answer.Raw);
    Logged = std::move(answer);
    Logged.Body.clear();
    Logged.More = nullptr;
    Logged.Raw.clear();
    Tcp().expires_after(kWriteTimeout);
    asio::async_write(*Stream, asio::buffer(Piece),
                      [self = shared_from_this()](beast::error_code ec, size_t n) {
                        self->Sent = n;
                        self->Server.Log(self->Peer, self->Head.Method, self->RawTarget,
                                         self->Logged, "cut off on purpose by --cut");
                        self->Release();
                        if (ec) {
                          self->State = EState::Closing;
                          return;
                        }
                        self->Shutdown();
                      });
  }

  /// Writes the piece in hand, then asks for the next; the last write ends the chunked body.
  void WritePiece(bool keep_alive) {
    auto& body = Streamed->body();
    if (Piece.empty() && More) return NextPiece(keep_alive);
    body.data = Piece.empty() ? nullptr : Piece.data();
    body.size = Piece.size();
    body.more = !Piece.empty();
    Server.Hold(Id, Piece.size());
    Tcp().expires_after(kWriteTimeout);
    http::async_write(*Stream, *Serializer,
                      [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
                        if (ec == http::error::need_buffer) ec = {};
                        if (ec) return self->Ended(ec);
                        self->Server.Backlog.Release(self->Id);
                        self->Sent += self->Piece.size();
                        if (self->Piece.empty()) return self->Finish(keep_alive);
                        self->Piece.clear();
                        self->NextPiece(keep_alive);
                      });
  }

  /// The next piece of the answer, made on a worker: it reads the store.
  void NextPiece(bool keep_alive) {
    if (!More) return WritePiece(keep_alive);
    OnWorker([self = shared_from_this(), keep_alive] {
      std::string piece;
      std::string failure;
      try {
        piece = self->More();
      } catch (const std::exception& e) {
        failure = e.what();
      }
      return [self, keep_alive, piece = std::move(piece), failure = std::move(failure)]() mutable {
        if (!failure.empty()) {
          // The status is long sent: the answer can only end short of its end.
          self->Logged.LogNote = failure;
          self->Cut = "cut off after " + std::to_string(self->Sent) + " bytes: the store failed";
          self->Close();
          return self->Ended(asio::error::operation_aborted);
        }
        if (piece.empty()) self->More = nullptr;
        self->Piece = std::move(piece);
        self->WritePiece(keep_alive);
      };
    });
  }

  /// The answer was written whole.
  void Finish(bool keep_alive) {
    Server.Backlog.Release(Id);
    Server.Log(Peer, Head.Method, RawTarget, Logged, "");
    Release();
    if (UnreadInput) return Drain();
    if (!keep_alive) return Shutdown();
    ReadHead();
  }

  /// The answer could not be written whole: the connection ends here.
  void Ended(const beast::error_code& ec) {
    Server.Backlog.Release(Id);
    if (Cut.empty()) {
      Cut = ec == beast::error::timeout
                ? "cut off after " + std::to_string(Sent) + " bytes: not read for " +
                      std::to_string(kReadTimeoutSeconds) + " s"
                : "cut off after " + std::to_string(Sent) + " bytes: the connection ended";
    }
    Server.Log(Peer, Head.Method, RawTarget, Logged, Cut);
    Release();
    State = EState::Closing;
  }

  /// Lets go of the answer's memory.
  void Release() {
    Response.reset();
    Serializer.reset();
    Streamed.reset();
    Piece = std::string();
    More = nullptr;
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
  const asio::any_io_executor Executor;
  tcp::socket Socket;  ///< until the handshake begins; then it lives on in Stream
  std::shared_ptr<ssl::context> Tls;
  std::optional<beast::ssl_stream<beast::tcp_stream>> Stream;
  asio::steady_timer Timer;  ///< the first byte's deadline, then the answers' hold time
  std::chrono::steady_clock::time_point Deadline;
  beast::flat_buffer Buffer;
  std::optional<http::request_parser<http::string_body>> Parser;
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

bool TServerState::Register(TSession* session) {
  std::lock_guard lock(SessionsMutex);
  if (Sessions.size() >= MaxConnections) return false;
  Sessions.emplace(session->Id, session);
  return true;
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
    for (const auto& [id, session] : Sessions) take(session);
    return live;
  }
  for (const uint64_t id : *chosen) {
    if (const auto it = Sessions.find(id); it != Sessions.end()) take(it->second);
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
    if (Register(session.get())) {
      session->Start();
    } else {
      // Over the cap, the connection closes at once: its session ends here, never registered.
      Line(UtcTimestamp() + " " + peer + " turned away: " + std::to_string(MaxConnections) +
           " connections are open, the most this gateway takes");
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
  impl.Tls = LoadTls(impl.Config);

  // The connection cap stays below the descriptors this process may open, and says so.
  rlimit files{};
  size_t cap = impl.Config.MaxConnections;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
      files.rlim_cur < cap + kSpareDescriptors) {
    cap = files.rlim_cur > kSpareDescriptors ? files.rlim_cur - kSpareDescriptors : 1;
    impl.Line("trelvo-gateway: taking at most " + std::to_string(cap) +
              " connections at once, not " + std::to_string(impl.Config.MaxConnections) +
              ": this process may open " + std::to_string(files.rlim_cur) +
              " files (raise it with ulimit -n)");
  }
  impl.MaxConnections = std::max<size_t>(1, cap);

  bool bound = false;
  beast::error_code ec;
  tcp::resolver resolver(impl.Control());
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
  for (auto& context : impl.Contexts) impl.Work.push_back(asio::make_work_guard(*context));
  asio::post(impl.Control(), [&impl] {
    if (impl.Stopping) return;
    impl.Accept();
    impl.ScheduleRenewal();
  });
  // One thread per context; their work is TLS, parsing and the short routes.
  std::vector<std::thread> threads;
  for (size_t i = 1; i < impl.Contexts.size(); ++i) {
    threads.emplace_back([context = impl.Contexts[i].get()] { context->run(); });
  }
  impl.Control().run();
  for (std::thread& thread : threads) thread.join();
  impl.Workers->join();
  impl.Finished = true;
  return true;
}

void TGatewayServer::Stop() {
  asio::post(Impl->Control(), [impl = Impl.get()] { impl->BeginStop(); });
}

}  // namespace trelvo::gateway
