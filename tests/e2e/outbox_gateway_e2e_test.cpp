// The outbox as mail queues behave, end to end against the real trelvo-gateway: a fault every
// entry would meet (a rotated token, a wrong base_address, a gateway failing for a while) defers
// and never discards; a slow or cut answer is "may have gone out", sent a bounded number of
// times while the entries behind it go on; an entry that cannot be read is skipped; entries
// edited by hand into something the command line would refuse are set aside with their reason;
// relative paths mean the settings file's folder; the order is the queue's, not the clock's;
// --requeue then --flush delivers once. Deliveries are counted at the gateway. What each case
// gave goes to outbox-table.md beside this test's program in the build tree.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "gateway_process.h"
#include "outbox_files.h"
#include "run/exit_status.h"
#include "scratch_disk.h"
#include "sender_env.h"
#include "tls_server.h"
#include "whole_file.h"

namespace trelvo::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The rows of the table, one file per case so that cases run apart (as ctest runs them) add up.
const char* const kTableFile = TRELVO_OUTBOX_TABLE_DIR "/outbox-table.md";
const char* const kRowDir = TRELVO_OUTBOX_TABLE_DIR "/outbox-table.d";

void RecordRow(const std::string& name, const std::string& what, const std::string& statuses,
               const std::string& deliveries) {
  fs::create_directories(kRowDir);
  std::ofstream(std::string(kRowDir) + "/" + name + ".row", std::ios::trunc)
      << "| " << name << " | " << what << " | " << statuses << " | " << deliveries << " |\n";
  const int lock =
      open((std::string(kRowDir) + "/lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  flock(lock, LOCK_EX);
  std::vector<fs::path> rows;
  for (const auto& item : fs::directory_iterator(kRowDir)) {
    if (item.path().extension() == ".row") rows.push_back(item.path());
  }
  std::sort(rows.begin(), rows.end());
  std::string table =
      "| case | what was done | exit statuses, in order | deliveries counted at the gateway "
      "|\n|---|---|---|---|\n";
  for (const fs::path& row : rows) table += ReadWholeFile(row);
  std::ofstream(std::string(kTableFile) + ".tmp", std::ios::trunc) << table;
  fs::rename(std::string(kTableFile) + ".tmp", kTableFile);
  flock(lock, LOCK_UN);
  close(lock);
}

class OutboxAgainstTheGateway : public testing::Test {
 protected:
  TTempDir dir;
  std::string outbox = dir.Path() + "/outbox";
  std::string closed = "https://127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  std::unique_ptr<gateway::e2e::TGatewayProcess> gateway;
  std::vector<int> statuses;  // of every run, in order, for the table

  void StartGateway(const std::vector<std::string>& chaos = {}) {
    std::vector<std::string> args = {
        "--account-token-file", dir.Write("account-token", std::string(kToken) + "\n"),
        "--instance-id-file", dir.Write("instance-id", std::string(kInstance) + "\n")};
    args.insert(args.end(), chaos.begin(), chaos.end());
    gateway = std::make_unique<gateway::e2e::TGatewayProcess>(dir.Path() + "/data", args);
    ASSERT_TRUE(gateway->Started());
  }
  std::string Base() const { return gateway->Client().BaseAddress; }
  TCommand Command(const std::string& base, const std::vector<std::string>& args) {
    TCommand command =
        SenderCommand(dir, base, gateway ? gateway->Client().CaFile : std::string(), args);
    command.Env["TRELVO_OUTBOX"] = outbox;
    command.Env["TRELVO_RETRIES"] = std::string("0");
    return command;
  }
  TFinished Run(const TCommand& command) {
    TFinished finished = RunProcess(command, seconds(60));
    ExpectNoSecret("the run", finished);
    statuses.push_back(finished.ExitStatus);
    return finished;
  }
  TFinished Run(const std::string& base, const std::vector<std::string>& args) {
    return Run(Command(base, args));
  }
  std::vector<std::string> Send(const std::string& status) {
    return {"Backup", "Servidor 1", "ERP", "Noturno", status, "11987654321"};
  }
  // Notifications queued while the gateway is not there (status 8 each).
  void QueueWhileDown(const std::vector<std::string>& which) {
    for (const std::string& status : which) {
      const TFinished finished = Run(closed, Send(status));
      ASSERT_EQ(finished.ExitStatus, ToInt(TExitStatus::Queued)) << finished.Stderr;
    }
  }
  // How often the gateway stored each status, and in which order it first got them.
  std::map<std::string, int> Delivered(std::vector<std::string>* order = nullptr) {
    std::map<std::string, int> counts;
    const gateway::e2e::THttpsResponse answer = gateway->Get("/api/messages?limit=1000");
    EXPECT_EQ(answer.Status, 200) << answer.Error;
    if (answer.Status != 200) return counts;
    std::vector<std::pair<int64_t, std::string>> by_id;
    static const std::regex kStatus(R"(Status: _(.*)_$)");
    const nlohmann::json body = nlohmann::json::parse(answer.Body);
    for (const nlohmann::json& message : body["messages"]) {
      const std::string text = message.value("text", "");
      std::smatch match;
      const std::string status = std::regex_search(text, match, kStatus) ? match[1].str() : text;
      EXPECT_EQ(message.value("to", ""), "5511987654321@c.us") << text;
      ++counts[status];
      by_id.emplace_back(message.value("id", int64_t{0}), status);
    }
    std::sort(by_id.begin(), by_id.end());
    if (order != nullptr) {
      order->clear();
      for (const auto& [id, status] : by_id) order->push_back(status);
    }
    return counts;
  }
  std::string Statuses() const {
    std::string text;
    for (const int status : statuses) text += (text.empty() ? "" : ", ") + std::to_string(status);
    return text;
  }
  static std::string Counts(const std::map<std::string, int>& counts) {
    std::string text;
    for (const auto& [status, count] : counts) {
      // A message cut short has no status line of its own: its text, on one line.
      std::string shown = status;
      for (size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at)) {
        shown.replace(at, 1, " / ");
      }
      text += (text.empty() ? "" : ", ") + shown + " ×" + std::to_string(count);
    }
    return text.empty() ? "none" : text;
  }
  // Every case leaves its row, the failed ones too: what it gave is the point.
  void TearDown() override {
    if (!what.empty() && gateway) {
      RecordRow(testing::UnitTest::GetInstance()->current_test_info()->name(), what, Statuses(),
                Counts(Delivered()));
    }
  }
  std::string what;  // the case, for the table
};

// A rotated token refuses every entry alike: nothing is set aside, every entry waits (a run's own
// too, status 8, "until the settings are fixed"), and once the token is right again each goes
// out once.
TEST_F(OutboxAgainstTheGateway, RotatedTokenThenFixedDeliversEachOnce) {
  what = "3 queued; --flush and a run with a wrong token; --flush with the right one";
  QueueWhileDown({"q1", "q2", "q3"});
  StartGateway();
  TCommand rotated = Command(Base(), {"--flush"});
  rotated.Env["TRELVO_ACCOUNT_TOKEN"] = std::string("zz99zz9");
  const TFinished flush = Run(rotated);
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::Refused)) << flush.Stderr;
  EXPECT_EQ(flush.Stdout, "outbox: 0 delivered, 3 waiting, 0 failed\n");
  EXPECT_NE(flush.Stderr.find("check account_token and instance_id; every entry waits until the "
                              "settings are fixed"),
            std::string::npos)
      << flush.Stderr;
  rotated.Args = Command(Base(), Send("own")).Args;
  const TFinished own = Run(rotated);
  EXPECT_EQ(own.ExitStatus, ToInt(TExitStatus::Queued)) << own.Stderr;
  EXPECT_NE(own.Stderr.find("it waits there until the settings are fixed (4 waiting)"),
            std::string::npos)
      << own.Stderr;
  EXPECT_EQ(Entries(outbox).size(), 4u);
  EXPECT_TRUE(Entries(outbox + "/failed").empty()) << "nothing set aside for a shared fault";

  const TFinished fixed = Run(Base(), {"--flush"});
  EXPECT_EQ(fixed.ExitStatus, ToInt(TExitStatus::Done)) << fixed.Stderr;
  EXPECT_EQ(fixed.Stdout, "outbox: 4 delivered, 0 waiting, 0 failed\n");
  EXPECT_EQ(Delivered(), (std::map<std::string, int>{{"own", 1}, {"q1", 1}, {"q2", 1}, {"q3", 1}}));
}

