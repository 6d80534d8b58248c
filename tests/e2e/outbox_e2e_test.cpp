// The outbox end to end: what could not go out is kept, delivered first later, never doubled by
// two senders at once, and not lost when a sender is killed in the middle of a flush.
#include <signal.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "sender_env.h"
#include "tls_server.h"

namespace trelvo::e2e {
namespace {

using std::chrono::seconds;

struct TRow {
  std::string Status;
  std::string Time;
};

std::vector<TRow> OutboxRows(const std::string& path) {
  std::vector<TRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT status, time_text FROM outbox ORDER BY id", -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                      reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))});
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return rows;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The status value carried by a request target ("...Status:%20_VALUE_").
std::string StatusOf(const std::string& target) {
  const std::string key = "Status:%20_";
  const size_t at = target.rfind(key);
  return at == std::string::npos
             ? ""
             : target.substr(at + key.size(), target.size() - at - key.size() - 1);
}

class OutboxEndToEnd : public testing::Test {
 protected:
  TTestPki pki;
  TTempDir dir;
  TRecordingServer server{pki};
  std::string outbox = dir.Path() + "/outbox.db";
  std::string closed = "https://127.0.0.1:" + std::to_string(ClosedLoopbackPort());

  TCommand Command(const std::string& base, const std::vector<std::string>& args) {
    TCommand command = SenderCommand(dir, base, pki.CaFile, args);
    command.Env["TRELVO_OUTBOX"] = outbox;
    command.Env["TRELVO_RETRIES"] = std::string("0");
    return command;
  }
  TFinished Run(const std::string& base, const std::vector<std::string>& args) {
    TFinished finished = RunProcess(Command(base, args), seconds(60));
    for (const char* secret : {kToken, kInstance}) {
      EXPECT_EQ((finished.Stdout + finished.Stderr).find(secret), std::string::npos);
    }
    return finished;
  }
  void QueueWhileDown(const std::vector<std::string>& statuses) {
    for (const std::string& status : statuses) {
      const TFinished finished = Run(closed, {"a", "b", "c", "d", status, "11"});
      ASSERT_EQ(finished.ExitStatus, 8) << finished.Stderr;
    }
  }
  std::vector<std::string> DeliveredStatuses() {
    std::vector<std::string> statuses;
    for (const std::string& target : server.Targets()) statuses.push_back(StatusOf(target));
    return statuses;
  }
};

TEST_F(OutboxEndToEnd, UndeliveredIsKeptThenSentFirstWithItsOwnTime) {
  const TFinished down = Run(closed, {"a", "b", "c", "d", "first", "11"});
  EXPECT_EQ(down.ExitStatus, 8) << down.Stderr;
  EXPECT_NE(down.Stderr.find("trelvo: queued: not sent: the gateway is not reachable"),
            std::string::npos)
      << down.Stderr;
  EXPECT_NE(down.Stderr.find("(1 waiting)"), std::string::npos) << down.Stderr;
  const std::vector<TRow> rows = OutboxRows(outbox);
  ASSERT_EQ(rows.size(), 1u);
  for (const std::string& file : {outbox, outbox + "-wal"}) {
    const std::string bytes = FileBytes(file);
    EXPECT_EQ(bytes.find(kToken), std::string::npos) << file;
    EXPECT_EQ(bytes.find(kInstance), std::string::npos) << file;
  }

  const TFinished up = Run(server.BaseAddress(), {"a", "b", "c", "d", "second", "11"});
  EXPECT_EQ(up.ExitStatus, 0) << up.Stderr;
  EXPECT_EQ(up.Stdout, "");
  EXPECT_EQ(DeliveredStatuses(), (std::vector<std::string>{"first", "second"}));
  EXPECT_NE(server.Targets()[0].find("Hora:%20_" + rows[0].Time + "_"), std::string::npos)
      << "the kept notification goes out with the time it was first composed";
  EXPECT_TRUE(OutboxRows(outbox).empty());
}

TEST_F(OutboxEndToEnd, FlushDeliversOldestFirstAndReports) {
  QueueWhileDown({"1", "2", "3"});
  const TFinished flush = Run(server.BaseAddress(), {"--flush"});
  EXPECT_EQ(flush.ExitStatus, 0) << flush.Stderr;
  EXPECT_EQ(flush.Stdout, "outbox: 3 delivered, 0 waiting\n");
  EXPECT_EQ(DeliveredStatuses(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(OutboxEndToEnd, FlushStopsAtTheFirstFailure) {
  QueueWhileDown({"1", "2"});
  server.AnswerWith(401);
  const TFinished flush = Run(server.BaseAddress(), {"--flush"});
  EXPECT_EQ(flush.ExitStatus, 4) << flush.Stderr;
  EXPECT_NE(flush.Stderr.find("outbox flush stopped: not sent: the gateway refused"),
            std::string::npos);
  EXPECT_EQ(server.Targets().size(), 1u);
  EXPECT_EQ(OutboxRows(outbox).size(), 2u);
}

TEST_F(OutboxEndToEnd, BusyGatewayIsRetriedThenQueued) {
  server.SetHandler([](const httplib::Request&, httplib::Response& response) {
    response.status = 503;
    response.set_header("Retry-After", "0");
  });
  TCommand command = Command(server.BaseAddress(), {"a", "b", "c", "d", "busy", "11"});
  command.Env["TRELVO_RETRIES"] = std::string("2");
  const TFinished finished = RunProcess(command, seconds(60));
  EXPECT_EQ(finished.ExitStatus, 8) << finished.Stderr;
  EXPECT_EQ(server.Targets().size(), 3u);
  EXPECT_EQ(OutboxRows(outbox).size(), 1u);
}

TEST_F(OutboxEndToEnd, RejectedCertificateIsNotQueued) {
  TTestPki other;
  TRecordingServer untrusted(other);
  const TFinished finished = Run(untrusted.BaseAddress(), {"a", "b", "c", "d", "e", "11"});
  EXPECT_EQ(finished.ExitStatus, 5) << finished.Stderr;
  EXPECT_TRUE(OutboxRows(outbox).empty());
}

TEST_F(OutboxEndToEnd, TwoSendersFlushingAtOnceDeliverEachEntryOnce) {
  const std::vector<std::string> queued = {"q1", "q2", "q3", "q4", "q5", "q6"};
  QueueWhileDown(queued);
  {
    TChild first(Command(server.BaseAddress(), {"a", "b", "c", "d", "own1", "11"}));
    TChild second(Command(server.BaseAddress(), {"a", "b", "c", "d", "own2", "11"}));
    EXPECT_EQ(first.Stop(0, seconds(60)), 0) << first.Output();
    EXPECT_EQ(second.Stop(0, seconds(60)), 0) << second.Output();
  }
  std::vector<std::string> delivered = DeliveredStatuses();
  std::multiset<std::string> seen(delivered.begin(), delivered.end());
  for (const std::string& status : queued) EXPECT_EQ(seen.count(status), 1u) << status;
  EXPECT_EQ(seen.count("own1"), 1u);
  EXPECT_EQ(seen.count("own2"), 1u);
  EXPECT_EQ(delivered.size(), queued.size() + 2);
  // Oldest first, whoever delivered them.
  std::vector<std::string> kept_order;
  for (const std::string& s : delivered) {
    if (s[0] == 'q') kept_order.push_back(s);
  }
  EXPECT_EQ(kept_order, queued);
  EXPECT_TRUE(OutboxRows(outbox).empty());
}

TEST_F(OutboxEndToEnd, SenderKilledMidFlushLosesNothing) {
  QueueWhileDown({"k1", "k2"});
  server.Hold();
  {
    TChild flusher(Command(server.BaseAddress(), {"--flush"}));
    ASSERT_TRUE(server.WaitForRequests(1, seconds(20)));
    flusher.Stop(SIGKILL, seconds(10));
  }
  server.Release();
  // The entry in flight was not removed: it was never confirmed.
  EXPECT_EQ(OutboxRows(outbox).size(), 2u);
  const TFinished flush = Run(server.BaseAddress(), {"--flush"});
  EXPECT_EQ(flush.ExitStatus, 0) << flush.Stderr;
  EXPECT_TRUE(OutboxRows(outbox).empty());
  const std::vector<std::string> delivered = DeliveredStatuses();
  EXPECT_EQ(std::vector<std::string>(delivered.end() - 2, delivered.end()),
            (std::vector<std::string>{"k1", "k2"}));
}

TEST_F(OutboxEndToEnd, FlushWithoutOutboxSettingIsAConfigurationError) {
  TCommand command = SenderCommand(dir, server.BaseAddress(), pki.CaFile, {"--flush"});
  const TFinished finished = RunProcess(command, seconds(30));
  EXPECT_EQ(finished.ExitStatus, 3);
  EXPECT_NE(finished.Stderr.find("--flush needs the outbox setting"), std::string::npos);
}

}  // namespace
}  // namespace trelvo::e2e
