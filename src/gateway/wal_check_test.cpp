/*
 * Feeds WalProblem the bytes of a real log and its index, first whole or cut short, then
 * overwritten in places. The suite fills a message store once, copies its two side files into
 * strings and deletes the folder, so the tests touch no disk. Both tests share these strings and
 * must leave them unchanged; damage goes into copies.
 */
#include "gateway/wal_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gateway/message_store.h"

namespace trelvo::gateway {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A message store's log and index as a crash leaves them: written by a store still open, so
/// that nothing was checkpointed into the database.
class WalCheckTest : public ::testing::Test {
 protected:
  // The files are read inside the block because SQLite normally checkpoints and deletes the log
  // when its last connection closes. mkdtemp writes the folder's real name over the X's in
  // `pattern`, so the path is built after it.
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "trelvo-wal-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string path = pattern + "/messages.db";
    {
      TMessageStore store(path, 1000);
      for (int i = 0; i < kMessages; ++i) {
        store.Add("2025-03-05T10:59:01.000Z", "551@c.us", "message " + std::to_string(i), "/q");
      }
      Wal = new std::string(Read(path + "-wal"));
      Shm = new std::string(Read(path + "-shm"));
    }
    std::filesystem::remove_all(pattern);
  }
  static void TearDownTestSuite() {
    delete Wal;
    delete Shm;
  }

  static constexpr int kMessages = 30;
  static std::string* Wal;
  static std::string* Shm;
};

std::string* WalCheckTest::Wal = nullptr;
std::string* WalCheckTest::Shm = nullptr;

TEST_F(WalCheckTest, AWholeLogOrOneCutOffByACrashReplays) {
  ASSERT_GT(Wal->size(), 32u * 1024) << "the log holds the messages";
  EXPECT_EQ(WalProblem(*Wal, *Shm), "");
  EXPECT_EQ(WalProblem(*Wal, ""), "") << "without its index";
  EXPECT_EQ(WalProblem("", ""), "");
  EXPECT_EQ(WalProblem(Wal->substr(0, 20), ""), "") << "a header cut off";
  // The last frame cut off in the middle: a write that a crash stopped before its commit.
  EXPECT_EQ(WalProblem(Wal->substr(0, Wal->size() - 100), ""), "");
}

// Damage before intact frames is found by the salts of the frames behind it, so no index is
// needed. Damage at the end leaves no such frame, and only the index's count shows the loss. With
// 4096-byte pages a frame takes 4120 bytes: 6000 bytes wipe the last one, salts included, and the
// tail of the one before.
TEST_F(WalCheckTest, DamageThatWouldDropMessagesIsFound) {
  auto damaged = [&](size_t at, size_t length) {
    std::string copy = *Wal;
    // The second bound keeps a range that runs past the end from growing the copy.
    for (size_t i = at; i < at + length && i < copy.size(); ++i) copy[i] = '\x5a';
    return copy;
  };
  const struct {
    const char* Name;
    std::string Wal;
    std::string Shm;
  } cases[] = {
      {.Name = "a byte in the middle", .Wal = damaged(Wal->size() / 2, 1), .Shm = ""},
      {.Name = "a block in the middle", .Wal = damaged(Wal->size() / 3, 4096), .Shm = *Shm},
      {.Name = "the header", .Wal = damaged(0, 32), .Shm = ""},
      {.Name = "the whole log", .Wal = damaged(0, Wal->size()), .Shm = ""},
      {.Name = "the last frames, with the index",
       .Wal = damaged(Wal->size() - 6000, 6000),
       .Shm = *Shm},
  };
  for (const auto& c : cases) {
    const std::string problem = WalProblem(c.Wal, c.Shm);
    EXPECT_NE(problem, "") << c.Name;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << c.Name;
  }
}

}  // namespace
}  // namespace trelvo::gateway
