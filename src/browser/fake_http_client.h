// Test double for the network seam: answers every request with a set result and remembers
// what it was asked.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/browser.h"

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

}  // namespace trelvo::browser
