// The real gateway's message store on a disk that is full, at the start and while it runs, and
// after a crash whose write-ahead log was then damaged: each fault is named for what it is,
// nothing that was answered 200 is lost, and nothing is deleted.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "gateway_process.h"
#include "scratch_disk.h"
#include "whole_file.h"

namespace trelvo::gateway::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using trelvo::e2e::TTempDir;

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

/// Every file in `dir` with its bytes.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
  }
  return files;
}

/// A start that is expected to fail: its exit status and standard error.
trelvo::e2e::TFinished StartGateway(const std::string& data) {
  trelvo::e2e::TCommand command;
  command.Args = {GatewayBinary(), "--listen", "127.0.0.1:0", "--data", data};
  return trelvo::e2e::RunProcess(command, milliseconds(20000));
}

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

/// Sends `count` messages; false at the first that is not 200.
bool SendSome(const TGatewayProcess& gateway, int count, const std::string& prefix) {
  for (int i = 0; i < count; ++i) {
    if (gateway.Send(gateway.Query("55119@c.us", prefix + std::to_string(i))).Status != 200) {
      return false;
    }
  }
  return true;
}

// A crash (kill -9) leaves the write-ahead log beside the store; damaged afterwards, SQLite
// would replay it up to the damage and drop the rest without a word. The start is refused in
// one line instead, both files stay byte for byte, and with the log mended every message is back.
TEST(StorageFaultsTest, ADamagedLogStopsTheStartAndLosesNothing) {
  const struct {
    const char* Name;
    std::function<void(std::string&)> Damage;
  } cases[] = {
      {.Name = "a byte in the middle",
       .Damage = [](std::string& wal) { wal[wal.size() / 2] ^= 0x20; }},
      {.Name = "the whole log overwritten",
       .Damage = [](std::string& wal) { wal.assign(wal.size(), 'Z'); }},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    const std::string data = dir.Path() + "/data";
    const std::string wal_path = data + "/messages.db-wal";
    {
      TGatewayProcess gateway(data);
      ASSERT_TRUE(gateway.Started()) << c.Name;
      ASSERT_TRUE(SendSome(gateway, 50, "before-the-crash-")) << c.Name;
      gateway.Kill();
    }
    const std::string wal = ReadWholeFile(wal_path);
    ASSERT_GT(wal.size(), 50u * 1024) << c.Name << ": the messages are in the log";
    std::string damaged = wal;
    c.Damage(damaged);
    Write(wal_path, damaged);
    const std::map<std::string, std::string> before = Files(data);

    const trelvo::e2e::TFinished refused = StartGateway(data);
    EXPECT_EQ(refused.ExitStatus, 1) << c.Name << ": " << refused.Stderr;
    EXPECT_EQ(Lines(refused.Stderr), 1) << c.Name << ": " << refused.Stderr;
    EXPECT_NE(
        refused.Stderr.find("its write-ahead log " + wal_path + " does not replay to its end"),
        std::string::npos)
        << c.Name << ": " << refused.Stderr;
    EXPECT_NE(refused.Stderr.find("both files are kept"), std::string::npos) << refused.Stderr;
    EXPECT_EQ(refused.Stderr.find("delete"), std::string::npos) << refused.Stderr;
    EXPECT_EQ(Files(data), before) << c.Name << ": nothing in the data folder changed";

    Write(wal_path, wal);
    TGatewayProcess mended(data);
    ASSERT_TRUE(mended.Started()) << c.Name;
    EXPECT_EQ(mended.StoredCount(), 50u) << c.Name;
  }
}

// A tmpfs of its own, mounted for the test: a disk that can be filled.
class GatewayOnItsOwnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    TRELVO_NEEDS_ROOT("mounting a tmpfs needs root");
    const std::string why = Scratch.Mount(Dir.Path() + "/disk", "4m");
    TRELVO_SKIP_UNLESS(why.empty(), why);
    Disk = Scratch.Path();
    Data = Disk + "/data";
  }
  /// Fills the disk to its last block.
  void Fill() { Scratch.Fill(); }
  void Free() { Scratch.Free(); }

  TTempDir Dir;
  trelvo::e2e::TScratchDisk Scratch;
  std::string Disk;
  std::string Data;
};

// A full disk at the start is said to be one, and the store is kept: following the advice
// loses nothing, and once there is room every message is there.
TEST_F(GatewayOnItsOwnDisk, AFullDiskAtTheStartIsNamedAndTheStoreKept) {
  {
    TGatewayProcess gateway(Data);
    ASSERT_TRUE(gateway.Started());
    ASSERT_TRUE(SendSome(gateway, 43, "kept-"));
  }
  Fill();
  const std::string database = ReadWholeFile(Data + "/messages.db");
  const trelvo::e2e::TFinished refused = StartGateway(Data);
  EXPECT_EQ(refused.ExitStatus, 1) << refused.Stderr;
  EXPECT_EQ(Lines(refused.Stderr), 1) << refused.Stderr;
  const bool named = refused.Stderr.find("the disk that holds it is full") != std::string::npos ||
                     refused.Stderr.find("No space left on device") != std::string::npos;
  EXPECT_TRUE(named) << refused.Stderr;
  for (const char* misleading : {"delete", "damaged", "not a message store"}) {
    EXPECT_EQ(refused.Stderr.find(misleading), std::string::npos) << refused.Stderr;
  }
  EXPECT_EQ(ReadWholeFile(Data + "/messages.db"), database) << "the store is kept as it was";

  Free();
  TGatewayProcess gateway(Data);
  ASSERT_TRUE(gateway.Started());
  EXPECT_EQ(gateway.StoredCount(), 43u);
}

// While running, a send that cannot be stored gets 503 with Retry-After, which a sender's outbox
// keeps for later (a 500 would be final); every send answered 200 is stored.
TEST_F(GatewayOnItsOwnDisk, AFullDiskWhileRunningAnswers503AndLosesNoAcceptedSend) {
  size_t accepted = 0;
  {
    TGatewayProcess gateway(Data);
    ASSERT_TRUE(gateway.Started());
    ASSERT_TRUE(SendSome(gateway, 5, "before-"));
    accepted = 5;
    Fill();
    THttpsResponse answer;
    const std::string text(3000, 'f');
    for (int i = 0; i < 2000; ++i) {
      answer = gateway.Send(gateway.Query("55119@c.us", text + std::to_string(i)));
      if (answer.Status != 200) break;
      ++accepted;
    }
    EXPECT_EQ(answer.Status, 503) << answer.Error << answer.Body;
    EXPECT_EQ(answer.Header("retry-after"), "30");
    EXPECT_NE(answer.Body.find("try again later"), std::string::npos) << answer.Body;
    EXPECT_EQ(answer.Body.find(Disk), std::string::npos) << "no local path: " << answer.Body;
    EXPECT_NE(gateway.Process().WaitForLine("the disk that holds it is full", milliseconds(5000)),
              std::nullopt)
        << "the log says why";

    Free();
    ASSERT_EQ(gateway.Send(gateway.Query("55119@c.us", "after")).Status, 200);
    ++accepted;
  }
  TGatewayProcess restarted(Data);
  ASSERT_TRUE(restarted.Started());
  EXPECT_EQ(restarted.StoredCount(), accepted) << "every send answered 200 is stored";
}

}  // namespace
}  // namespace trelvo::gateway::e2e
