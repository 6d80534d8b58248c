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

namespace trelvo::gateway::e2e {
namespace {

using std::chrono::milliseconds;
using trelvo::e2e::TTempDir;

/// The "LOAD name=value ..." figures the wrk script prints.
std::map<std::string, std::string> LoadFigures(const std::string& output) {
  std::map<std::string, std::string> figures;
  static const std::regex kFigure(R"(([a-z0-9_]+)=([0-9.]+))");
  std::stringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("LOAD ", 0) != 0) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), kFigure), end; it != end; ++it) {
      figures[(*it)[1]] = (*it)[2];
    }
  }
  return figures;
}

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
      rows = {sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1),
              sqlite3_column_int64(statement, 2)};
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

TEST(GatewayLoadTest, EveryAcceptedSendIsStoredExactlyOnce) {
  ASSERT_TRUE(std::filesystem::exists(TRELVO_WRK))
      << TRELVO_WRK << " is missing; install wrk with scripts/bootstrap";
  TTempDir dir;
  const std::string data = dir.Path() + "/data";
  TGatewayProcess gateway(data, {"--keep", "100000000"});
  ASSERT_TRUE(gateway.Started());

  // Four connections, one per thread: a thread that stops itself has nothing in flight.
  trelvo::e2e::TCommand wrk;
  wrk.Args = {
      TRELVO_WRK,
      "--threads",
      "4",
      "--connections",
      "4",
      "--duration",
      "5s",
      "--script",
      TRELVO_LOAD_SCRIPT,
      "https://127.0.0.1:" + std::to_string(gateway.Port()) + "/",
      "--",
      "/send/" + gateway.Client().AccountToken + "/?" + gateway.Query("5511987654321@c.us", ""),
      "3"};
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
  const std::map<std::string, std::string> figures = LoadFigures(run.Stdout);
  ASSERT_TRUE(figures.count("status_200")) << run.Stdout << run.Stderr;
  const long long accepted = std::stoll(figures.at("status_200"));
  EXPECT_GT(accepted, 0);
  EXPECT_EQ(figures.at("status_other"), "0") << run.Stdout;
  EXPECT_EQ(figures.at("socket_errors"), "0") << run.Stdout;
  EXPECT_EQ(figures.at("timeouts"), "0") << run.Stdout;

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
