// What the gateway answers: the send endpoint, the page, the API and the UI password's check.
// Knows nothing of connections: a request head goes in, an answer comes out. No route needs a
// request body, so every answer is decided by the head alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gateway/chaos.h"
#include "gateway/login_throttle.h"
#include "gateway/send_request.h"

namespace trelvo::gateway {

class TMessageStore;

/// What the routes are given about one request.
struct TRequestHead {
  std::string Method;         ///< as sent, e.g. "GET"
  std::string Target;         ///< the raw request target, byte for byte
  std::string Peer;           ///< the client's address, without its port
  std::string Authorization;  ///< the Authorization header's value; empty when absent
};

/// One answer, before it is put on the wire.
struct TAnswer {
  int Status = 200;
  std::string ContentType;
  std::string Body;  ///< the whole body, or its first piece when More is set
  /// When set, the body goes on with what each call returns, until a call returns nothing: a
  /// large answer is made piece by piece as its reader takes it (a listing), so that it never
  /// waits whole in memory. Called on a worker, one call at a time; may throw, which ends the
  /// connection before the answer's end.
  std::function<std::string()> More;
  std::vector<std::pair<std::string, std::string>> Headers;
  int HoldMs = 0;          ///< how long to hold the answer before sending it (--delay-ms)
  std::string LogNote;     ///< what failed, for the operator's log only (a 500's cause)
  bool OnPurpose = false;  ///< a chaos option chose this status; not a refusal
  /// When set (--cut): these bytes go out in place of the answer, then the connection ends.
  std::string Raw;
};

/// The Retry-After of a send that could not be stored (a full disk, an I/O error).
inline constexpr int kStoreRetryAfterSeconds = 30;

/// A JSON error answer: {"error": error, "key": key}, without "key" when it is empty.
TAnswer ErrorAnswer(int status, const std::string& error, const std::string& key = "");

/// The routes' settings.
struct TRoutesConfig {
  TCredentials Credentials;
  TChaosOptions Chaos;
  std::string UiPassword;  ///< when set, the page and the API need it (basic auth, any user)
};

/// The gateway's routes over one store. Safe to call from several threads at once.
class TRoutes {
 public:
  TRoutes(TRoutesConfig config, TMessageStore& store);

  /// The answer when the head alone refuses the request: the UI password missing, wrong or
  /// guessed too often (401, 429), an unknown address (404), a method the address does not take
  /// (405). Nothing is read or run for it, and no answer names anything of the request. Empty
  /// when the request may go on. The target is in origin form ("/path?query") or "*".
  std::optional<TAnswer> Refusal(const TRequestHead& head, TLoginThrottle::TClock::time_point now);

  /// Runs a request that passed Refusal and returns its answer. A send that cannot be stored
  /// gets 503 with Retry-After; any other failure becomes a 500 answer.
  TAnswer Answer(const TRequestHead& head);

  /// True for requests that may take long (reading or deleting many messages, counting them):
  /// the server runs them away from the threads that carry connections. The others (a send, one
  /// message, the page) are answered where their request was read.
  bool TakesLong(const TRequestHead& head) const;

  /// Counts an answer about to be sent: every 4xx that no chaos option chose is a refused
  /// request (`refused` in /api/stats), whether the routes or the server decided it.
  void Count(const TAnswer& answer);

 private:
  TAnswer Send(const TRequestHead& head);
  TAnswer ListMessages(const TRequestHead& head);
  TAnswer GetMessage(const TRequestHead& head, const std::string& which);
  double Draw();

  TRoutesConfig Config;
  TMessageStore& Store;
  TLoginThrottle Throttle;
  std::mutex RandomMutex;
  std::mt19937_64 Random{std::random_device{}()};
  std::atomic<int64_t> Refused{0};
  std::atomic<int64_t> FailedOnPurpose{0};
  std::atomic<int64_t> Sends{0};  ///< send requests since the start, for --chaos-sends
};

/// The password of an "Authorization: Basic ..." value (the scheme in any letter case), or
/// nothing when the value is not basic authentication with a user and a password.
std::optional<std::string> BasicPassword(const std::string& header);

}  // namespace trelvo::gateway
