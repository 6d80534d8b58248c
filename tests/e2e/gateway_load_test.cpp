// Many senders at once against the local gateway: real trelvo processes side by side with wrk,
// with the gateway failing a share of sends on purpose so that the senders retry, then a
// restart. Every accepted notification is stored once (none lost, none doubled), every refused
// one not at all, and the gateway's memory stays flat over thousands of requests.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "gateway_process.h"
#include "run/exit_status.h"
#include "sender_env.h"
#include "wrk_load.h"

namespace trelvo::e2e {
namespace {

using gateway::e2e::LoadFigures;
using gateway::e2e::TGatewayProcess;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = kThreadSanitizer;
#endif
#else
constexpr bool kSanitized = kThreadSanitizer;
#endif

constexpr int kSenders = 50;
constexpr int kSendersAtOnce = 8;
constexpr int kDefaultRetries = 3;
constexpr const char* kFailRate = "0.2";
constexpr const char* kSenderPhone = "11900000001";
constexpr const char* kSenderRecipient = "5511900000001@c.us";
constexpr const char* kWrkRecipient = "5511987654321@c.us";
// Growth of the gateway's resident memory allowed between the samples (the store's page cache
// and the allocator's arenas settle in the warm-up).
constexpr long kMaxGrowthKb = 20 * 1024;

/// The gateway's resident memory, in kB, or -1.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

/// The "LOAD name=value ..." figures that the wrk script prints.

/// Runs `work` on a thread of its own while this one reads the gateway's request log, which
/// would otherwise fill its pipe and hold the gateway.
template <class Work>
void WhileDraining(TGatewayProcess& gateway, Work work) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  while (!done) gateway.Process().WaitForLine("\x01", milliseconds(50));
  worker.join();
}

/// wrk against the send endpoint for `run_seconds`, one connection per thread so that a thread
/// stopping itself leaves nothing in flight; every message starts with `prefix`.
struct TWrkRun {
  TFinished Finished;
  std::map<std::string, long long> Figures;
};

TWrkRun RunWrk(const TGatewayProcess& gateway, const std::string& prefix, int run_seconds) {
  const TCommand wrk = gateway::e2e::WrkSendCommand(gateway, kWrkRecipient, prefix, run_seconds + 2,
                                                    run_seconds, {"--timeout", "10s"});
  TWrkRun run;
  run.Finished = RunProcess(wrk, seconds(run_seconds + 30));
  run.Figures = LoadFigures(run.Finished.Stdout);
  return run;
}

/// Checks a wrk run and returns how many of its sends were accepted.
long long Accepted(const TWrkRun& run, const char* phase) {
  EXPECT_EQ(run.Finished.ExitStatus, 0) << phase << ": " << run.Finished.Stderr;
  EXPECT_TRUE(run.Figures.count("status_200")) << phase << ": " << run.Finished.Stdout;
  EXPECT_EQ(run.Figures.count("socket_errors") ? run.Figures.at("socket_errors") : -1, 0)
      << phase << ": " << run.Finished.Stdout;
  EXPECT_EQ(run.Figures.count("timeouts") ? run.Figures.at("timeouts") : -1, 0)
      << phase << ": " << run.Finished.Stdout;
  return run.Figures.count("status_200") ? run.Figures.at("status_200") : 0;
}

long long StoredTotal(const TGatewayProcess& gateway) {
  const gateway::e2e::THttpsResponse answer = gateway.Get("/api/stats");
  EXPECT_EQ(answer.Status, 200) << answer.Error << answer.Body;
  const json stats = json::parse(answer.Body, nullptr, false);
  return stats.is_object() && stats["stored"].is_number() ? stats["stored"].get<long long>() : -1;
}

/// The sender numbers found in the stored texts to the senders' recipient, one per message.
std::multiset<int> StoredSenders(const TGatewayProcess& gateway) {
  const gateway::e2e::THttpsResponse answer =
      gateway.Get(std::string("/api/messages?limit=1000&to=") + kSenderRecipient);
  EXPECT_EQ(answer.Status, 200) << answer.Error << answer.Body;
  std::multiset<int> senders;
  const json body = json::parse(answer.Body, nullptr, false);
  if (!body.is_object() || !body["messages"].is_array()) return senders;
  static const std::regex kStatus(R"(Status: _sender-(\d+)_)");
  for (const json& message : body["messages"]) {
    const std::string text = message.value("text", "");
    std::smatch match;
    senders.insert(std::regex_search(text, match, kStatus) ? std::stoi(match[1]) : -1);
  }
  return senders;
}

/// Rows and distinct texts in the gateway's database, read after it stopped.
std::pair<long long, long long> RowsAndDistinctTexts(const std::string& database) {
  std::pair<long long, long long> rows{-1, -1};
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*), count(DISTINCT text) FROM messages", -1,
                           &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      rows = {sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1)};
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

