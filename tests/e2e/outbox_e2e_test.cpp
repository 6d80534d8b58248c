// The outbox folder end to end: every notification is written ahead of its first attempt and
// kept until the gateway confirmed it; what could not go out is delivered first later; refused
// entries move aside; a full or read-only disk never makes an entry go out twice; an outbox that
// cannot be used fails closed; senders at once never double an entry; a run keeps its deadline.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "fault_server.h"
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
using std::chrono::milliseconds;
using std::chrono::seconds;

// The value of "key: value" in an entry file.
std::string EntryValue(const std::string& text, const std::string& key) {
  // The leading newline ties the match to the start of a line, so "status" is not found inside
  // another line's value or a longer key. It also means that a key on the very first line of the
  // file is not found.
  const std::string prefix = "\n" + key + ": ";
  const size_t at = text.find(prefix);
  // A missing key and an empty value both come back as "". FlushesKilledWhileConnectingCountNoSend
  // relies on this to show that no "attempts" value was recorded.
  if (at == std::string::npos) return "";
  const size_t begin = at + prefix.size();
  // If the value ends the file without a newline, find gives npos and the count becomes a huge
  // number, which substr cuts down to the rest of the text.
  return text.substr(begin, text.find('\n', begin) - begin);
}

// The result keeps the order in which Entries lists the files. Several tests compare it as a
// sequence or take back() as the newest entry, so it must not be sorted or gathered into a set
// here.
std::vector<std::string> StatusesIn(const fs::path& folder) {
  std::vector<std::string> statuses;
  for (const fs::path& entry : Entries(folder)) {
    statuses.push_back(EntryValue(ReadWholeFile(entry), "status"));
  }
  return statuses;
}

// The status value carried by a request target ("...Status:%20_VALUE_").
std::string StatusOf(const std::string& target) {
  // The search runs from the end, and the status must be the last thing in the target. For
  // "...Status:%20_first_" the 11 characters of the key are skipped and the closing underscore is
  // dropped by the final -1, which leaves "first". The value stays percent-encoded, so a status
  // with a space has to be compared as "backup%20FAILED".
  const std::string key = "Status:%20_";
  const size_t at = target.rfind(key);
  return at == std::string::npos
             ? ""
             : target.substr(at + key.size(), target.size() - at - key.size() - 1);
}

// Counts newline characters, so text after the last newline adds nothing. A count of 1 therefore
// means exactly one terminated line.
size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// Each test gets its own keys, folder and recording gateway. The members are initialized in the
// order they are declared: server needs pki, and outbox needs dir, so those two must stay above
// them.
class OutboxEndToEnd : public testing::Test {
 protected:
  TTestPki pki;
  TTempDir dir;
  TRecordingServer server{pki};
  std::string outbox = dir.Path() + "/outbox";
  // Nothing answers at this loopback port, so a run pointed here fails to connect and has to keep
  // its notification. The tests use it to fill the outbox without touching what the server has
  // recorded.
  std::string closed = "https://127.0.0.1:" + std::to_string(ClosedLoopbackPort());

  // Builds the command without starting it, so a test can still change its Env. The path in outbox
  // is read at each call, which lets a derived fixture move the outbox in SetUp.
  TCommand Command(const std::string& base, const std::vector<std::string>& args) {
    TCommand command = SenderCommand(dir, base, pki.CaFile, args);
    command.Env["TRELVO_OUTBOX"] = outbox;
    // With no retries a failed attempt is final for its run, which keeps request counts
    // predictable. BusyGatewayIsRetriedThenQueued overrides this to count them.
    command.Env["TRELVO_RETRIES"] = std::string("0");
    return command;
  }
  // Both Run overloads end here, so their output is checked for secrets. Processes started through
  // TChild or directly through RunProcess do not pass through this check.
  TFinished Run(const TCommand& command) {
    TFinished finished = RunProcess(command, seconds(60));
    ExpectNoSecret("the run", finished);
    return finished;
  }
  TFinished Run(const std::string& base, const std::vector<std::string>& args) {
    return Run(Command(base, args));
  }
  // Starts one process after another, so the order of the statuses is also the order of age in the
  // outbox. The ASSERT needs a void function and leaves just this helper when it fails: the
  // failure is recorded, but the calling test runs on.
  void QueueWhileDown(const std::vector<std::string>& statuses) {
    for (const std::string& status : statuses) {
      const TFinished finished = Run(closed, {"a", "b", "c", "d", status, "11987654321"});
      ASSERT_EQ(finished.ExitStatus, ToInt(TExitStatus::Queued)) << finished.Stderr;
    }
  }
  // Lists every request the server recorded, whatever the answer was. Refused requests and those
  // whose sender was killed count too, so an entry sent twice shows up twice.
  std::vector<std::string> DeliveredStatuses() {
    std::vector<std::string> statuses;
    for (const std::string& target : server.Targets()) statuses.push_back(StatusOf(target));
    return statuses;
  }
};