TEST_F(OutboxAgainstTheGateway, WrongBaseAddressPathThenFixedDeliversEachOnce) {
  what = "2 queued; --flush to base_address + /wrong (404); --flush to the right one";
  QueueWhileDown({"q1", "q2"});
  StartGateway();
  const TFinished wrong = Run(Base() + "/wrong", {"--flush"});
  EXPECT_EQ(wrong.ExitStatus, ToInt(TExitStatus::Refused)) << wrong.Stderr;
  EXPECT_NE(wrong.Stderr.find("(HTTP 404); check base_address"), std::string::npos) << wrong.Stderr;
  EXPECT_EQ(wrong.Stdout, "outbox: 0 delivered, 2 waiting, 0 failed\n");
  EXPECT_TRUE(Entries(outbox + "/failed").empty());
  const TFinished fixed = Run(Base(), {"--flush"});
  EXPECT_EQ(fixed.ExitStatus, ToInt(TExitStatus::Done)) << fixed.Stderr;
  EXPECT_EQ(Delivered(), (std::map<std::string, int>{{"q1", 1}, {"q2", 1}}));
}

TEST_F(OutboxAgainstTheGateway, AGatewayFailingForAWhileLosesNothing) {
  what = "gateway answers 500 to its first 2 sends; three runs";
  StartGateway({"--status", "500", "--chaos-sends", "2"});
  const TFinished first = Run(Base(), Send("first"));
  EXPECT_EQ(first.ExitStatus, ToInt(TExitStatus::Queued)) << first.Stderr;
  EXPECT_NE(first.Stderr.find("(HTTP 500); the gateway failed, try again later; kept in the "
                              "outbox " +
                              outbox + " for the next run"),
            std::string::npos)
      << first.Stderr;
  const TFinished second = Run(Base(), Send("second"));
  EXPECT_EQ(second.ExitStatus, ToInt(TExitStatus::Queued)) << second.Stderr;
  EXPECT_EQ(Entries(outbox).size(), 2u);
  const TFinished third = Run(Base(), Send("third"));
  EXPECT_EQ(third.ExitStatus, ToInt(TExitStatus::Done)) << third.Stderr;
  std::vector<std::string> order;
  EXPECT_EQ(Delivered(&order),
            (std::map<std::string, int>{{"first", 1}, {"second", 1}, {"third", 1}}));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_TRUE(Entries(outbox + "/failed").empty());
}

