/*
 * Opens the gateway's listening socket and runs its threads until it is stopped. Bind must come
 * first: it settles the connection limits and takes the port, and Serve then blocks while the
 * contexts run. Accepting, renewal and stopping are all started from the control context, so Stop
 * only posts a request to it.
 */
#include "gateway/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gateway/server_state.h"

namespace trelvo::gateway {
namespace {

namespace beast = boost::beast;

/// Descriptors kept for other uses than connections (the store, logs, the listening socket).
constexpr rlim_t kSpareDescriptors = 64;

}  // namespace

// Seconds and milliseconds come from one clock reading, so they belong together; 7 ms is written
// as ".007Z".
std::string UtcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  // Fills the caller's own struct, so concurrent calls do not overwrite each other as they could
  // with gmtime.
  gmtime_r(&seconds, &utc);
  char text[40];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

struct TGatewayServer::TImpl : TServerState {
  using TServerState::TServerState;
};

TGatewayServer::TGatewayServer(TServerConfig config, TMessageStore& store)
    : Impl(std::make_unique<TImpl>(std::move(config), store)) {}

// Defined here because TImpl must be a complete type where it is deleted.
TGatewayServer::~TGatewayServer() = default;

// Returns the port actually taken, and throws when no resolved endpoint can be listened on.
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
    // With 1000 connections configured and 256 files allowed, the cap is 192. At 64 files or fewer
    // the unsigned subtraction would wrap or give 0, so one connection is kept.
    cap = files.rlim_cur > kSpareDescriptors ? files.rlim_cur - kSpareDescriptors : 1;
    impl.Line("trelvo-gateway: taking at most " + std::to_string(cap) +
              " connections at once, not " + std::to_string(impl.Config.MaxConnections) +
              ": this process may open " + std::to_string(files.rlim_cur) +
              " files (raise it with ulimit -n)");
  }
  impl.MaxConnections = std::max<size_t>(1, cap);
  // The division can round down to 0, which would shut out every peer.
  impl.MaxPeerConnections = std::max<size_t>(1, impl.MaxConnections / kPeerShare);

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
      // Closed so that the next endpoint can open the same acceptor again.
      impl.Acceptor.close(ignored);
    }
  }
  if (!bound) {
    throw std::runtime_error("cannot listen on " + shown + ":" + std::to_string(impl.Config.Port) +
                             " (in use, or not an address of this machine); pick another with "
                             "--listen HOST:PORT, or port 0 for any free one");
  }
  // Read back from the socket, since a configured port 0 lets the system choose.
  return impl.Acceptor.local_endpoint().port();
}

bool TGatewayServer::Serve() {
  TImpl& impl = *Impl;
  if (!impl.Acceptor.is_open()) return false;
  impl.Workers = std::make_unique<asio::thread_pool>(std::max<size_t>(1, impl.Config.Threads));
  // Without a guard, run() would return as soon as a context had nothing queued.
  for (auto& context : impl.Contexts) impl.Work.push_back(asio::make_work_guard(*context));
  asio::post(impl.Control(), [&impl] {
    if (impl.Stopping) return;
    impl.Accept();
    impl.ScheduleRenewal();
  });
  // One thread per context; their work is TLS, parsing and the short routes.
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread runs the control context itself.
  for (size_t i = 1; i < impl.Contexts.size(); ++i) {
    threads.emplace_back([context = impl.Contexts[i].get()] { context->run(); });
  }
  impl.Control().run();
  for (std::thread& thread : threads) thread.join();
  // Joined after the context threads, which can then hand the pool no more work.
  impl.Workers->join();
  impl.Finished = true;
  return true;
}

void TGatewayServer::Stop() {
  asio::post(Impl->Control(), [impl = Impl.get()] { impl->BeginStop(); });
}

}  // namespace trelvo::gateway
