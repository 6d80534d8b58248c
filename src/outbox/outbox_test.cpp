/*
 * Exercises an outbox through its public calls: each test queues notifications in a temporary
 * folder of its own, flushes them and checks the report. The callback given to Flush plays the
 * gateway, recording what it is handed and answering whether that entry was delivered. What stays
 * queued is seen through the counts or a further flush. Handles opened on the fixture's path share
 * one outbox, which is how a restart and two competing runs are imitated.
 */
#include "outbox/outbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace trelvo {
namespace {

class OutboxTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trelvo-outbox-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in the buffer, so the string must be
    // writable and names the folder only after this call. A failure here is fatal and keeps the
    // test body from running.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    path = dir + "/outbox.db";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::unique_ptr<TOutbox> Open(int busy_wait_ms = 2000) {
    std::string error;
    auto outbox = TOutbox::Open(path, busy_wait_ms, error);
    EXPECT_NE(outbox, nullptr) << error;
    return outbox;
  }

  static TNotificationFields Fields(const std::string& status) {
    return {"Backup", "Servidor", "ERP", "Noturno", status, "11987654321"};
  }

  std::string dir;
  std::string path;
};

TEST_F(OutboxTest, KeepsEntriesAcrossOpensAndFlushesOldestFirst) {
  {
    // This handle is destroyed at the end of the block, so the entries seen below can only come
    // from disk.
    auto outbox = Open();
    std::string error;
    // The two clocks lie three seconds apart across midnight: ordered by time text alone, 00:00:01
    // would wrongly go out before 23:59:58.
    ASSERT_TRUE(outbox->Add(Fields("first ✅"), {"17/12/2026", "23:59:58"}, error)) << error;
    ASSERT_TRUE(outbox->Add(Fields("second"), {"18/12/2026", "00:00:01"}, error)) << error;
  }
  auto outbox = Open();
  EXPECT_EQ(outbox->Count(), 2);
  std::vector<TQueuedNotification> delivered;
  std::string error;
  const TFlushReport report = outbox->Flush(
      [&](const TQueuedNotification& entry) {
        delivered.push_back(entry);
        return true;
      },
      error);
  EXPECT_EQ(report.Delivered, 2);
  EXPECT_FALSE(report.Stopped);
  EXPECT_EQ(report.Waiting, 0);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].Fields.Status, "first ✅");
  EXPECT_EQ(delivered[0].Clock.Date, "17/12/2026");
  EXPECT_EQ(delivered[0].Clock.Time, "23:59:58");
  EXPECT_EQ(delivered[1].Fields.Status, "second");
  EXPECT_EQ(delivered[1].Fields.Phone, "11987654321");
}

TEST_F(OutboxTest, StopsAtTheFirstFailureAndKeepsTheRest) {
  auto outbox = Open();
  std::string error;
  for (const char* status : {"a", "b", "c"}) outbox->Add(Fields(status), {"d", "t"}, error);
  int calls = 0;
  const TFlushReport report = outbox->Flush(
      [&](const TQueuedNotification& entry) {
        ++calls;
        return entry.Fields.Status != "b";
      },
      error);
  // "a" is delivered, "b" fails and "c" is never offered: two calls, one delivery, and both "b"
  // and "c" still waiting.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(report.Delivered, 1);
  EXPECT_TRUE(report.Stopped);
  EXPECT_EQ(report.Waiting, 2);
  std::vector<std::string> left;
  outbox->Flush(
      [&](const TQueuedNotification& entry) {
        left.push_back(entry.Fields.Status);
        return true;
      },
      error);
  EXPECT_EQ(left, (std::vector<std::string>{"b", "c"}));
}

TEST_F(OutboxTest, FileIsOwnerOnly) {
  // Under this mask a file created with 0666 would end up 0644, so the 0600 expected below cannot
  // come from the environment.
  umask(022);
  auto outbox = Open();
  std::string error;
  outbox->Add(Fields("x"), {"d", "t"}, error);
  for (const std::string& file : {path, path + "-wal"}) {
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
}

TEST_F(OutboxTest, TwoHandlesNeverDeliverTheSameEntry) {
  auto first = Open();
  // The nested flush runs inside the first one's callback, on the same thread, so waiting longer
  // could never free the lock.
  auto second = Open(50);
  std::string error;
  for (int i = 0; i < 3; ++i) first->Add(Fields(std::to_string(i)), {"d", "t"}, error);
  std::vector<std::string> seen;
  // While the first handle delivers its oldest entry, the second one flushes too: it must wait
  // for the lock and then find that entry gone.
  first->Flush(
      [&](const TQueuedNotification& entry) {
        seen.push_back("first:" + entry.Fields.Status);
        if (entry.Fields.Status == "0") {
          std::string inner_error;
          const TFlushReport inner = second->Flush(
              [&](const TQueuedNotification& e) {
                seen.push_back("second:" + e.Fields.Status);
                return true;
              },
              inner_error);
          EXPECT_TRUE(inner.Stopped) << "the second handle must not get the lock meanwhile";
        }
        return true;
      },
      error);
  EXPECT_EQ(seen, (std::vector<std::string>{"first:0", "first:1", "first:2"}));
}

TEST_F(OutboxTest, UnwritablePlaceIsAClearError) {
  std::string error;
  EXPECT_EQ(TOutbox::Open(dir + "/no/such/folder/outbox.db", 100, error), nullptr);
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

}  // namespace
}  // namespace trelvo