// The gateway stores each message and answers after the sender's timeout: each send may have
// arrived. The entry is sent at most 3 times in all, then set aside as never confirmed, and the
// one behind it goes out.
TEST_F(OutboxAgainstTheGateway, ASlowGatewayGetsABoundedNumberOfCopies) {
  what =
      "2 queued; gateway stores, then answers after 3 s (first 3 sends); --flush with "
      "timeout 2 until nothing waits";
  QueueWhileDown({"slow", "behind"});
  StartGateway({"--delay-ms", "3000", "--chaos-sends", "3"});
  std::vector<TFinished> flushes;
  for (int flush = 0; flush < 8 && !Entries(outbox).empty(); ++flush) {
    TCommand command = Command(Base(), {"--flush"});
    command.Env["TRELVO_TIMEOUT"] = std::string("2");
    flushes.push_back(Run(command));
    EXPECT_LT(flushes.back().Elapsed, seconds(2 + 1 + 2 + 2)) << flushes.back().Stderr;
  }
  ASSERT_GE(flushes.size(), 3u);
  EXPECT_EQ(flushes[0].ExitStatus, ToInt(TExitStatus::Queued)) << flushes[0].Stderr;
  EXPECT_NE(flushes[0].Stderr.find("sent and never confirmed"), std::string::npos)
      << flushes[0].Stderr;
  EXPECT_EQ(flushes.back().ExitStatus, ToInt(TExitStatus::Done)) << flushes.back().Stderr;
  EXPECT_TRUE(Entries(outbox).empty());
  const std::vector<fs::path> failed = Entries(outbox + "/failed");
  ASSERT_EQ(failed.size(), 1u);
  const std::string aside = ReadWholeFile(failed[0]);
  EXPECT_NE(aside.find("status: slow\n"), std::string::npos) << aside;
  EXPECT_NE(aside.find("sent 3 times, never confirmed"), std::string::npos) << aside;
  const std::map<std::string, int> delivered = Delivered();
  EXPECT_EQ(delivered.at("slow"), 3) << "at most the fixed number of copies";
  EXPECT_EQ(delivered.at("behind"), 1);
}

// A disk that fills just before an entry's third unanswered send: its reason cannot be written,
// so it stays waiting (never in failed/ without a reason), and the flush ends 9 with the fix;
// once there is space it moves aside with its reason and its 3 sends.
TEST_F(OutboxAgainstTheGateway, AFullDiskWhenAnEntryWouldMoveAsideKeepsItWaiting) {
  what =
      "1 queued on a tmpfs of its own; gateway stores every send and cuts its answer after the "
      "status line; 2 flushes; the disk filled; a flush; the disk freed; a flush";
  TRELVO_NEEDS_ROOT("mounting a small tmpfs needs root");
  TScratchDisk disk;
  const std::string why = disk.Mount(dir.Path() + "/disk", "256k");
  TRELVO_SKIP_UNLESS(why.empty(), why);
  outbox = disk.Path() + "/outbox";
  QueueWhileDown({"cut"});
  StartGateway({"--cut", "status-line"});
  for (int flush = 0; flush < 2; ++flush) {
    const TFinished sent = Run(Base(), {"--flush"});
    EXPECT_EQ(sent.ExitStatus, ToInt(TExitStatus::Queued)) << sent.Stderr;
  }
  disk.Fill();
  const TFinished full = Run(Base(), {"--flush"});
  EXPECT_EQ(full.ExitStatus, ToInt(TExitStatus::OutboxFailed)) << full.Stderr;
  EXPECT_NE(full.Stderr.find("could not be moved to failed/ with its reason"), std::string::npos)
      << full.Stderr;
  EXPECT_NE(full.Stderr.find("free space on the outbox's disk"), std::string::npos) << full.Stderr;
  EXPECT_EQ(Entries(outbox).size(), 1u) << "it stays waiting";
  EXPECT_TRUE(Entries(outbox + "/failed").empty()) << "never aside without its reason";

  disk.Free();
  Run(Base(), {"--flush"});
  EXPECT_TRUE(Entries(outbox).empty());
  const std::vector<fs::path> failed = Entries(outbox + "/failed");
  ASSERT_EQ(failed.size(), 1u);
  const std::string aside = ReadWholeFile(failed[0]);
  EXPECT_NE(aside.find("\nattempts: 3\n"), std::string::npos) << aside;
  EXPECT_NE(aside.find("\nfailed: "), std::string::npos) << aside;
  EXPECT_NE(aside.find("sent 3 times, never confirmed"), std::string::npos) << aside;
  EXPECT_EQ(Delivered(), (std::map<std::string, int>{{"cut", 3}})) << "3 copies, no more";
}