TEST_F(OutboxEndToEnd, UndeliveredIsKeptThenSentFirstWithItsOwnTime) {
  const TFinished down = Run(closed, {"a", "b", "c", "d", "first", "11987654321"});
  EXPECT_EQ(down.ExitStatus, ToInt(TExitStatus::Queued)) << down.Stderr;
  EXPECT_NE(down.Stderr.find("trelvo: queued: not sent: the gateway is not reachable"),
            std::string::npos)
      << down.Stderr;
  EXPECT_NE(down.Stderr.find("(1 waiting)"), std::string::npos) << down.Stderr;
  const std::vector<fs::path> entries = Entries(outbox);
  ASSERT_EQ(entries.size(), 1u);
  const std::string text = ReadWholeFile(entries[0]);
  // The entry lies on disk until it is delivered, so it must hold the message and not the
  // credentials needed to send it.
  EXPECT_EQ(text.find(kToken), std::string::npos);
  EXPECT_EQ(text.find(kInstance), std::string::npos);
  EXPECT_EQ(EntryValue(text, "status"), "first");
  const std::string time = EntryValue(text, "time");
  ASSERT_FALSE(time.empty()) << text;

  const TFinished up = Run(server.BaseAddress(), {"a", "b", "c", "d", "second", "11987654321"});
  EXPECT_EQ(up.ExitStatus, ToInt(TExitStatus::Done)) << up.Stderr;
  EXPECT_EQ(up.Stdout, "");
  // A run that succeeds prints nothing, even when it has also delivered an older entry on the way.
  EXPECT_EQ(up.Stderr, "");
  EXPECT_EQ(DeliveredStatuses(), (std::vector<std::string>{"first", "second"}));
  // Targets()[0] is the request for "first". The time is looked up exactly as the entry file
  // spells it, so file and request must write it the same way.
  EXPECT_NE(server.Targets()[0].find("Hora:%20_" + time + "_"), std::string::npos)
      << "the kept notification goes out with the time it was first composed";
  EXPECT_TRUE(Entries(outbox).empty());
}

TEST_F(OutboxEndToEnd, FolderIsOwnerOnlyAndRelativeToTheSettingsFile) {
  fs::create_directory(dir.Path() + "/conf");
  TCommand command = Command(closed, {"a", "b", "c", "d", "rel", "11987654321"});
  // Command has set the variable to an absolute path. It has to go, so that the outbox setting in
  // the file written below is what the run uses.
  command.Env.erase("TRELVO_OUTBOX");
  command.Env["TRELVO_CONFIG"] = dir.Write("conf/trelvo.ini", "[gateway]\noutbox = rel-outbox\n");
  const TFinished finished = Run(command);
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Queued)) << finished.Stderr;
  const std::string folder = dir.Path() + "/conf/rel-outbox";
  EXPECT_EQ(StatusesIn(folder), (std::vector<std::string>{"rel"}));
  EXPECT_FALSE(fs::exists("rel-outbox")) << "not relative to the working directory";
  // Queueing a single entry must already have created all three folders, each with the owner's
  // rights alone.
  for (const std::string& path : {folder, folder + "/tmp", folder + "/failed"}) {
    struct stat info = {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
  }
  struct stat info = {};
  ASSERT_EQ(stat(Entries(folder)[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(OutboxEndToEnd, FlushDeliversOldestFirstOverOneConnectionAndReports) {
  QueueWhileDown({"1", "2", "3"});
  // The handler runs on the server's threads while the test body owns these variables, hence the
  // lock. They are captured by reference, so a run that uses this handler has to end before the
  // test body returns.
  std::mutex lock;
  std::set<int> client_ports;
  server.SetHandler([&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard<std::mutex> guard(lock);
      // Connections open side by side or one after another normally come from different client
      // ports, so the size of the set stands for the number of connections used.
      client_ports.insert(request.remote_port);
    }
    response.set_content("{\"status\":\"sent\"}", "application/json");
  });
  const TFinished flush = Run(server.BaseAddress(), {"--flush"});
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::Done)) << flush.Stderr;
  EXPECT_EQ(flush.Stdout, "outbox: 3 delivered, 0 waiting, 0 failed\n");
  EXPECT_EQ(DeliveredStatuses(), (std::vector<std::string>{"1", "2", "3"}));
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(client_ports.size(), 1u) << "the connection is kept between entries";
  }
  // The timer's next flush finds nothing waiting: it leaves no line anywhere, not even in the
  // log.
  TCommand again = Command(server.BaseAddress(), {"--flush"});
  const std::string log = dir.Path() + "/runs.log";
  again.Env["TRELVO_LOG"] = log;
  const TFinished idle = Run(again);
  EXPECT_EQ(idle.ExitStatus, ToInt(TExitStatus::Done)) << idle.Stderr;
  EXPECT_EQ(idle.Stdout, "");
  EXPECT_EQ(idle.Stderr, "");
  EXPECT_FALSE(fs::exists(log));
  // Still the three requests of the first flush: the idle one sent nothing.
  EXPECT_EQ(server.Targets().size(), 3u);
}

