// Raw client connections to trelvo-gateway for hostile and framing tests: plain TCP or TLS,
// every wait a poll with a bound, and readers for what the gateway answers and how much memory
// it holds.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway_process.h"

namespace trelvo::gateway::e2e {

/// One client connection to the gateway: plain TCP, or TLS on top of it.
struct TConnection {
  int Fd = -1;
  SSL* Ssl = nullptr;
  TConnection() = default;
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;
  ~TConnection() {
    if (Ssl) SSL_free(Ssl);
    if (Fd >= 0) close(Fd);
  }

  /// Sends all of `bytes`, waiting at most `bound`; false when the connection failed or the
  /// bound passed first.
  bool Write(const std::string& bytes,
             std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    size_t done = 0;
    while (done < bytes.size()) {
      short wait_for = POLLOUT;
      if (Ssl) {
        const int n = SSL_write(Ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (n > 0) {
          done += static_cast<size_t>(n);
          continue;
        }
        const int error = SSL_get_error(Ssl, n);
        if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) return false;
        if (error == SSL_ERROR_WANT_READ) wait_for = POLLIN;
      } else {
        const ssize_t n = send(Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
          done += static_cast<size_t>(n);
          continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      }
      if (!Await(wait_for, deadline)) return false;
    }
    return true;
  }

  /// Waits at most `bound` for something to read; what was read, or nothing at the end of the
  /// connection (closed or reset by the gateway) or when the bound passed (`timed_out` set).
  std::optional<std::string> Read(std::chrono::milliseconds bound, bool& timed_out) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    timed_out = false;
    char buffer[16384];
    while (true) {
      short wait_for = POLLIN;
      if (Ssl) {
        const int n = SSL_read(Ssl, buffer, sizeof buffer);
        if (n > 0) return std::string(buffer, static_cast<size_t>(n));
        const int error = SSL_get_error(Ssl, n);
        // Session tickets and other records without data leave it wanting to read.
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return std::nullopt;
        if (error == SSL_ERROR_WANT_WRITE) wait_for = POLLOUT;
      } else {
        const ssize_t n = recv(Fd, buffer, sizeof buffer, 0);
        if (n > 0) return std::string(buffer, static_cast<size_t>(n));
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return std::nullopt;
      }
      if (!Await(wait_for, deadline)) {
        timed_out = true;
        return std::nullopt;
      }
    }
  }

  /// Ends the sending side (TLS close_notify, then the TCP half-close): the gateway reads the
  /// end of the input, and may still answer.
  void EndSending() {
    if (Ssl) SSL_shutdown(Ssl);
    shutdown(Fd, SHUT_WR);
  }

  /// Everything until the gateway ends the connection, waiting at most `bound` in all.
  std::string ReadToEnd(std::chrono::milliseconds bound) {
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool timed_out = false;
    while (std::optional<std::string> some = Read(Left(deadline), timed_out)) all += *some;
    return all;
  }

  static std::chrono::milliseconds Left(std::chrono::steady_clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()));
  }

  /// Polls for `events` until `deadline`; false when it passed first.
  bool Await(short events, std::chrono::steady_clock::time_point deadline) const {
    pollfd one{Fd, events, 0};
    return poll(&one, 1, static_cast<int>(Left(deadline).count())) > 0;
  }
};

/// TLS clients that trust the gateway's authority and check its address.
class TTlsClients {
 public:
  /// `version`: offer this protocol version alone (0: any); `tls12_ciphers`: offer only these
  /// TLS 1.2 suites (null: OpenSSL's defaults).
  explicit TTlsClients(const std::string& ca_file, int version = 0,
                       const char* tls12_ciphers = nullptr)
      : Context(SSL_CTX_new(TLS_client_method())) {
    SSL_CTX_load_verify_locations(Context, ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(Context, SSL_VERIFY_PEER, nullptr);
    if (version != 0) {
      SSL_CTX_set_min_proto_version(Context, version);
      SSL_CTX_set_max_proto_version(Context, version);
    }
    if (tls12_ciphers) SSL_CTX_set_cipher_list(Context, tls12_ciphers);
  }
  ~TTlsClients() { SSL_CTX_free(Context); }
  TTlsClients(const TTlsClients&) = delete;
  TTlsClients& operator=(const TTlsClients&) = delete;

  /// A TCP connection to 127.0.0.1:port, with a finished TLS handshake when `tls`; null when
  /// either failed. `from`: the loopback address to connect from (0: any); `receive_buffer`: the
  /// socket's receive buffer in bytes (0: the system's).
  std::unique_ptr<TConnection> Connect(int port, bool tls, uint32_t from = 0,
                                       int receive_buffer = 0) const {
    auto connection = std::make_unique<TConnection>();
    connection->Fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connection->Fd < 0) return nullptr;
    if (receive_buffer > 0) {
      setsockopt(connection->Fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (from != 0) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      source.sin_addr.s_addr = htonl(from);
      if (bind(connection->Fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        return nullptr;
      }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(connection->Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return nullptr;
    }
    if (tls) {
      connection->Ssl = SSL_new(Context);
      SSL_set_fd(connection->Ssl, connection->Fd);
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection->Ssl), "127.0.0.1");
      if (SSL_connect(connection->Ssl) != 1) return nullptr;
    }
    // Non-blocking from here on, so that every wait is a poll with a bound.
    fcntl(connection->Fd, F_SETFL, fcntl(connection->Fd, F_GETFL) | O_NONBLOCK);
    return connection;
  }

 private:
  SSL_CTX* Context;
};

/// A line of the gateway's /proc status, in kB ("VmRSS", "VmHWM"), or -1.
inline long long ProcessMemoryKb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

/// The status of the first answer in `raw`, or 0.
inline int FirstStatus(const std::string& raw) {
  return raw.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(raw.substr(9, 3)) : 0;
}

/// The answers in `raw`, one after another: each status with its whole text.
std::vector<std::pair<int, std::string>> Answers(const std::string& raw);

/// The `stats` figure of /api/stats.
int64_t Stat(const TGatewayProcess& gateway, const char* name);

}  // namespace trelvo::gateway::e2e
