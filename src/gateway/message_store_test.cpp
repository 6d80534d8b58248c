/*
 * Exercises the SQLite message store against real files: what is written, in which order it is
 * read back, what is pruned, and which files are refused at opening. Each test runs in a temporary
 * directory of its own, made in SetUp and removed in TearDown, and `Path` starts with no file
 * behind it. Inner blocks matter: a store is closed when its block ends, and the reopening,
 * file-mode and damage tests need that before they look at the file. The crash test does the
 * opposite and copies the files while the store is open.
 */
#include "gateway/message_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

namespace trelvo::gateway {
namespace {

class MessageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "trelvo-store-XXXXXX").string();
    // mkdtemp replaces the six X's in the buffer it is given, so `pattern` must be writable and
    // holds the directory's real name only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Path = (Dir / "messages.db").string();
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  static int64_t Add(TMessageStore& store, const std::string& to, const std::string& text) {
    return store.Add("2025-03-05T10:59:01.000Z", to, text, "/send/***/?msg=" + text);
  }

  static std::vector<int64_t> Ids(const std::vector<TStoredMessage>& messages) {
    std::vector<int64_t> ids;
    for (const TStoredMessage& m : messages) ids.push_back(m.Id);
    return ids;
  }

  std::filesystem::path Dir;
  std::string Path;
};

TEST_F(MessageStoreTest, MessagesSurviveReopeningByteForByte) {
  // The quote and `DROP TABLE` would end an insert assembled from text; bound as a parameter they
  // are plain bytes, as are the line feeds and the four-byte emoji.
  const std::string text = "*Olá* 🚀\n'); DROP TABLE messages;--\n% & < >";
  int64_t id = 0;
  {
    TMessageStore store(Path, 100);
    id = store.Add("2025-03-05T10:59:01.123Z", "5511987654321@c.us", text, "/send/***/?id=***");
  }
  TMessageStore reopened(Path, 100);
  const std::optional<TStoredMessage> message = reopened.Get(id);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->Id, id);
  EXPECT_EQ(message->ReceivedAt, "2025-03-05T10:59:01.123Z");
  EXPECT_EQ(message->To, "5511987654321@c.us");
  EXPECT_EQ(message->Text, text);
  EXPECT_EQ(message->Query, "/send/***/?id=***");
  EXPECT_FALSE(reopened.Get(id + 1));
}

