// A misbehaving HTTPS server on 127.0.0.1, written on OpenSSL directly so that it can do what a
// well-behaved server library never would: stay silent, drip, reset, redirect forever, or send
// far more than anyone asked for.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace trelvo::e2e {

/// What the server does with each connection.
enum class TFaultMode {
  TcpSilent,           ///< accepts the connection and never starts TLS
  ResetBeforeRequest,  ///< accepts and resets at once, before the handshake
  TlsSilent,           ///< completes the handshake, reads the request, never answers
  HeadersOnly,         ///< answers a status line and headers, then never the promised body
  Drip,                ///< answers one byte a second
  ResetMidAnswer,      ///< sends part of the status line, then resets the connection
  Answer,              ///< answers the configured status with its extra headers
  RedirectToHttp,      ///< redirects to the same target on http://
  RedirectLoop,        ///< redirects to the same target, every time
  HugeBody,            ///< answers 200 with a 100 MB body
  Raw,                 ///< answers the configured bytes as they are, then closes in order
};

/// The body size of TFaultMode::HugeBody.
constexpr size_t kHugeBodyBytes = 100u * 1024 * 1024;

/// How a fault server is set up.
struct TFaultOptions {
  TFaultMode Mode = TFaultMode::Answer;
  std::string CertFile{};  ///< PEM certificate (chain) the server presents
  std::string KeyFile{};   ///< its private key
  int Status = 200;        ///< for TFaultMode::Answer
  std::string Headers{};   ///< extra header lines for TFaultMode::Answer, each ending in "\r\n"
  std::string Raw{};       ///< the whole answer of TFaultMode::Raw: a broken one, say
};

/// The server, on 127.0.0.1 and a free port, from construction to destruction. Each connection
/// gets a thread of its own; the destructor wakes and joins them all.
class TFaultServer {
 public:
  explicit TFaultServer(const TFaultOptions& options);
  ~TFaultServer();
  TFaultServer(const TFaultServer&) = delete;
  TFaultServer& operator=(const TFaultServer&) = delete;

  int Port() const { return BoundPort; }
  std::string BaseAddress() const { return "https://127.0.0.1:" + std::to_string(BoundPort); }

  /// TCP connections accepted so far.
  int Connections() const { return ConnectionCount.load(); }
  /// Requests whose headers arrived complete (an empty line after the request line).
  int Requests() const { return RequestCount.load(); }
  /// Body bytes of TFaultMode::HugeBody the server got written before the client went away.
  size_t BodyBytesWritten() const { return BodyBytes.load(); }

 private:
  void AcceptLoop();
  void Serve(int fd);
  void ServeTls(int fd, SSL* ssl);
  bool ReadRequest(SSL* ssl, std::string& target);
  /// Waits until the server ends or `bound` passes; true when it ends.
  bool WaitForEnd(std::chrono::milliseconds bound);
  void Forget(int fd);

  TFaultOptions Options;
  SSL_CTX* Context = nullptr;
  int ListenFd = -1;
  int WakeFd = -1;  // an eventfd that stops the accept loop
  int BoundPort = 0;
  std::atomic<int> ConnectionCount{0};
  std::atomic<int> RequestCount{0};
  std::atomic<size_t> BodyBytes{0};

  std::mutex Lock;
  std::condition_variable Ending;
  bool Stopping = false;
  std::set<int> OpenFds;  // shut down at the end, which wakes threads blocked on them
  std::vector<std::thread> Workers;
  std::thread Acceptor;
};

}  // namespace trelvo::e2e