TEST_F(OutboxEndToEnd, APoisonEntryMovesAsideWhileThoseBehindItAreDelivered) {
  // The refused entry sits between two good ones, so the test can tell a flush that goes on after
  // a refusal from one that stops there.
  QueueWhileDown({"1", "poison", "backup FAILED"});
  server.SetHandler([](const httplib::Request& request, httplib::Response& response) {
    response.status = request.target.find("poison") != std::string::npos ? 400 : 200;
  });
  const TFinished flush = Run(server.BaseAddress(), {"--flush"});
  // One refused entry decides the exit status of the whole flush, even though the two others were
  // delivered.
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::Refused)) << flush.Stderr;
  EXPECT_EQ(flush.Stdout, "outbox: 2 delivered, 0 waiting, 1 failed\n");
  EXPECT_NE(flush.Stderr.find("moved to " + outbox + "/failed"), std::string::npos) << flush.Stderr;
  EXPECT_EQ(DeliveredStatuses(), (std::vector<std::string>{"1", "poison", "backup%20FAILED"}));
  const std::vector<fs::path> failed = Entries(outbox + "/failed");
  ASSERT_EQ(failed.size(), 1u);
  const std::string text = ReadWholeFile(failed[0]);
  EXPECT_EQ(EntryValue(text, "status"), "poison");
  // The reason for the refusal is written into the entry itself under "failed", next to the
  // original fields.
  EXPECT_NE(EntryValue(text, "failed").find("HTTP 400"), std::string::npos) << text;

  // Every later run says so, in one line, and goes on.
  const TFinished later = Run(server.BaseAddress(), {"a", "b", "c", "d", "later", "11987654321"});
  EXPECT_EQ(later.ExitStatus, ToInt(TExitStatus::Done)) << later.Stderr;
  EXPECT_EQ(Lines(later.Stderr), 1u) << later.Stderr;
  EXPECT_NE(later.Stderr.find("1 notification(s) that were set aside, in " + outbox + "/failed"),
            std::string::npos)
      << later.Stderr;

  // Moved back by hand, it is delivered once the gateway takes it.
  fs::rename(failed[0], fs::path(outbox) / failed[0].filename());
  server.AnswerWith(200);
  const TFinished retry = Run(server.BaseAddress(), {"--flush"});
  EXPECT_EQ(retry.Stdout, "outbox: 1 delivered, 0 waiting, 0 failed\n") << retry.Stderr;
}

TEST_F(OutboxEndToEnd, BusyGatewayIsRetriedThenQueued) {
  server.SetHandler([](const httplib::Request&, httplib::Response& response) {
    response.status = 503;
    // Zero seconds asks for no pause, so the retries do not stretch the test.
    response.set_header("Retry-After", "0");
  });
  TCommand command = Command(server.BaseAddress(), {"a", "b", "c", "d", "busy", "11987654321"});
  command.Env["TRELVO_RETRIES"] = std::string("2");
  const TFinished finished = Run(command);
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Queued)) << finished.Stderr;
  // One first attempt and two retries make three requests, all for the same notification, which is
  // then kept as a single entry.
  EXPECT_EQ(server.Targets().size(), 3u);
  EXPECT_EQ(StatusesIn(outbox), (std::vector<std::string>{"busy"}));
}