TEST_F(MessageStoreTest, ListsNewestOrOldestFirstFilteredByRecipientCursorAndLimit) {
  TMessageStore store(Path, 100);
  const int64_t a1 = Add(store, "551@c.us", "a1");
  const int64_t b1 = Add(store, "552@c.us", "b1");
  const int64_t a2 = Add(store, "551@c.us", "a2");
  const int64_t b2 = Add(store, "552@c.us", "b2");
  const int64_t a3 = Add(store, "551@c.us", "a3");
  // Filters are positional: To, SinceId, Limit, OldestFirst, WithContent, BeforeId. Ids rise in
  // the order added, a1 < b1 < a2 < b2 < a3, and both bounds are exclusive: since a1 and before a3
  // leaves b1, a2, b2. The limit counts after the other conditions and from the chosen end, so
  // recipient 551 since a1 with limit 1 gives a3 newest first but a2 oldest first.
  struct TCase {
    const char* Name;
    TMessageFilter Filter;
    std::vector<int64_t> Expected;
  } cases[] = {
      {.Name = "all", .Filter = {"", 0, 100}, .Expected = {a3, b2, a2, b1, a1}},
      {.Name = "limit", .Filter = {"", 0, 2}, .Expected = {a3, b2}},
      {.Name = "since", .Filter = {"", a2, 100}, .Expected = {a3, b2}},
      {.Name = "since the newest", .Filter = {"", a3, 100}, .Expected = {}},
      {.Name = "recipient", .Filter = {"551@c.us", 0, 100}, .Expected = {a3, a2, a1}},
      {.Name = "recipient, since, limit", .Filter = {"551@c.us", a1, 1}, .Expected = {a3}},
      {.Name = "unknown recipient", .Filter = {"559@c.us", 0, 100}, .Expected = {}},
      {.Name = "oldest first", .Filter = {"", 0, 100, true}, .Expected = {a1, b1, a2, b2, a3}},
      {.Name = "oldest first since, limit", .Filter = {"", a1, 2, true}, .Expected = {b1, a2}},
      {.Name = "the next page", .Filter = {"", a2, 2, true}, .Expected = {b2, a3}},
      {.Name = "oldest first, recipient", .Filter = {"551@c.us", a1, 1, true}, .Expected = {a2}},
      {.Name = "before", .Filter = {"", 0, 100, false, true, a2}, .Expected = {b1, a1}},
      {.Name = "before, recipient, limit",
       .Filter = {"551@c.us", 0, 1, false, true, a3},
       .Expected = {a2}},
      {.Name = "between, oldest first",
       .Filter = {"", a1, 100, true, true, a3},
       .Expected = {b1, a2, b2}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Ids(store.List(c.Filter)), c.Expected) << c.Name;

  TMessageFilter ids_only{"551@c.us", 0, 1, false, false};
  const std::vector<TStoredMessage> slim = store.List(ids_only);
  ASSERT_EQ(slim.size(), 1u);
  EXPECT_EQ(slim[0].Id, a3);
  EXPECT_EQ(slim[0].To, "551@c.us");
  EXPECT_EQ(slim[0].Text, "");
  EXPECT_EQ(slim[0].Query, "");
  ids_only.WithContent = true;
  EXPECT_EQ(store.List(ids_only)[0].Text, "a3");
}

TEST_F(MessageStoreTest, KeepsOnlyTheNewestAndPrunesOnReopenWithSmallerKeep) {
  std::vector<int64_t> ids;
  {
    TMessageStore store(Path, 3);
    // With a keep of 3 the fourth add drops ids[0] and the fifth ids[1], which leaves ids[2] to
    // ids[4].
    for (int i = 0; i < 5; ++i) ids.push_back(Add(store, "551@c.us", std::to_string(i)));
    EXPECT_EQ(Ids(store.List({})), (std::vector<int64_t>{ids[4], ids[3], ids[2]}));
    EXPECT_EQ(store.Count(), 3);
  }
  // Opening alone must prune: ids[2] goes before anything is added. The next add then pushes out
  // ids[3], so the smaller limit holds for later writes too.
  TMessageStore smaller(Path, 2);
  EXPECT_EQ(Ids(smaller.List({})), (std::vector<int64_t>{ids[4], ids[3]}));
  const int64_t next = Add(smaller, "551@c.us", "next");
  EXPECT_EQ(Ids(smaller.List({})), (std::vector<int64_t>{next, ids[4]}));
}

TEST_F(MessageStoreTest, DeleteAllEmptiesTheStoreAndIdsNeverRepeat) {
  TMessageStore store(Path, 100);
  Add(store, "551@c.us", "x");
  const int64_t last = Add(store, "551@c.us", "y");
  EXPECT_EQ(store.DeleteAll(), 2);
  EXPECT_TRUE(store.List({}).empty());
  EXPECT_EQ(store.Count(), 0);
  // The table is empty here, so an id derived from the largest stored row would start again and
  // could equal an earlier one.
  EXPECT_GT(Add(store, "551@c.us", "z"), last);
}

TEST_F(MessageStoreTest, FileIsOwnerOnlyAndInWalMode) {
  {
    TMessageStore store(Path, 100);  // made, then closed
  }
  struct stat info = {};
  ASSERT_EQ(stat(Path.c_str(), &info), 0);
  // st_mode carries the file type as well, so the mask leaves just the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // WAL mode is recorded in the database file, so a separate connection sees it after the store is
  // closed.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
  // The statement has to go first: sqlite3_close refuses with SQLITE_BUSY while one is still open.
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST_F(MessageStoreTest, ForeignFileIsRefusedNamingIt) {
  {
    std::ofstream junk(Path);
    junk << std::string(4096, 'x');
  }
  try {
    TMessageStore store(Path, 100);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(Path), std::string::npos) << e.what();
  }
  // SQLite creates a missing file but not a missing directory, so this open fails before there is
  // any content to judge.
  EXPECT_THROW(TMessageStore((Dir / "missing" / "messages.db").string(), 100), std::runtime_error);
}

TEST_F(MessageStoreTest, StoreDamagedInTheMiddleIsRefusedSayingSo) {
  {
    TMessageStore store(Path, 1000);
    // 200 texts of 2000 bytes make about 400,000 bytes, well past the 64 KiB checked below, so the
    // middle of the file lies far from the header.
    for (int i = 0; i < 200; ++i) Add(store, "551@c.us", std::string(2000, 'a' + i % 26));
  }
  // The header and the first pages stay intact, so the file still opens as a database.
  const auto size = std::filesystem::file_size(Path);
  ASSERT_GT(size, 64u * 1024);
  {
    std::fstream file(Path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size / 2));
    const std::string garbage(8192, '\x5a');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  try {
    TMessageStore store(Path, 1000);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(Path), std::string::npos) << what;
    EXPECT_NE(what.find("damaged"), std::string::npos) << what;
    EXPECT_NE(what.find("move it aside"), std::string::npos) << what;
    EXPECT_EQ(what.find("delete"), std::string::npos) << "moving aside keeps it: " << what;
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
  }
}