/// Under ThreadSanitizer, the processes started from here skip what it cannot judge in the
/// uninstrumented libraries (see the suppressions file). Call before any thread starts.
void SuppressUninstrumentedLibraryReports() {
  if (!kThreadSanitizer) return;
  const char* set = std::getenv("TSAN_OPTIONS");
  std::string options = set ? set : "";
  if (options.find("suppressions=") != std::string::npos) return;
  options += std::string(options.empty() ? "" : ":") + "suppressions=" + TRELVO_TSAN_SUPPRESSIONS;
  setenv("TSAN_OPTIONS", options.c_str(), 1);
}

TEST(GatewayLoadTest, SendersAndWrkAtOnceThenARestartLoseAndDoubleNothing) {
  SuppressUninstrumentedLibraryReports();
  TTempDir dir;
  const std::string data = dir.Path() + "/data";
  const std::vector<std::string> gateway_args = {
      "--keep",
      "100000000",
      "--fail-rate",
      kFailRate,
      "--account-token-file",
      dir.Write("account-token", std::string(kToken) + "\n"),
      "--instance-id-file",
      dir.Write("instance-id", std::string(kInstance) + "\n")};
  auto gateway = std::make_unique<TGatewayProcess>(data, gateway_args);
  ASSERT_TRUE(gateway->Started());
  const pid_t pid = gateway->Process().Pid();

  // Warm-up: the store's cache, TLS sessions and the allocator settle before the first sample.
  TWrkRun warm_up;
  WhileDraining(*gateway, [&] { warm_up = RunWrk(*gateway, "warm-", 1); });
  long long accepted = Accepted(warm_up, "warm-up");
  const long rss_before = ResidentKb(pid);

  // Fifty senders, eight at a time, while wrk sends alongside them.
  std::vector<TCommand> commands;
  for (int i = 0; i < kSenders; ++i) {
    commands.push_back(SenderCommand(dir, gateway->Client().BaseAddress, gateway->Client().CaFile,
                                     {"Carga", "Servidor 1", "ERP", "Envio paralelo",
                                      "sender-" + std::to_string(i), kSenderPhone}));
  }
  std::vector<TFinished> senders(kSenders);
  TWrkRun beside;
  WhileDraining(*gateway, [&] {
    std::thread wrk([&] { beside = RunWrk(*gateway, "beside-", 3); });
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kSendersAtOnce; ++w) {
      workers.emplace_back([&] {
        for (int i = next++; i < kSenders; i = next++) {
          senders[static_cast<size_t>(i)] =
              RunProcess(commands[static_cast<size_t>(i)], seconds(60));
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    wrk.join();
  });
  accepted += Accepted(beside, "beside the senders");
  const long rss_middle = ResidentKb(pid);

  // A longer stretch of wrk alone.
  TWrkRun alone;
  WhileDraining(*gateway, [&] { alone = RunWrk(*gateway, "alone-", 3); });
  accepted += Accepted(alone, "alone");
  const long rss_after = ResidentKb(pid);

  // Each sender's outcome is what the gateway did: stored once when it said so, else never.
  std::set<int> delivered;
  for (int i = 0; i < kSenders; ++i) {
    const TFinished& s = senders[static_cast<size_t>(i)];
    ExpectNoSecret("sender " + std::to_string(i), s.Stdout + s.Stderr);
    EXPECT_TRUE(s.ExitStatus == ToInt(TExitStatus::Done) ||
                s.ExitStatus == ToInt(TExitStatus::Busy))
        << "sender " << i << ": " << s.Stderr;
    if (s.ExitStatus == ToInt(TExitStatus::Done)) {
      delivered.insert(i);
      EXPECT_EQ(s.Stderr, "") << "sender " << i;
    } else {
      EXPECT_NE(s.Stderr.find("(HTTP 503)"), std::string::npos) << "sender " << i << s.Stderr;
    }
  }
  const long long expected_total = accepted + static_cast<long long>(delivered.size());
  const std::multiset<int> stored = StoredSenders(*gateway);
  EXPECT_EQ(std::set<int>(stored.begin(), stored.end()), delivered)
      << "the delivered senders' notifications, and no other";
  EXPECT_EQ(stored.size(), delivered.size()) << "none stored twice";
  EXPECT_EQ(StoredTotal(*gateway), expected_total);

  EXPECT_EQ(gateway->Stop(), 0) << gateway->Process().Output().substr(0, 2000);
  const std::string first_log = gateway->Process().Output();

  // The gateway's request log shows each sender's attempts: retried only after a 503, never
  // after the 200, and no more often than the retries setting allows.
  std::map<int, std::pair<int, int>> attempts;  // sender: (200 answers, 503 answers)
  {
    static const std::regex kSenderLine(R"(Status:%20_sender-(\d+)_ (\d{3})$)");
    std::istringstream lines(first_log);
    std::string line;
    while (std::getline(lines, line)) {
      std::smatch match;
      if (line.find(std::string("to=") + kSenderRecipient) == std::string::npos ||
          !std::regex_search(line, match, kSenderLine)) {
        continue;
      }
      auto& [ok, busy] = attempts[std::stoi(match[1])];
      (match[2] == "200" ? ok : busy)++;
      EXPECT_TRUE(match[2] == "200" || match[2] == "503") << line;
    }
  }
  int sender_requests = 0;
  int sender_retries = 0;
  for (int i = 0; i < kSenders; ++i) {
    const auto [ok, busy] = attempts[i];
    sender_requests += ok + busy;
    sender_retries += busy - (delivered.count(i) ? 0 : 1);
    EXPECT_EQ(ok, delivered.count(i) ? 1 : 0)
        << "sender " << i << ": answered 200 " << ok << " times";
    if (delivered.count(i)) {
      EXPECT_LE(busy, kDefaultRetries) << "sender " << i << " retried too often";
    } else {
      // Without Retry-After the backoff (at most 0.375 + 0.75 + 1.5 s) fits the deadline: a
      // sender that gave up had used every retry.
      EXPECT_EQ(busy, 1 + kDefaultRetries) << "sender " << i;
    }
  }
  // At a fail rate of 0.2, fifty senders with no 503 at all would happen once in 70,000 runs.
  EXPECT_GT(sender_retries, 0) << "the senders' retries were not exercised";

  // The restart: the same data folder, the same store.
  gateway = std::make_unique<TGatewayProcess>(data, gateway_args);
  ASSERT_TRUE(gateway->Started());
  EXPECT_EQ(StoredTotal(*gateway), expected_total);
  EXPECT_EQ(StoredSenders(*gateway), stored);
  EXPECT_EQ(gateway->Stop(), 0) << gateway->Process().Output().substr(0, 2000);
  const std::pair<long long, long long> rows = RowsAndDistinctTexts(data + "/messages.db");
  EXPECT_EQ(rows.first, expected_total);
  EXPECT_EQ(rows.second, rows.first) << "every stored text is distinct: nothing was doubled";
  ExpectNoSecret("the gateway's log before the restart", first_log);
  ExpectNoSecret("the gateway's log after the restart", gateway->Process().Output());

  // Memory: flat once warm. Under a sanitizer the figures are its own bookkeeping (quarantine,
  // shadow memory, history), so they are shown but not held to the bound.
  const long long requests = beside.Figures["status_200"] + beside.Figures["status_other"] +
                             alone.Figures["status_200"] + alone.Figures["status_other"] +
                             sender_requests;
  ASSERT_GT(rss_before, 0);
  if (!kSanitized) {
    EXPECT_LT(rss_after - rss_before, kMaxGrowthKb)
        << "VmRSS " << rss_before << " kB -> " << rss_after << " kB over " << requests
        << " requests";
  }
  std::printf(
      "load: %d senders (%d at a time): %zu delivered, %d requests, %d retries after a 503\n"
      "load: wrk accepted %lld (warm-up %lld, beside the senders %lld, alone %lld), "
      "refused on purpose %lld\n"
      "load: stored %lld; after the restart %lld rows, %lld distinct texts\n"
      "load: gateway VmRSS %ld kB after warm-up, %ld kB after the senders, %ld kB after "
      "%lld requests (growth %ld kB)%s\n",
      kSenders, kSendersAtOnce, delivered.size(), sender_requests, sender_retries, accepted,
      warm_up.Figures["status_200"], beside.Figures["status_200"], alone.Figures["status_200"],
      warm_up.Figures["status_other"] + beside.Figures["status_other"] +
          alone.Figures["status_other"],
      expected_total, rows.first, rows.second, rss_before, rss_middle, rss_after, requests,
      rss_after - rss_before, kSanitized ? " (sanitizer build: not bounded)" : "");
  RecordProperty("rss_before_kb", std::to_string(rss_before));
  RecordProperty("rss_after_kb", std::to_string(rss_after));
  RecordProperty("stored", std::to_string(expected_total));
}

}  // namespace
}  // namespace trelvo::e2e