// A certificate the sender does not trust would meet every notification: it is kept, waiting
// until the settings are fixed, and goes out once they are.
TEST_F(OutboxEndToEnd, ARejectedCertificateKeepsTheNotificationUntilTheSettingsAreFixed) {
  // A second, unrelated set of keys: the server below presents a certificate from it, while
  // Command still hands the sender the CA file of pki.
  TTestPki other;
  TRecordingServer untrusted(other);
  const TFinished finished = Run(untrusted.BaseAddress(), {"a", "b", "c", "d", "e", "11987654321"});
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Queued)) << finished.Stderr;
  EXPECT_NE(finished.Stderr.find("it waits there until the settings are fixed"), std::string::npos)
      << finished.Stderr;
  EXPECT_EQ(StatusesIn(outbox), (std::vector<std::string>{"e"}));
  // An HTTP 400 concerns one entry and moves it aside. A certificate failure concerns the
  // settings, so the entry must stay in the outbox itself.
  EXPECT_TRUE(Entries(outbox + "/failed").empty());
  // The repaired settings are played by pointing the run at the server whose certificate does come
  // from pki.
  const TFinished fixed = Run(server.BaseAddress(), {"--flush"});
  EXPECT_EQ(fixed.ExitStatus, ToInt(TExitStatus::Done)) << fixed.Stderr;
  EXPECT_EQ(DeliveredStatuses(), (std::vector<std::string>{"e"}));
}

TEST_F(OutboxEndToEnd, TwoSendersFlushingAtOnceDeliverEachEntryOnce) {
  const std::vector<std::string> queued = {"q1", "q2", "q3", "q4", "q5", "q6"};
  QueueWhileDown(queued);
  {
    // Both children are started before either is waited for, so their runs can overlap on the same
    // six entries.
    TChild first(Command(server.BaseAddress(), {"a", "b", "c", "d", "own1", "11987654321"}));
    TChild second(Command(server.BaseAddress(), {"a", "b", "c", "d", "own2", "11987654321"}));
    // No kill signal is passed here: each sender has to finish by itself, with exit status 0.
    EXPECT_EQ(first.Stop(0, seconds(60)), 0) << first.Output();
    EXPECT_EQ(second.Stop(0, seconds(60)), 0) << second.Output();
  }
  std::vector<std::string> delivered = DeliveredStatuses();
  // A multiset keeps duplicates, so count() separates "once" from "twice". Together with the total
  // of 6 + 2 = 8 requests this also rules out any request nobody expected.
  std::multiset<std::string> seen(delivered.begin(), delivered.end());
  for (const std::string& status : queued) EXPECT_EQ(seen.count(status), 1u) << status;
  EXPECT_EQ(seen.count("own1"), 1u);
  EXPECT_EQ(seen.count("own2"), 1u);
  EXPECT_EQ(delivered.size(), queued.size() + 2);
  // Oldest first, whoever delivered them.
  std::vector<std::string> kept_order;
  for (const std::string& s : delivered) {
    // Where own1 and own2 fall among the others depends on which process gets ahead, so they are
    // left out and the order is checked for the queued entries alone.
    if (s[0] == 'q') kept_order.push_back(s);
  }
  EXPECT_EQ(kept_order, queued);
  EXPECT_TRUE(Entries(outbox).empty());
}

TEST_F(OutboxEndToEnd, ASenderKilledAfterItsRequestReachedTheGatewayLosesNothing) {
  // The gateway takes the request but holds back its answer, which opens the window between "sent"
  // and "confirmed" in which the sender is killed.
  server.Hold();
  {
    TChild sender(Command(server.BaseAddress(), {"a", "b", "c", "d", "in flight", "11987654321"}));
    ASSERT_TRUE(server.WaitForRequests(1, seconds(20)));
    // The run records that its request was written while it waits for the answer.
    EXPECT_TRUE(WaitUntil(
        [&] {
          const std::vector<fs::path> claimed = Entries(outbox);
          return claimed.size() == 1 && claimed[0].extension() == ".sent";
        },
        seconds(10)));
    // SIGKILL cannot be caught, so the sender gets no chance to tidy up. What is on disk at this
    // moment is all that the next run has to go by.
    sender.Stop(SIGKILL, seconds(10));
  }
  // The answer is let go after the sender is dead. In the other order the sender could read the
  // confirmation and remove its entry.
  server.Release();
  // Written before the attempt, claimed during it, never confirmed: still there, its send
  // recorded.
  const std::vector<fs::path> left = Entries(outbox);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].extension(), ".sent");
  const TFinished flush = Run(server.BaseAddress(), {"--flush"});
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::Done)) << flush.Stderr;
  EXPECT_EQ(flush.Stdout, "outbox: 1 delivered, 0 waiting, 0 failed\n");
  // The gateway saw the held request too, so two records are right here. An unconfirmed send is
  // repeated, because dropping it could lose the notification.
  EXPECT_EQ(DeliveredStatuses(), (std::vector<std::string>{"in%20flight", "in%20flight"}))
      << "at least once: the held request, then the flush";
  EXPECT_TRUE(Entries(outbox).empty());
}