// A crash leaves the log beside the store; a log damaged in the middle would be replayed up to
// the damage and the rest dropped. The start is refused instead, and both files stay as they are.
TEST_F(MessageStoreTest, ALogThatWouldNotReplayWholeStopsTheStartAndIsKept) {
  const std::filesystem::path crash = Dir / "crash";
  std::filesystem::create_directory(crash);
  const std::string crashed = (crash / "messages.db").string();
  {
    TMessageStore store(Path, 1000);
    for (int i = 0; i < 40; ++i) Add(store, "551@c.us", "kept " + std::to_string(i));
    // Copied while the store is still open: closing the last connection moves the log into the
    // database and removes it, which would leave nothing to replay.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::copy_file(Path + suffix, crashed + suffix);
    }
  }
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string wal = read(crashed + "-wal");
  std::string damaged = wal;
  // One flipped bit is enough: each frame of the log has a checksum that builds on the frames
  // before it, so the frame hit and those after it no longer verify.
  damaged[damaged.size() / 2] ^= 0x01;
  {
    std::ofstream out(crashed + "-wal", std::ios::binary | std::ios::trunc);
    out << damaged;
  }
  const std::string database = read(crashed);
  try {
    TMessageStore store(crashed, 1000);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("does not replay to its end"), std::string::npos) << what;
    EXPECT_NE(what.find(crashed + "-wal"), std::string::npos) << what;
    EXPECT_EQ(what.find("delete"), std::string::npos) << what;
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
  }
  EXPECT_EQ(read(crashed + "-wal"), damaged) << "the log is kept as it was";
  EXPECT_EQ(read(crashed), database) << "the store is kept as it was";

  // The log made whole again: every message is there.
  {
    std::ofstream out(crashed + "-wal", std::ios::binary | std::ios::trunc);
    out << wal;
  }
  // Only the log was written back, so finding all 40 also shows that the refused start left the
  // database file usable.
  TMessageStore store(crashed, 1000);
  EXPECT_EQ(store.Count(), 40);
}

TEST_F(MessageStoreTest, ConcurrentAddsGetDistinctIdsAndAllAreStored) {
  TMessageStore store(Path, 10000);
  constexpr int kThreads = 8;
  constexpr int kEach = 50;
  // One list per thread, allocated up front: each thread appends to its own, so the lists need no
  // lock and the threads meet only in the store.
  std::vector<std::vector<int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ids[t].push_back(Add(store, "551@c.us", "m"));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int64_t> distinct;
  for (const auto& list : ids) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(store.Count(), kThreads * kEach);
  EXPECT_EQ(store.List({"", 0, 1}).front().Id, *distinct.rbegin());
}

}  // namespace
}  // namespace trelvo::gateway
