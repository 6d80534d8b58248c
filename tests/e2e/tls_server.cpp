#include "tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace trelvo::e2e {

gateway::TCertificateOptions TTestPki::LoopbackOptions() {
  gateway::TCertificateOptions options;
  options.DnsNames = {"localhost"};
  options.IpAddresses = {"127.0.0.1"};
  return options;
}

TTestPki::TTestPki(const gateway::TCertificateOptions& options)
    : Ca(gateway::MakeCertificateAuthority("Trelvo test CA")),
      Server(gateway::MakeServerCertificate(Ca, options)) {
  CaFile = Dir.Write("ca.pem", Ca.CertificatePem);
  CertFile = Dir.Write("server.pem", Server.CertificatePem);
  KeyFile = Dir.Write("server.key", Server.PrivateKeyPem);
}

TRecordingServer::TRecordingServer(const TTestPki& pki)
    : Server(pki.CertFile.c_str(), pki.KeyFile.c_str()) {
  if (!Server.is_valid())
    throw std::runtime_error("the test server could not load its certificate");
  Server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    THandler handler;
    {
      // The wait gives up the lock while it sleeps, so Targets and Release work during a hold. The
      // handler is read after the wait, so the one set by then answers, and its copy runs outside
      // the lock so that it can call this server's locking methods without deadlock.
      std::unique_lock<std::mutex> guard(Lock);
      Seen.push_back(request.target);
      Changed.notify_all();
      Changed.wait(guard, [this] { return !Holding || Ending; });
      handler = Handler;
    }
    if (handler) {
      handler(request, response);
    } else {
      response.set_content("{\"status\":\"sent\"}", "application/json");
    }
  });
  // Binding comes before the thread starts, so the port is known when the constructor returns.
  BoundPort = Server.bind_to_any_port("127.0.0.1");
  if (BoundPort <= 0) throw std::runtime_error("the test server could not bind to 127.0.0.1");
  Thread = std::thread([this] { Server.listen_after_bind(); });
  // A stop that comes before the accept loop runs is lost, and the destructor would then wait
  // forever: return only once the loop runs (bounded; a server that never starts fails).
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Server.is_running()) {
    if (std::chrono::steady_clock::now() > bound) {
      throw std::runtime_error("the test server did not start listening");
    }
    std::this_thread::yield();
  }
}

// Ending has to be set before the stop: it frees a handler still held, which would otherwise keep
// waiting and the join from finishing.
TRecordingServer::~TRecordingServer() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    Ending = true;
  }
  Changed.notify_all();
  Server.stop();
  if (Thread.joinable()) Thread.join();
}

std::vector<std::string> TRecordingServer::Targets() const {
  std::lock_guard<std::mutex> guard(Lock);
  return Seen;
}

void TRecordingServer::AnswerWith(int status) {
  SetHandler([status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content("{\"error\":\"test\"}", "application/json");
  });
}

void TRecordingServer::SetHandler(THandler handler) {
  std::lock_guard<std::mutex> guard(Lock);
  Handler = std::move(handler);
}

void TRecordingServer::Hold() {
  std::lock_guard<std::mutex> guard(Lock);
  Holding = true;
}

void TRecordingServer::Release() {
  {
    std::lock_guard<std::mutex> guard(Lock);
    Holding = false;
  }
  Changed.notify_all();
}

// Counts requests since construction, not since the call; false when the bound passes with fewer.
bool TRecordingServer::WaitForRequests(size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> guard(Lock);
  return Changed.wait_for(guard, bound, [&] { return Seen.size() >= count; });
}

int ClosedLoopbackPort() {
  // The port stays bound, without listening, for the rest of the test process: connections to
  // it are refused, and no server of a test running beside this one can take it over.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one, and getsockname below reads which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace trelvo::e2e
