// A recording HTTPS server on 127.0.0.1 with certificates from a test CA made at test time.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/certificates.h"
#include "process.h"

namespace trelvo::e2e {

/// A test CA and one server certificate it signed, written as PEM files into a temp folder.
struct TTestPki {
  TTempDir Dir;
  gateway::TPemPair Ca;
  gateway::TPemPair Server;
  std::string CaFile;
  std::string CertFile;
  std::string KeyFile;

  /// A CA and a certificate for 127.0.0.1 and localhost, valid now.
  TTestPki() : TTestPki(LoopbackOptions()) {}
  explicit TTestPki(const gateway::TCertificateOptions& options);
  static gateway::TCertificateOptions LoopbackOptions();
};

/// What the server does with a request; the default answers 200 with a small JSON body.
using THandler = std::function<void(const httplib::Request&, httplib::Response&)>;

/// An HTTPS server on 127.0.0.1 and a free port that records every request target it receives.
class TRecordingServer {
 public:
  explicit TRecordingServer(const TTestPki& pki);
  ~TRecordingServer();
  TRecordingServer(const TRecordingServer&) = delete;
  TRecordingServer& operator=(const TRecordingServer&) = delete;

  int Port() const { return BoundPort; }
  std::string BaseAddress() const { return "https://127.0.0.1:" + std::to_string(BoundPort); }
  /// The raw request targets received so far, in order.
  std::vector<std::string> Targets() const;
  /// Every request is answered with `status`.
  void AnswerWith(int status);
  void SetHandler(THandler handler);
  /// Requests wait, unanswered, until Release() (or the server's end).
  void Hold();
  void Release();
  /// Waits until `count` requests have arrived, at most `bound`.
  bool WaitForRequests(size_t count, std::chrono::milliseconds bound) const;

 private:
  httplib::SSLServer Server;
  std::thread Thread;
  int BoundPort = 0;
  mutable std::mutex Lock;
  mutable std::condition_variable Changed;
  std::vector<std::string> Seen;
  THandler Handler;
  bool Holding = false;
  bool Ending = false;
};

/// A loopback port on which nothing listens and nothing will: connecting to it is refused.
int ClosedLoopbackPort();

}  // namespace trelvo::e2e