// On an outbox disk that is full, a run's notification can be neither delivered nor kept in more
// than one way; each ends 9, the cut connection too, which ended 6. Delivered, it ends 0 with the
// disk said in a warning.
TEST_F(OutboxAgainstTheGateway, OnAFullOutboxDiskEveryUnkeptRunEnds9) {
  what =
      "the outbox on a full tmpfs of its own; a run each against a gateway that cuts its answer, "
      "one that is busy (503), a closed port, and a healthy one";
  TRELVO_NEEDS_ROOT("mounting a small tmpfs needs root");
  TScratchDisk disk;
  const std::string why = disk.Mount(dir.Path() + "/disk", "256k");
  TRELVO_SKIP_UNLESS(why.empty(), why);
  outbox = disk.Path() + "/outbox";
  ASSERT_EQ(Run(closed, {"--flush"}).ExitStatus, ToInt(TExitStatus::Done));  // made, empty
  disk.Fill();
  struct TCase {
    const char* Name;
    std::vector<std::string> Chaos = {};
    bool Closed = false;
    TExitStatus Status;
  };
  const TCase cases[] = {
      {.Name = "cut after the status line",
       .Chaos = {"--cut", "status-line"},
       .Status = TExitStatus::OutboxFailed},
      {.Name = "busy", .Chaos = {"--fail-rate", "1"}, .Status = TExitStatus::OutboxFailed},
      {.Name = "not reachable", .Closed = true, .Status = TExitStatus::OutboxFailed},
      {.Name = "delivered", .Status = TExitStatus::Done},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    StartGateway(c.Chaos);
    const TFinished run = Run(c.Closed ? closed : Base(), Send(c.Name));
    EXPECT_EQ(run.ExitStatus, ToInt(c.Status)) << run.Stderr;
    // The disk is said: kept nowhere, or sent without being kept.
    const bool said =
        run.Stderr.find("it could not be kept in the outbox " + outbox + ": cannot write") !=
            std::string::npos ||
        run.Stderr.find("outbox " + outbox + " first: cannot write") != std::string::npos;
    EXPECT_TRUE(said) << run.Stderr;
  }
  EXPECT_TRUE(Entries(outbox).empty());
}

