// trelvo-gateway: a local WhatsApp gateway that captures what Trelvo sends.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gateway/first_run.h"
#include "gateway/gateway_options.h"
#include "gateway/message_store.h"
#include "gateway/server.h"

namespace {

using namespace trelvo::gateway;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

/// The first line of the password file, which must be readable by its owner only.
std::string ReadUiPassword(const std::string& path) {
  std::string password = ReadOwnerOnlyLine(path, "--ui-password-file");
  if (password.empty()) {
    throw std::runtime_error("--ui-password-file " + path + " is empty; put a password in it");
  }
  return password;
}

int Run(int argc, char** argv) {
  const TGatewayOptionsResult parsed =
      ParseGatewayOptions(std::vector<std::string>(argv + 1, argv + argc),
                          [](const char* name) -> std::optional<std::string> {
                            const char* value = std::getenv(name);
                            return value ? std::optional<std::string>(value) : std::nullopt;
                          });
  if (!parsed.Ok) {
    std::fprintf(stderr, "trelvo-gateway: %s\n", parsed.Error.c_str());
    return kExitUsage;
  }
  const TGatewayOptions& options = parsed.Options;
  if (options.Help) {
    std::fputs(GatewayUsage().c_str(), stdout);
    return 0;
  }
  if (options.Version) {
    std::printf("trelvo-gateway %s\n", TRELVO_VERSION);
    return 0;
  }

  // Signals are taken by one thread with sigwait, so every other thread runs undisturbed.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Every connection is a descriptor: allow as many as the system lets this user have.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  TServerConfig config;
  if (!options.UiPasswordFile.empty()) config.UiPassword = ReadUiPassword(options.UiPasswordFile);
  const TDataFolder folder =
      PrepareDataFolder(options.DataDir, GivenCredentials(options), options.ListenHost);
  for (const std::string& note : folder.Notes) {
    std::fprintf(stderr, "trelvo-gateway: %s\n", note.c_str());
  }
  TMessageStore store(folder.Files.Database, options.Keep);

  config.Host = options.ListenHost;
  config.Port = options.ListenPort;
  config.CertificateFile = folder.Files.ServerCertificate;
  config.KeyFile = folder.Files.ServerKey;
  config.Credentials = folder.Credentials;
  config.Chaos = options.Chaos;
  config.Threads = std::max(8u, std::thread::hardware_concurrency());
  config.RenewCertificate = [files = folder.Files, host = options.ListenHost](std::string& note) {
    return RenewServerCertificate(files, host, note);
  };
  TGatewayServer server(config, store);
  const int port = server.Bind();
  const std::string base = BaseAddressFor(options.ListenHost, port);
  WriteClientSettings(folder, base);

  std::promise<bool> served;
  std::future<bool> done = served.get_future();
  std::thread stopper([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    // Serve may not have started listening yet; ask until it has returned.
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      server.Stop();
      done.wait_for(std::chrono::milliseconds(50));
    }
  });

  std::printf("trelvo-gateway: serving %s/ with client settings in %s\n", base.c_str(),
              folder.Files.ClientSettings.c_str());
  std::fflush(stdout);
  const bool ok = server.Serve();
  served.set_value(ok);
  // Wakes the stopper thread from its sigwait; it then returns by itself.
  pthread_kill(stopper.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
  stopper.join();
  if (!ok) {
    std::fprintf(stderr, "trelvo-gateway: serving on %s failed\n", base.c_str());
    return kExitFailure;
  }
  std::fprintf(stderr, "trelvo-gateway: stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "trelvo-gateway: %s\n", e.what());
    return kExitFailure;
  }
}