// A run killed before its request went out (here while the TLS handshake waits on a listener
// that never speaks) sent nothing: three such kills count no send, and the next flush delivers
// the entry once instead of setting it aside as "sent 3 times".
TEST_F(OutboxEndToEnd, FlushesKilledWhileConnectingCountNoSend) {
  QueueWhileDown({"killed connecting"});
  {
    TFaultServer silent(
        {.Mode = TFaultMode::TcpSilent, .CertFile = pki.CertFile, .KeyFile = pki.KeyFile});
    for (int kill = 1; kill <= 3; ++kill) {
      TChild flusher(Command(silent.BaseAddress(), {"--flush"}));
      // Connections() adds up over the whole loop, so the second flusher is killed at the second
      // connection and the third at the third. Waiting for the connection makes sure each kill
      // falls after the flusher has begun to connect.
      ASSERT_TRUE(WaitUntil([&] { return silent.Connections() >= kill; }, seconds(20)));
      flusher.Stop(SIGKILL, seconds(10));
    }
  }
  const std::vector<fs::path> left = Entries(outbox);
  ASSERT_EQ(left.size(), 1u);
  // No "attempts" value may have been written, since not one of the three runs got as far as
  // sending a request.
  EXPECT_EQ(EntryValue(ReadWholeFile(left[0]), "attempts"), "") << ReadWholeFile(left[0]);
  const TFinished flush = Run(server.BaseAddress(), {"--flush"});
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::Done)) << flush.Stderr;
  EXPECT_EQ(flush.Stdout, "outbox: 1 delivered, 0 waiting, 0 failed\n");
  EXPECT_EQ(DeliveredStatuses(), (std::vector<std::string>{"killed%20connecting"}));
  EXPECT_TRUE(Entries(outbox).empty());
  EXPECT_TRUE(Entries(fs::path(outbox) / "failed").empty());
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
  // The entry claimed by the killed flusher is listed again under its status and in its old place,
  // ahead of k2.
  EXPECT_EQ(StatusesIn(outbox), (std::vector<std::string>{"k1", "k2"}));
  const TFinished flush = Run(server.BaseAddress(), {"--flush"});
  EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::Done)) << flush.Stderr;
  EXPECT_TRUE(Entries(outbox).empty());
  const std::vector<std::string> delivered = DeliveredStatuses();
  // The killed flusher's request for k1 is on record as well, so the comparison takes just the
  // last two requests, which belong to the second flush.
  EXPECT_EQ(std::vector<std::string>(delivered.end() - 2, delivered.end()),
            (std::vector<std::string>{"k1", "k2"}));
}

TEST_F(OutboxEndToEnd, TheWholeRunKeepsToItsDeadline) {
  // Five waiting entries and the run's own make six, or 9 s of answers at 1.5 s each. The run
  // cannot get through them in its 3 s and has to stop part of the way.
  QueueWhileDown({"1", "2", "3", "4", "5"});
  // A gateway that takes 1.5 s per answer, against a 3 s deadline.
  server.SetHandler([](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(milliseconds(1500));
    response.status = 200;
  });
  TCommand command = Command(server.BaseAddress(), {"a", "b", "c", "d", "own", "11987654321"});
  command.Env["TRELVO_TIMEOUT"] = std::string("3");
  const TFinished finished = Run(command);
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Queued)) << finished.Stderr;
  EXPECT_NE(finished.Stderr.find("its turn did not come before the deadline"), std::string::npos)
      << finished.Stderr;
  // The deadline, the run's 1 s and the 2 s an unanswered request is waited for beyond it.
  EXPECT_LT(finished.Elapsed, seconds(3 + 1 + 2)) << finished.Elapsed.count() << " ms";
  const std::vector<std::string> delivered = DeliveredStatuses();
  EXPECT_GE(delivered.size(), 1u);
  // Requests seen and entries left must add up to six: with two delivered, four still wait. An
  // entry sent but still kept, or removed without being sent, would break the sum.
  EXPECT_EQ(StatusesIn(outbox).size(), 6 - delivered.size());
  // The run's own notification is the newest, so it stands at the end of the queue and is still
  // waiting when the deadline comes.
  EXPECT_EQ(StatusesIn(outbox).back(), "own");
}