// Runs that start together against a gateway that cuts every answer after its status line: each
// notification goes out once and then waits for its next send (resend_after), instead of every
// holder of the lock sending the whole unconfirmed backlog again at once; nothing is set aside,
// and every run ends 8 with its own notification's word, the runs whose entry another run sent
// among them.
TEST_F(OutboxAgainstTheGateway, RunsAtOnceSendEachUnconfirmedEntryOnceBetweenWaits) {
  what =
      "8 runs at once; gateway stores every send and cuts its answer after the status line; "
      "resend_after 1h; then a --flush";
  StartGateway({"--cut", "status-line"});
  constexpr int kRuns = 8;
  std::vector<TFinished> finished(kRuns);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
      threads.emplace_back([&, i] {
        TCommand command = Command(Base(), Send("run-" + std::to_string(i)));
        command.Env["TRELVO_RESEND_AFTER"] = std::string("1h");
        finished[i] = RunProcess(command, seconds(60));
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (int i = 0; i < kRuns; ++i) {
    statuses.push_back(finished[i].ExitStatus);
    EXPECT_EQ(finished[i].ExitStatus, ToInt(TExitStatus::Queued))
        << i << ": " << finished[i].Stderr;
    EXPECT_EQ(Lines(finished[i].Stderr), 1u) << finished[i].Stderr;
  }
  const std::map<std::string, int> delivered = Delivered();
  for (const auto& [status, count] : delivered) EXPECT_EQ(count, 1) << status;
  EXPECT_EQ(delivered.size(), static_cast<size_t>(kRuns)) << Counts(delivered);
  EXPECT_TRUE(Entries(outbox + "/failed").empty());
  EXPECT_EQ(Entries(outbox).size(), static_cast<size_t>(kRuns));

  TCommand flush = Command(Base(), {"--flush"});
  flush.Env["TRELVO_RESEND_AFTER"] = std::string("1h");
  const TFinished waited = Run(flush);
  EXPECT_EQ(waited.ExitStatus, ToInt(TExitStatus::Queued)) << waited.Stderr;
  // The next send is shown in local time with its offset, as --outbox shows it.
  const size_t at = waited.Stdout.find("at ") + 3;
  const std::string next = waited.Stdout.substr(at, waited.Stdout.find(')', at) - at);
  EXPECT_EQ(next.size(), 25U) << next;
  EXPECT_EQ(waited.Stdout,
            "outbox: 0 delivered, 8 waiting (8 wait for their next send, the "
            "first at " +
                next + "), 0 failed\n");
  EXPECT_EQ(Delivered(), delivered) << "nothing sent again within resend_after";
}

// The same on a full disk, where the count of sends cannot be written into the entry: the claim
// left by the first send is not sent again until its count is, so the gateway still gets at most
// 3 copies (before, every flush sent it again, uncounted, for as long as the disk stayed full).
TEST_F(OutboxAgainstTheGateway, AFullDiskStillBoundsTheCopiesOfAnUnconfirmedEntry) {
  what =
      "1 queued on a tmpfs of its own, then the disk filled; gateway stores every send and cuts "
      "its answer after the status line; 3 flushes; the disk freed; --flush until nothing waits";
  TRELVO_NEEDS_ROOT("mounting a small tmpfs needs root");
  TScratchDisk disk;
  const std::string why = disk.Mount(dir.Path() + "/disk", "256k");
  TRELVO_SKIP_UNLESS(why.empty(), why);
  outbox = disk.Path() + "/outbox";
  QueueWhileDown({"cut"});
  disk.Fill();
  StartGateway({"--cut", "status-line"});
  const TFinished sent = Run(Base(), {"--flush"});
  EXPECT_EQ(sent.ExitStatus, ToInt(TExitStatus::Queued)) << sent.Stderr;
  EXPECT_NE(sent.Stderr.find("sent and never confirmed"), std::string::npos) << sent.Stderr;
  for (int flush = 0; flush < 2; ++flush) {
    const TFinished held = Run(Base(), {"--flush"});
    EXPECT_EQ(held.ExitStatus, ToInt(TExitStatus::OutboxFailed)) << held.Stderr;
    EXPECT_EQ(held.Stdout, "outbox: 0 delivered, 1 waiting, 0 failed\n");
    EXPECT_EQ(Lines(held.Stderr), 1u) << held.Stderr;
    EXPECT_NE(held.Stderr.find("cannot count an unconfirmed send in an entry before sending it "
                               "again"),
              std::string::npos)
        << held.Stderr;
    EXPECT_NE(held.Stderr.find("free space on the outbox's disk"), std::string::npos)
        << held.Stderr;
  }
  EXPECT_EQ(Delivered(), (std::map<std::string, int>{{"cut", 1}}))
      << "not sent again while its send could not be counted";

  disk.Free();
  for (int flush = 0; flush < 5 && !Entries(outbox).empty(); ++flush) Run(Base(), {"--flush"});
  EXPECT_TRUE(Entries(outbox).empty());
  const std::vector<fs::path> failed = Entries(outbox + "/failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(ReadWholeFile(failed[0]).find("sent 3 times, never confirmed"), std::string::npos)
      << ReadWholeFile(failed[0]);
  EXPECT_EQ(Delivered(), (std::map<std::string, int>{{"cut", 3}})) << "at most 3 copies";
}

// An answer cut inside its headers after the request went out: "not confirmed" (6) without an
// outbox, never "not sent"; with one the entry waits with the send counted.
TEST_F(OutboxAgainstTheGateway, AnAnswerCutInsideItsHeadersIsNotConfirmed) {
  what =
      "gateway cuts a 503 inside its headers (first 2 sends): a run without an outbox, one "
      "with, --flush";
  StartGateway({"--cut", "headers", "--chaos-sends", "2"});
  const TFinished bare = Run(SenderCommand(dir, Base(), gateway->Client().CaFile, Send("bare")));
  EXPECT_EQ(bare.ExitStatus, ToInt(TExitStatus::TimedOut)) << bare.Stderr;
  EXPECT_NE(bare.Stderr.find("may or may not have gone out"), std::string::npos) << bare.Stderr;
  const TFinished kept = Run(Base(), Send("kept"));
  EXPECT_EQ(kept.ExitStatus, ToInt(TExitStatus::Queued)) << kept.Stderr;
  const std::vector<fs::path> waiting = Entries(outbox);
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_NE(ReadWholeFile(waiting[0]).find("\nattempts: 1\n"), std::string::npos);
  const TFinished flush = Run(Base(), {"--flush"});
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::Done)) << flush.Stderr;
  EXPECT_EQ(Delivered(), (std::map<std::string, int>{{"kept", 1}}));
}

TEST_F(OutboxAgainstTheGateway, AnAnswerCutAfterItsStatusLineIsNotConfirmed) {
  what = "gateway stores, answers `HTTP/1.1 200 OK` and closes; a run without an outbox";
  StartGateway({"--cut", "status-line", "--chaos-sends", "1"});
  const TFinished bare = Run(SenderCommand(dir, Base(), gateway->Client().CaFile, Send("bare")));
  EXPECT_EQ(bare.ExitStatus, ToInt(TExitStatus::TimedOut)) << bare.Stderr;
  EXPECT_NE(bare.Stderr.find("may or may not have gone out"), std::string::npos) << bare.Stderr;
  EXPECT_EQ(Delivered(), (std::map<std::string, int>{{"bare", 1}})) << "it did go out";
}

// Entries edited by hand into what the command line refuses: each moves aside with its reason,
// nothing of them reaches the gateway (no "55@c.us", no added field, no cut message), and the
// good entry behind them goes out.
TEST_F(OutboxAgainstTheGateway, HandEditedEntriesMoveAsideWithTheirReasons) {
  what =
      "6 hand-edited entries (empty, 551, foreign and lettered phones, & in date, # in time) "
      "and a good one; --flush; --outbox";
  QueueWhileDown({"good"});
  const fs::path good = Entries(outbox).at(0);
  const std::string text = ReadWholeFile(good);
  const auto edited = [&](const std::string& key, const std::string& value) {
    const size_t at = text.find("\n" + key + ": ") + key.size() + 3;
    return text.substr(0, at) + value + text.substr(text.find('\n', at));
  };
  struct TEdit {
    const char* Name;
    std::string Text;
    const char* Reason;
  } edits[] = {
      {.Name = "empty phone", .Text = edited("phone", ""), .Reason = "it has no phone number"},
      {.Name = "phone 551", .Text = edited("phone", "551"), .Reason = "is not a Brazilian number"},
      {.Name = "foreign phone",
       .Text = edited("phone", "55+1 212 555 0100"),
       .Reason = "is not a Brazilian number"},
      {.Name = "phone 55abc",
       .Text = edited("phone", "55abc"),
       .Reason = "is not a Brazilian number"},
      {.Name = "& in the date",
       .Text = edited("date", "18/12/2026&to=5511911112222"),
       .Reason = "its date holds \"&\""},
      {.Name = "# in the time",
       .Text = edited("time", "14:05#09"),
       .Reason = "its time holds \"#\""},
  };
  // Named to go out before the good one, as entries of an earlier version would.
  int n = 0;
  for (const TEdit& edit : edits) {
    std::ofstream(fs::path(outbox) / ("20261218-140509-00000" + std::to_string(n++) + "-1-1.txt"),
                  std::ios::binary)
        << edit.Text;
  }
  StartGateway();
  const TFinished flush = Run(Base(), {"--flush"});
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::Refused)) << flush.Stderr;
  EXPECT_EQ(flush.Stdout, "outbox: 1 delivered, 0 waiting, 6 failed\n");
  EXPECT_EQ(Delivered(), (std::map<std::string, int>{{"good", 1}}));
  const std::vector<fs::path> failed = Entries(outbox + "/failed");
  ASSERT_EQ(failed.size(), std::size(edits));
  for (size_t i = 0; i < failed.size(); ++i) {
    const std::string aside = ReadWholeFile(failed[i]);
    EXPECT_NE(aside.find("\nfailed: "), std::string::npos) << edits[i].Name;
    EXPECT_NE(aside.find(edits[i].Reason), std::string::npos) << edits[i].Name << ": " << aside;
  }
  const TFinished listed = Run(Base(), {"--outbox"});
  EXPECT_EQ(listed.ExitStatus, ToInt(TExitStatus::Done)) << listed.Stderr;
  EXPECT_NE(listed.Stdout.find("is not a Brazilian number"), std::string::npos) << listed.Stdout;
  EXPECT_NE(listed.Stdout.find(": 0 waiting, 6 failed\n"), std::string::npos) << listed.Stdout;
}

