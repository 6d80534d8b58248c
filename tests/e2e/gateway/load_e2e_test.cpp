// wrk against the real gateway's send endpoint on loopback: every 200 answer is exactly one stored
// row, none lost and none doubled. Prints the figures; bench/gateway-load.md keeps a release run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "gateway_process.h"
#include "wrk_load.h"

namespace trelvo::gateway::e2e {
namespace {

using std::chrono::milliseconds;
using trelvo::e2e::TTempDir;

/// Rows, distinct texts, and rows whose text is not one the load sent.
struct TRows {
  long long Count = -1;
  long long Distinct = -1;
  long long Foreign = -1;
};

TRows CountRows(const std::string& database) {
  TRows rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT count(*), count(DISTINCT text), "
                           "sum(text NOT GLOB 'load-[0-9]*-[0-9]*') FROM messages",
                           -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      rows = {.Count = sqlite3_column_int64(statement, 0),
              .Distinct = sqlite3_column_int64(statement, 1),
              .Foreign = sqlite3_column_int64(statement, 2)};
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

TEST(GatewayLoadTest, EveryAcceptedSendIsStoredExactlyOnce) {
  ASSERT_TRUE(std::filesystem::exists(WrkExecutable()))
      << WrkExecutable() << " is missing; install wrk with scripts/bootstrap";
  TTempDir dir;
  const std::string data = dir.Path() + "/data";
  TGatewayProcess gateway(data, {"--keep", "100000000"});
  ASSERT_TRUE(gateway.Started());

  const trelvo::e2e::TCommand wrk = WrkSendCommand(gateway, "5511987654321@c.us", "", 5, 3);
  // wrk runs on its own thread while this one drains the gateway's request log, which would
  // otherwise fill its pipe and hold the gateway.
  trelvo::e2e::TFinished run;
  std::atomic<bool> finished{false};
  std::thread load([&] {
    run = trelvo::e2e::RunProcess(wrk, milliseconds(60000));
    finished = true;
  });
  while (!finished) gateway.Process().WaitForLine("\x01", milliseconds(50));
  load.join();
  ASSERT_EQ(run.ExitStatus, 0) << run.Stdout << run.Stderr;
  const std::map<std::string, long long> figures = LoadFigures(run.Stdout);
  ASSERT_TRUE(figures.count("status_200")) << run.Stdout << run.Stderr;
  const long long accepted = figures.at("status_200");
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(figures.at("status_other"), 0) << run.Stdout;
  EXPECT_EQ(figures.at("socket_errors"), 0) << run.Stdout;
  EXPECT_EQ(figures.at("timeouts"), 0) << run.Stdout;

  const int status = gateway.Stop();
  const std::string& log = gateway.Process().Output();
  ASSERT_EQ(status, 0) << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
  const TRows rows = CountRows(data + "/messages.db");
  EXPECT_EQ(rows.Count, accepted) << "every 200 answer is one stored row";
  EXPECT_EQ(rows.Distinct, rows.Count) << "no request is stored twice";
  EXPECT_EQ(rows.Foreign, 0);

  for (const auto& [name, value] : figures) RecordProperty(name, value);
  std::printf("%s", run.Stdout.c_str());
}

}  // namespace
}  // namespace trelvo::gateway::e2e