TEST_F(OutboxEndToEnd, ARunWaitsForAnotherRunsLockOnlyWithinItsDeadline) {
  QueueWhileDown({"q1", "q2"});
  server.Hold();
  // Declared at test level, not in an inner block, because this process must stay alive and hold
  // the lock while the second run waits.
  TChild flusher(Command(server.BaseAddress(), {"--flush"}));
  ASSERT_TRUE(server.WaitForRequests(1, seconds(20)));
  // The flusher holds the lock while its first request is held: this run leaves its
  // notification queued rather than wait past its own deadline.
  TCommand waiting = Command(server.BaseAddress(), {"a", "b", "c", "d", "own", "11987654321"});
  waiting.Env["TRELVO_TIMEOUT"] = std::string("2");
  const TFinished finished = Run(waiting);
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Queued)) << finished.Stderr;
  EXPECT_NE(finished.Stderr.find("another run is delivering the outbox"), std::string::npos)
      << finished.Stderr;
  EXPECT_LT(finished.Elapsed, seconds(2 + 1 + 2));
  EXPECT_EQ(server.Targets().size(), 1u) << "nothing sent beside the lock's holder";
  server.Release();
  // Once released, the flusher goes on and delivers q1 and q2. That leaves "own" as the one entry
  // for the flush below.
  EXPECT_EQ(flusher.Stop(0, seconds(30)), 0) << flusher.Output();
  const TFinished flush = Run(server.BaseAddress(), {"--flush"});
  EXPECT_EQ(flush.Stdout, "outbox: 1 delivered, 0 waiting, 0 failed\n") << flush.Stderr;
  EXPECT_EQ(DeliveredStatuses(), (std::vector<std::string>{"q1", "q2", "own"}));
}

TEST_F(OutboxEndToEnd, AnOutboxThatCannotBeUsedFailsClosed) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Spoil;
    const char* Fragment;
  };
  // Each case damages a sound outbox in its own way and names the text that both a flush and an
  // ordinary run must then print.
  const TCase cases[] = {
      {.Name = "open to others",
       .Spoil = [](const std::string& p) { chmod(p.c_str(), 0755); },
       .Fragment = "is open to other users (mode 0755); make it owner-only: chmod 700"},
      {.Name = "a symbolic link",
       .Spoil =
           [](const std::string& p) {
             fs::rename(p, p + "-real");
             // The link's target is opened to others on purpose. The check near the end of the
             // loop uses this mode to show that the sender did not change permissions through the
             // link.
             chmod((p + "-real").c_str(), 0755);
             fs::create_directory_symlink(p + "-real", p);
           },
       .Fragment = "is a symbolic link; name the folder itself"},
      {.Name = "an outbox file of an earlier version",
       .Spoil =
           [](const std::string& p) {
             fs::remove_all(p);
             std::ofstream(p, std::ios::binary)
                 << std::string("SQLite format 3\0", 16) << std::string(4080, '\0');
           },
       .Fragment = "is an outbox file of an earlier Trelvo (SQLite)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::error_code ignored;
    fs::remove_all(outbox, ignored);
    // Removing a symbolic link does not touch the folder it points to, so the renamed folder has
    // to be cleared separately.
    fs::remove_all(outbox + "-real", ignored);
    // The entry is queued while the outbox is still sound. Spoiling it first would make this run
    // fail with another status.
    QueueWhileDown({"waiting"});
    c.Spoil(outbox);
    // The server keeps its record across the cases, so the checks compare with this count instead
    // of with zero. Each case adds one request, that of the ordinary run.
    const size_t before = server.Targets().size();
    const TFinished flush = Run(server.BaseAddress(), {"--flush"});
    EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::OutboxFailed)) << flush.Stderr;
    EXPECT_EQ(flush.Stdout, "") << "never \"nothing waiting\"";
    EXPECT_EQ(Lines(flush.Stderr), 1u) << flush.Stderr;
    EXPECT_NE(flush.Stderr.find(c.Fragment), std::string::npos) << flush.Stderr;
    EXPECT_EQ(server.Targets().size(), before);
    // An ordinary run still delivers its own notification, and says what is wrong.
    const TFinished own = Run(server.BaseAddress(), {"a", "b", "c", "d", "own", "11987654321"});
    EXPECT_EQ(own.ExitStatus, ToInt(TExitStatus::Done)) << own.Stderr;
    EXPECT_EQ(Lines(own.Stderr), 1u) << own.Stderr;
    EXPECT_NE(own.Stderr.find(c.Fragment), std::string::npos) << own.Stderr;
    EXPECT_EQ(server.Targets().size(), before + 1);
    EXPECT_EQ(StatusOf(server.Targets().back()), "own");
    // Not delivered and not kept: its own status, never "queued".
    const TFinished down = Run(closed, {"a", "b", "c", "d", "lost", "11987654321"});
    EXPECT_EQ(down.ExitStatus, ToInt(TExitStatus::OutboxFailed)) << down.Stderr;
    EXPECT_EQ(Lines(down.Stderr), 1u) << down.Stderr;
    EXPECT_NE(down.Stderr.find("could not be kept"), std::string::npos) << down.Stderr;
    // This folder exists in the symbolic link case alone, as the start of each round clears it.
    if (fs::exists(outbox + "-real")) {
      struct stat info = {};
      ASSERT_EQ(stat((outbox + "-real").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0755u) << "the link's target is left as it was";
    }
    // Takes away a link or a plain file. A folder with entries in it makes this call fail, which
    // is ignored, and remove_all at the start of the next round deals with it.
    fs::remove(outbox, ignored);
  }
}