// A locale whose time format carries the zone's offset ("kl. %H.%M %z" in nb_NO) writes a "+"
// into the time: the entry queued with it is no hand edit, and the flush delivers it with the
// date and time it was queued with. The locale is built for the test (LOCPATH), so the machine
// needs no more generated locales than the bootstrap makes.
TEST_F(OutboxAgainstTheGateway, ATimeWithAZoneOffsetIsDeliveredByTheFlush) {
  what = "1 queued in nb_NO.UTF-8 with TZ=CET-1 (time \"kl. HH.MM +0100\"); --flush";
  const std::string locales = dir.Path() + "/locales";
  fs::create_directories(locales);
  TCommand build;
  // -c: a newer locale source may draw warnings (exit status 1) and still give the locale.
  build.Args = {TRELVO_LOCALEDEF, "-c", "-i", "nb_NO", "-f", "UTF-8", locales + "/nb_NO.UTF-8"};
  const TFinished built = RunProcess(build, seconds(60));
  ASSERT_TRUE(fs::exists(locales + "/nb_NO.UTF-8/LC_TIME"))
      << "localedef (package locales), status " << built.ExitStatus << ": " << built.Stderr;
  TCommand queued = Command(closed, Send("zoned"));
  queued.Env["LOCPATH"] = locales;
  queued.Env["LC_ALL"] = std::string("nb_NO.UTF-8");
  queued.Env["TZ"] = std::string("CET-1");
  const TFinished first = Run(queued);
  ASSERT_EQ(first.ExitStatus, ToInt(TExitStatus::Queued)) << first.Stderr;
  const std::vector<fs::path> waiting = Entries(outbox);
  ASSERT_EQ(waiting.size(), 1u);
  std::smatch time;
  const std::string entry = ReadWholeFile(waiting[0]);
  ASSERT_TRUE(std::regex_search(entry, time, std::regex(R"(\ntime: (kl\. \d\d\.\d\d \+0100)\n)")))
      << entry;

  StartGateway();
  const TFinished flush = Run(Base(), {"--flush"});
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::Done)) << flush.Stderr;
  EXPECT_EQ(flush.Stdout, "outbox: 1 delivered, 0 waiting, 0 failed\n");
  EXPECT_TRUE(Entries(outbox + "/failed").empty());
  const gateway::e2e::THttpsResponse text = gateway->Get("/api/messages/latest?format=text");
  EXPECT_EQ(text.Status, 200) << text.Error;
  EXPECT_NE(text.Body.find("\nHora: _" + time[1].str() + "_\nStatus: _zoned_"), std::string::npos)
      << text.Body;
}

