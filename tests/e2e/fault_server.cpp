#include "fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace trelvo::e2e {

namespace {

using std::chrono::milliseconds;

// Longer than any test waits; the destructor ends every wait well before.
constexpr milliseconds kForever{10 * 60 * 1000};

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// False means the connection can take no more, which the loops below use to stop. Empty text
// succeeds without a write.
bool WriteAll(SSL* ssl, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const int n = SSL_write(ssl, text.data() + done, static_cast<int>(text.size() - done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The headers argument must be empty or whole lines ending in CRLF, such as "Retry-After: 1\r\n",
// because Content-Type follows it directly.
std::string Answer(int status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n" + headers +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Closes with a TCP reset rather than an orderly end.
void Reset(int fd) {
  // Zero linger only arms the reset. It goes out when Forget closes the descriptor.
  const linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

}  // namespace

TFaultServer::TFaultServer(const TFaultOptions& options) : Options(options) {
  // A client that goes away must not end the test process with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  Context = SSL_CTX_new(TLS_server_method());
  if (Context == nullptr ||
      SSL_CTX_use_certificate_chain_file(Context, Options.CertFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(Context, Options.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    // A throwing constructor gets no destructor call, so each failure path releases by hand what
    // it already holds.
    if (Context != nullptr) SSL_CTX_free(Context);
    throw std::runtime_error("the fault server could not load its certificate");
  }
  ListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back for BoundPort.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (ListenFd < 0 || bind(ListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(ListenFd, 64) != 0 ||
      getsockname(ListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (ListenFd >= 0) close(ListenFd);
    SSL_CTX_free(Context);
    throw std::runtime_error("the fault server could not listen on 127.0.0.1");
  }
  BoundPort = ntohs(address.sin_port);
  WakeFd = eventfd(0, EFD_CLOEXEC);
  // Started last, because the loop uses both descriptors and the context at once.
  Acceptor = std::thread([this] { AcceptLoop(); });
}

TFaultServer::~TFaultServer() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    // Set under the same lock as the sweep: a connection is either already in OpenFds and shut
    // down here, or its acceptor sees the flag and closes it.
    Stopping = true;
    // Wakes every thread blocked in a read or a write on its connection.
    for (int fd : OpenFds) shutdown(fd, SHUT_RDWR);
  }
  Ending.notify_all();
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(WakeFd, &one, sizeof one);
  Acceptor.join();
  // The acceptor has ended: nobody adds workers any more.
  for (std::thread& worker : Workers) worker.join();
  close(ListenFd);
  close(WakeFd);
  SSL_CTX_free(Context);
}

void TFaultServer::AcceptLoop() {
  while (true) {
    pollfd fds[2] = {{ListenFd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the handshake, so a rejected certificate still gives one connection and zero
    // requests.
    ++ConnectionCount;
    std::lock_guard<std::mutex> guard(Lock);
    if (Stopping) {
      close(fd);
      return;
    }
    OpenFds.insert(fd);
    Workers.emplace_back([this, fd] { Serve(fd); });
  }
}

bool TFaultServer::WaitForEnd(milliseconds bound) {
  std::unique_lock<std::mutex> guard(Lock);
  // True when the server is stopping, false when the bound ran out. A stop set before the call
  // returns at once.
  return Ending.wait_for(guard, bound, [this] { return Stopping; });
}

void TFaultServer::Forget(int fd) {
  {
    std::lock_guard<std::mutex> guard(Lock);
    // Erased before the close: the kernel may reuse the number immediately, and the destructor
    // could then shut down an unrelated descriptor.
    OpenFds.erase(fd);
  }
  close(fd);
}

void TFaultServer::Serve(int fd) {
  switch (Options.Mode) {
    case TFaultMode::TcpSilent:
      WaitForEnd(kForever);
      Forget(fd);
      return;
    case TFaultMode::ResetBeforeRequest:
      Reset(fd);
      Forget(fd);
      return;
    default:
      break;
  }
  SSL* ssl = SSL_new(Context);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    ServeTls(fd, ssl);
  }
  // SSL_set_fd leaves the descriptor with the caller, so this does not close it and Forget must.
  SSL_free(ssl);
  Forget(fd);
}

bool TFaultServer::ReadRequest(SSL* ssl, std::string& target) {
  std::string head;
  char buffer[4096];
  // Searches the whole head each time, since the blank line may be split across two reads.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0 || head.size() > 64 * 1024) return false;
    head.append(buffer, static_cast<size_t>(n));
  }
  ++RequestCount;
  // "GET /target HTTP/1.1"
  const size_t start = head.find(' ');
  const size_t end = head.find(' ', start + 1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving substr(4, 2), "/a".
  target = start == std::string::npos || end == std::string::npos
               ? "/"
               : head.substr(start + 1, end - start - 1);
  return true;
}

void TFaultServer::ServeTls(int fd, SSL* ssl) {
  std::string target;
  if (!ReadRequest(ssl, target)) return;
  bool orderly = true;  // ends with close_notify
  switch (Options.Mode) {
    case TFaultMode::TlsSilent:
      WaitForEnd(kForever);
      orderly = false;
      break;
    case TFaultMode::HeadersOnly:
      WriteAll(ssl,
               "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n");
      WaitForEnd(kForever);
      orderly = false;
      break;
    case TFaultMode::Drip: {
      const std::string answer = Answer(200, "", "{\"status\":\"sent\"}");
      for (char byte : answer) {
        // This answer is 107 bytes, so at one a second it far outlasts a 3-second deadline. A
        // stopping server ends the wait early.
        if (!WriteAll(ssl, std::string(1, byte)) || WaitForEnd(milliseconds(1000))) break;
      }
      break;
    }
    case TFaultMode::ResetMidAnswer:
      WriteAll(ssl, "HTTP/1.1 2");
      Reset(fd);
      // Skips close_notify, so the client sees a broken connection and no clean TLS end.
      orderly = false;
      break;
    case TFaultMode::Answer:
      WriteAll(ssl, Answer(Options.Status, Options.Headers, "{\"error\":\"test\"}"));
      break;
    case TFaultMode::RedirectToHttp:
      WriteAll(
          ssl,
          Answer(302, "Location: http://127.0.0.1:" + std::to_string(BoundPort) + target + "\r\n",
                 ""));
      break;
    case TFaultMode::RedirectLoop:
      // The target points back to itself, and each hop needs a new connection: a client that
      // follows 5 redirects makes 6 requests on 6 connections.
      WriteAll(ssl, Answer(302, "Location: " + target + "\r\n", ""));
      break;
    case TFaultMode::HugeBody: {
      if (!WriteAll(ssl,
                    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                    "Content-Length: " +
                        std::to_string(kHugeBodyBytes) + "\r\n\r\n")) {
        break;
      }
      const std::string chunk(64 * 1024, 'x');
      while (BodyBytes.load() < kHugeBodyBytes && WriteAll(ssl, chunk)) {
        // Grows only after a whole chunk was accepted, and is shared by all connections of this
        // server.
        BodyBytes += chunk.size();
      }
      orderly = BodyBytes.load() >= kHugeBodyBytes;
      break;
    }
    case TFaultMode::Raw:
      WriteAll(ssl, Options.Raw);
      break;
    case TFaultMode::TcpSilent:
    case TFaultMode::ResetBeforeRequest:
      break;
  }
  // Sends close_notify without waiting for the client's, so even a cut Raw answer ends cleanly at
  // the TLS level.
  if (orderly) SSL_shutdown(ssl);
}

}  // namespace trelvo::e2e