// A tmpfs of its own, mounted for the test: a disk that can be filled or made read-only.
class OutboxOnItsOwnDisk : public OutboxEndToEnd {
 protected:
  // Mount returns the reason for a failure, or an empty string on success, and a machine that
  // cannot mount skips the test. The outbox is moved onto the disk last, before any command is
  // built.
  void SetUp() override {
    TRELVO_NEEDS_ROOT("mounting a small tmpfs needs root");
    const std::string why = disk.Mount(dir.Path() + "/disk", "256k");
    TRELVO_SKIP_UNLESS(why.empty(), why);
    outbox = disk.Path() + "/outbox";
  }
  void Fill() { disk.Fill(); }
  // As a member of the derived class it is destroyed before the base's dir, the temporary folder
  // that holds its mount point.
  TScratchDisk disk;
};

TEST_F(OutboxOnItsOwnDisk, AFullDiskNeverMakesAnEntryGoOutTwice) {
  QueueWhileDown({"q1", "q2", "q3"});
  // The three entries are already on the disk when it fills up, so they can still be read and
  // sent, but a new one can no longer be written.
  Fill();
  const TFinished own = Run(server.BaseAddress(), {"a", "b", "c", "d", "own", "11987654321"});
  EXPECT_EQ(own.ExitStatus, ToInt(TExitStatus::Done)) << own.Stderr;
  EXPECT_EQ(Lines(own.Stderr), 1u) << own.Stderr;
  EXPECT_NE(own.Stderr.find("sent without being written to the outbox " + outbox + " first"),
            std::string::npos)
      << own.Stderr;
  // A delivered entry that had been left behind for lack of space would go out again in one of
  // these flushes. Their empty output and the four requests checked below show that nothing was
  // left.
  for (int run = 0; run < 3; ++run) {
    const TFinished flush = Run(server.BaseAddress(), {"--flush"});
    EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::Done)) << flush.Stderr;
    EXPECT_EQ(flush.Stdout, "");
  }
  EXPECT_EQ(DeliveredStatuses(), (std::vector<std::string>{"q1", "q2", "q3", "own"}));

  // Not delivered and not kept: said in one line, with its own status.
  Fill();
  const TFinished down = Run(closed, {"a", "b", "c", "d", "down", "11987654321"});
  EXPECT_EQ(down.ExitStatus, ToInt(TExitStatus::OutboxFailed)) << down.Stderr;
  EXPECT_EQ(Lines(down.Stderr), 1u) << down.Stderr;
  EXPECT_NE(down.Stderr.find("could not be kept in the outbox"), std::string::npos) << down.Stderr;
}

TEST_F(OutboxOnItsOwnDisk, AReadOnlyDiskStopsDeliveryBeforeTheFirstClaim) {
  QueueWhileDown({"q1", "q2"});
  ASSERT_TRUE(disk.MakeReadOnly()) << std::strerror(errno);
  // The second round shows that the first changed nothing: the same two entries wait and the
  // message is the same.
  for (int run = 0; run < 2; ++run) {
    const TFinished flush = Run(server.BaseAddress(), {"--flush"});
    EXPECT_EQ(flush.ExitStatus, ToInt(TExitStatus::OutboxFailed)) << flush.Stderr;
    EXPECT_EQ(flush.Stdout, "outbox: 0 delivered, 2 waiting, 0 failed\n");
    EXPECT_EQ(Lines(flush.Stderr), 1u) << flush.Stderr;
    EXPECT_NE(flush.Stderr.find("cannot claim an entry before sending it"), std::string::npos)
        << flush.Stderr;
    EXPECT_NE(flush.Stderr.find("make it writable again, and the next flush sends it"),
              std::string::npos)
        << flush.Stderr;
  }
  // An entry has to be claimed on disk before it is sent. Without that, a send could not be
  // recorded and each flush might repeat it.
  EXPECT_TRUE(server.Targets().empty());
}

// Two, then twenty senders at once against the real gateway answering 30 % of sends with 503,
// then flushes: every notification arrives exactly once, counted at the gateway.
class OutboxWithTheGateway : public testing::TestWithParam<int> {};