// Moved aside by a shared fault (as the version before did with a rotated token), listed, sent
// again: each goes out once.
TEST_F(OutboxAgainstTheGateway, RequeueThenFlushDeliversEachOnce) {
  what = "2 entries in failed/ (HTTP 401); --outbox, --requeue, --flush, --flush";
  QueueWhileDown({"r1", "r2"});
  fs::create_directories(outbox + "/failed");
  for (const fs::path& entry : Entries(outbox)) {
    std::ofstream(fs::path(outbox) / "failed" / entry.filename(), std::ios::binary)
        << ReadWholeFile(entry)
        << "failed: 2026-12-18T17:05:10Z not sent: the gateway refused the notification (HTTP "
           "401); check account_token and instance_id\n";
    fs::remove(entry);
  }
  StartGateway();
  const TFinished listed = Run(Base(), {"--outbox"});
  EXPECT_EQ(listed.ExitStatus, ToInt(TExitStatus::Done)) << listed.Stderr;
  EXPECT_EQ(Lines(listed.Stdout), 5u) << listed.Stdout;
  EXPECT_NE(listed.Stdout.find("failed   "), std::string::npos) << listed.Stdout;
  EXPECT_NE(listed.Stdout.find("11987654321  ERP / Noturno"), std::string::npos) << listed.Stdout;
  EXPECT_NE(listed.Stdout.find("(HTTP 401)"), std::string::npos) << listed.Stdout;
  const TFinished requeued = Run(Base(), {"--requeue"});
  EXPECT_EQ(requeued.ExitStatus, ToInt(TExitStatus::Done)) << requeued.Stderr;
  EXPECT_EQ(requeued.Stdout, "outbox: 2 moved back to waiting\n");
  const TFinished flush = Run(Base(), {"--flush"});
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::Done)) << flush.Stderr;
  EXPECT_EQ(flush.Stdout, "outbox: 2 delivered, 0 waiting, 0 failed\n");
  const TFinished again = Run(Base(), {"--flush"});
  EXPECT_EQ(again.ExitStatus, ToInt(TExitStatus::Done)) << again.Stderr;
  EXPECT_EQ(Delivered(), (std::map<std::string, int>{{"r1", 1}, {"r2", 1}}));
}

// Queued with the clock set back a day in between: the queue's order, not the clock's.
TEST_F(OutboxAgainstTheGateway, AClockSetBackKeepsTheOrder) {
  what = "3 queued, the second under faketime -1d; --flush";
  QueueWhileDown({"first"});
  TCommand back = Command(closed, Send("second, clock a day back"));
  back.Args.insert(back.Args.begin(), {TRELVO_FAKETIME, "-f", "-1d"});
  // faketime's library is loaded first, which AddressSanitizer's build refuses unless told.
  back.Env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  EXPECT_EQ(Run(back).ExitStatus, ToInt(TExitStatus::Queued));
  QueueWhileDown({"third"});
  StartGateway();
  const TFinished flush = Run(Base(), {"--flush"});
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::Done)) << flush.Stderr;
  std::vector<std::string> order;
  Delivered(&order);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second, clock a day back", "third"}));
}

// A relative outbox in a folder that does not exist yet, from the settings file: made there,
// owner-only, whatever the working folder. A relative TRELVO_OUTBOX and TRELVO_LOG mean the same
// folder, never the caller's.
TEST_F(OutboxAgainstTheGateway, RelativePathsMeanTheSettingsFilesFolder) {
  what =
      "outbox = queue/outbox (no queue/ yet); TRELVO_OUTBOX and TRELVO_LOG relative; runs "
      "and --flush from another working folder";
  fs::create_directories(dir.Path() + "/conf");
  fs::create_directories(dir.Path() + "/elsewhere");
  const fs::path start = fs::current_path();
  fs::current_path(dir.Path() + "/elsewhere");
  TCommand nested = Command(closed, Send("nested"));
  nested.Env.erase("TRELVO_OUTBOX");
  nested.Env["TRELVO_CONFIG"] =
      dir.Write("conf/trelvo.ini", "[gateway]\noutbox = queue/outbox\nlog = logs-here.log\n");
  const TFinished queued = Run(nested);
  EXPECT_EQ(queued.ExitStatus, ToInt(TExitStatus::Queued)) << queued.Stderr;
  const std::string folder = dir.Path() + "/conf/queue/outbox";
  EXPECT_EQ(Entries(folder).size(), 1u);
  for (const std::string& made : {dir.Path() + "/conf/queue", folder}) {
    struct stat info = {};
    ASSERT_EQ(stat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }

  TCommand from_env = Command(closed, Send("from the environment"));
  from_env.Env["TRELVO_CONFIG"] = dir.Write("conf/empty.ini", "");
  from_env.Env["TRELVO_OUTBOX"] = std::string("env-outbox");
  from_env.Env["TRELVO_LOG"] = std::string("env.log");
  EXPECT_EQ(Run(from_env).ExitStatus, ToInt(TExitStatus::Queued));
  EXPECT_EQ(Entries(dir.Path() + "/conf/env-outbox").size(), 1u);
  EXPECT_TRUE(fs::exists(dir.Path() + "/conf/env.log"));
  EXPECT_TRUE(fs::is_empty(dir.Path() + "/elsewhere")) << "nothing in the working folder";

  // A flush started in another folder (Task Scheduler starts in System32) finds them.
  StartGateway();
  from_env.Args = Command(Base(), {"--flush"}).Args;
  from_env.Env["TRELVO_BASE_ADDRESS"] = Base();
  from_env.Env["TRELVO_CA_FILE"] = gateway->Client().CaFile;
  const TFinished flush = Run(from_env);
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::Done)) << flush.Stderr;
  EXPECT_EQ(flush.Stdout, "outbox: 1 delivered, 0 waiting, 0 failed\n");
  nested.Args = from_env.Args;
  nested.Env["TRELVO_BASE_ADDRESS"] = Base();
  nested.Env["TRELVO_CA_FILE"] = gateway->Client().CaFile;
  EXPECT_EQ(Run(nested).ExitStatus, ToInt(TExitStatus::Done));
  fs::current_path(start);
  EXPECT_EQ(Delivered(), (std::map<std::string, int>{{"from the environment", 1}, {"nested", 1}}));
}

