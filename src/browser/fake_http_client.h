// Test doubles for the network seam: a client that answers every request with a set result and
// remembers what it was asked, and one that plays back a script on a fake clock for the retry
// loop.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/retry.h"

namespace trelvo::browser {

/// A load that finished with the given facts, as the component reports it.
inline TLoadOutcome FinishedLoad(THttpResult::TKind kind, long status = 0, bool sent = false,
                                 std::string error = {}) {
  TLoadOutcome load;
  load.Loaded = true;
  load.Finished = true;
  load.Result.Kind = kind;
  load.Result.Status = status;
  load.Result.RequestSent = sent;
  load.Result.Error = std::move(error);
  return load;
}

class FakeHttpClient final : public THttpClient {
 public:
  /// What the fake answers and what it saw; shared with the test, which outlives the client.
  struct TRecord {
    std::mutex Lock;
    std::vector<std::string> Urls;
    THttpResult Answer;
    std::vector<std::string> SeenUrls() {
      std::lock_guard<std::mutex> guard(Lock);
      return Urls;
    }
  };

  explicit FakeHttpClient(std::shared_ptr<TRecord> record) : Record(std::move(record)) {}

  THttpResult Get(const std::string& url, const THttpOptions&) override {
    std::lock_guard<std::mutex> guard(Record->Lock);
    Record->Urls.push_back(url);
    return Record->Answer;
  }

  /// A factory for TCefApplication::ClientFactory that hands out fakes sharing `record`.
  static auto Factory(const std::shared_ptr<TRecord>& record) {
    return [record](std::string&) -> std::unique_ptr<THttpClient> {
      return std::make_unique<FakeHttpClient>(record);
    };
  }

 private:
  std::shared_ptr<TRecord> Record;
};

/// A result of the given facts, as a client reports it.
inline THttpResult ScriptedResult(THttpResult::TKind kind, long status = 0, bool sent = false,
                                  std::string retry_after = {}) {
  THttpResult result;
  result.Kind = kind;
  result.Status = status;
  result.RequestSent = sent;
  result.RetryAfter = std::move(retry_after);
  return result;
}

/// Plays back scripted results, then answers 200; each request takes `cost` of the fake clock.
class ScriptedClient final : public THttpClient {
 public:
  ScriptedClient(std::deque<THttpResult> script, std::chrono::steady_clock::time_point& now,
                 std::chrono::milliseconds cost)
      : Script(std::move(script)), Now(now), Cost(cost) {}
  THttpResult Get(const std::string&, const THttpOptions& options) override {
    Timeouts.push_back(options.Timeout);
    Now += Cost;
    THttpResult next =
        Script.empty() ? ScriptedResult(THttpResult::TKind::Answered, 200) : Script.front();
    if (!Script.empty()) Script.pop_front();
    return next;
  }
  std::vector<std::chrono::milliseconds> Timeouts;  ///< each request's deadline, in order

 private:
  std::deque<THttpResult> Script;
  std::chrono::steady_clock::time_point& Now;
  std::chrono::milliseconds Cost;
};

/// A retry loop's world on a fake clock: sleeps are recorded and pass at once, jitter is none.
struct RetryFixture {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::milliseconds> sleeps;
  TRetryClock clock;
  RetryFixture() {
    clock.Now = [this] { return now; };
    clock.Sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      now += d;
    };
    clock.Random = [] { return 0.5; };  // jitter factor exactly 1
  }
};

/// Request options whose whole exchange has `timeout`.
inline THttpOptions Deadline(std::chrono::milliseconds timeout) {
  THttpOptions options;
  options.Timeout = timeout;
  return options;
}

}  // namespace trelvo::browser