TEST_P(OutboxWithTheGateway, SendersAtOnceThenFlushesDeliverEachExactlyOnce) {
  const int senders = GetParam();
  TTempDir dir;
  // The gateway reads the token and instance from files holding the same values the tests look for
  // elsewhere, so its simulated failures are what turns sends away, not the credentials.
  gateway::e2e::TGatewayProcess gateway(
      dir.Path() + "/data",
      {"--fail-rate", "0.3", "--account-token-file",
       dir.Write("account-token", std::string(kToken) + "\n"), "--instance-id-file",
       dir.Write("instance-id", std::string(kInstance) + "\n")});
  ASSERT_TRUE(gateway.Started());
  const std::string outbox = dir.Path() + "/outbox";
  const auto command = [&](const std::vector<std::string>& args) {
    TCommand c = SenderCommand(dir, gateway.Client().BaseAddress, gateway.Client().CaFile, args);
    c.Env["TRELVO_OUTBOX"] = outbox;
    // Without retries a 503 leaves the entry in the outbox, which gives the flushes below
    // something to do.
    c.Env["TRELVO_RETRIES"] = std::string("0");
    return c;
  };
  // Sized before the threads start. Each thread writes its own element, so no lock is needed as
  // long as the vector is not resized.
  std::vector<TFinished> finished(senders);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i) {
      // The index is captured by value, because the loop changes i while the threads are already
      // running.
      threads.emplace_back([&, i] {
        finished[i] = RunProcess(
            command({"Carga", "S", "ERP", "T", "sender-" + std::to_string(i), "11900000002"}),
            seconds(60));
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (int i = 0; i < senders; ++i) {
    // Either status is right: a 503, whether for its own notification or an older one, can leave a
    // sender's message queued for someone else to deliver.
    EXPECT_TRUE(finished[i].ExitStatus == ToInt(TExitStatus::Done) ||
                finished[i].ExitStatus == ToInt(TExitStatus::Queued))
        << i << ": " << finished[i].ExitStatus << " " << finished[i].Stderr;
  }
  // Flush until nothing waits; each flush stops at its first 503, which is "busy" (status 10).
  for (int flush = 0; flush < 60 && !Entries(outbox).empty(); ++flush) {
    const TFinished run = RunProcess(command({"--flush"}), seconds(60));
    EXPECT_TRUE(run.ExitStatus == ToInt(TExitStatus::Done) ||
                run.ExitStatus == ToInt(TExitStatus::Busy))
        << run.ExitStatus << " " << run.Stderr;
  }
  EXPECT_TRUE(Entries(outbox).empty());
  // A 503 is a passing state of the gateway, so however often it came, no entry may have been set
  // aside as refused.
  EXPECT_TRUE(Entries(outbox + "/failed").empty());

  const gateway::e2e::THttpsResponse answer =
      gateway.Get("/api/messages?limit=1000&to=5511900000002@c.us");
  ASSERT_EQ(answer.Status, 200) << answer.Error;
  const nlohmann::json body = nlohmann::json::parse(answer.Body);
  std::multiset<std::string> seen;
  static const std::regex kStatus(R"(Status: _(sender-\d+)_)");
  for (const nlohmann::json& message : body["messages"]) {
    std::smatch match;
    const std::string text = message.value("text", "");
    // A message whose text does not match is kept under its whole text, so it still counts in the
    // size check below and is not silently dropped.
    seen.insert(std::regex_search(text, match, kStatus) ? match[1].str() : text);
  }
  // The total and the single counts work together: the counts show that each sender's message
  // arrived once, and the total that there was nothing besides.
  EXPECT_EQ(seen.size(), static_cast<size_t>(senders));
  for (int i = 0; i < senders; ++i) {
    EXPECT_EQ(seen.count("sender-" + std::to_string(i)), 1u) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(AtOnce, OutboxWithTheGateway, testing::Values(2, 20),
                         [](const testing::TestParamInfo<int>& p) {
                           // Makes the size readable in the test name, as in "2_senders" and
                           // "20_senders".
                           return std::to_string(p.param) + "_senders";
                         });

TEST_F(OutboxEndToEnd, FlushWithoutOutboxSettingIsAConfigurationError) {
  // Built with SenderCommand directly, because the fixture's Command would set TRELVO_OUTBOX and
  // so supply the very setting that has to be absent here.
  TCommand command = SenderCommand(dir, server.BaseAddress(), pki.CaFile, {"--flush"});
  const TFinished finished = RunProcess(command, seconds(30));
  EXPECT_EQ(finished.ExitStatus, ToInt(TExitStatus::Configuration));
  EXPECT_NE(finished.Stderr.find("--flush needs the outbox setting"), std::string::npos);
}

}  // namespace
}  // namespace trelvo::e2e