// A file far larger than any entry where an entry would be (64 MiB, sparse: a log copied in by
// mistake, or planted by a member of the outbox's group) is not read: each run stays within its
// deadline and delivers its own and the entries behind it, the file stays as it is (never copied
// into failed/), and every run says so in one line.
TEST_F(OutboxAgainstTheGateway, AFileLargerThanAnyEntryIsSkippedUnread) {
  what = "1 queued, its file then made 64 MiB (sparse); a run of its own; --flush";
  QueueWhileDown({"planted"});
  const fs::path planted = Entries(outbox).at(0);
  fs::resize_file(planted, 64u << 20);
  StartGateway();
  const TFinished own = Run(Base(), Send("own"));
  EXPECT_EQ(own.ExitStatus, ToInt(TExitStatus::Done)) << own.Stderr;
  EXPECT_LT(own.Elapsed, seconds(5));
  EXPECT_EQ(Lines(own.Stderr), 1u) << own.Stderr;
  EXPECT_NE(own.Stderr.find(planted.string() + " holds 67108864 bytes, more than an outbox entry "
                                               "can"),
            std::string::npos)
      << own.Stderr;
  EXPECT_NE(own.Stderr.find("or remove it"), std::string::npos) << own.Stderr;
  EXPECT_EQ(Delivered(), (std::map<std::string, int>{{"own", 1}}));
  EXPECT_EQ(fs::file_size(planted), 64u << 20) << "left as it was";
  EXPECT_TRUE(Entries(outbox + "/failed").empty()) << "never copied aside";
  const TFinished flush = Run(Base(), {"--flush"});
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::OutboxFailed)) << flush.Stderr;
  EXPECT_EQ(flush.Stdout, "outbox: 0 delivered, 1 waiting, 0 failed\n");
  EXPECT_LT(flush.Elapsed, seconds(5));
}

// An entry its outbox's owner cannot read (root's, 0600: an administrator copied a failed one
// back) is skipped with a warning; the others and the run's own are delivered. The sender runs
// as another user than root, so this needs root, and fails rather than skips under CI.
TEST_F(OutboxAgainstTheGateway, AnEntryThatCannotBeReadIsSkippedAndTheRestGoOut) {
  what = "3 queued by nobody, the second then root's 0600; a run of nobody's own; --flush";
  TRELVO_NEEDS_ROOT("needs root, to give an entry to another user");
  // The sender runs as "nobody", whose outbox this is; the gateway and the test as root.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(outbox.c_str(), 0700), 0);
  ASSERT_EQ(chown(outbox.c_str(), 65534, 65534), 0);
  StartGateway();
  const std::string ca = dir.Write("ca.pem", ReadWholeFile(gateway->Client().CaFile), 0644);
  const std::string settings = dir.Write("nobody.ini", "");
  ASSERT_EQ(chown(settings.c_str(), 65534, 65534), 0);
  const auto as_nobody = [&](const std::vector<std::string>& args, const std::string& base) {
    TCommand command = Command(base, args);
    command.Env["TRELVO_CA_FILE"] = ca;
    command.Env["TRELVO_CONFIG"] = settings;
    command = ForAnotherUser(command);
    command.Args.insert(command.Args.begin(),
                        {TRELVO_SETPRIV, "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    return command;
  };
  for (const char* status : {"q1", "root's", "q3"}) {
    ASSERT_EQ(Run(as_nobody(Send(status), closed)).ExitStatus, ToInt(TExitStatus::Queued));
  }
  const fs::path roots = Entries(outbox).at(1);
  ASSERT_EQ(chown(roots.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(roots.c_str(), 0600), 0);

  const TFinished own = Run(as_nobody(Send("own"), Base()));
  EXPECT_EQ(own.ExitStatus, ToInt(TExitStatus::Done)) << own.Stderr;
  EXPECT_EQ(Lines(own.Stderr), 1u) << own.Stderr;
  EXPECT_NE(own.Stderr.find("could not be read or claimed"), std::string::npos) << own.Stderr;
  EXPECT_NE(own.Stderr.find("cannot open " + roots.string()), std::string::npos) << own.Stderr;
  EXPECT_EQ(Delivered(), (std::map<std::string, int>{{"own", 1}, {"q1", 1}, {"q3", 1}}));
  EXPECT_TRUE(fs::exists(roots)) << "left as it was";
  const TFinished flush = Run(as_nobody({"--flush"}, Base()));
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::OutboxFailed)) << flush.Stderr;
  EXPECT_EQ(flush.Stdout, "outbox: 0 delivered, 1 waiting, 0 failed\n");
}

}  // namespace
}  // namespace trelvo::e2e
