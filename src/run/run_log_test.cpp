#include "run/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace trelvo {
namespace {

TEST(RunLogLine, TimeOutcomeStatusAndReasonOnOneLine) {
  struct Case {
    TExitStatus status;
    const char* reason;
    const char* expected;
  };
  const Case cases[] = {
      {TExitStatus::Done, "the gateway took the notification",
       "T delivered 0 the gateway took the notification\n"},
      {TExitStatus::Configuration, "setting base_address is missing",
       "T configuration-error 3 setting base_address is missing\n"},
      {TExitStatus::Refused, "not sent: HTTP 401", "T refused 4 not sent: HTTP 401\n"},
      {TExitStatus::NotReachable, "a\nb\r\tc", "T not-reachable 5 a b  c\n"},
      {TExitStatus::TimedOut, "x", "T not-confirmed 6 x\n"},
      {TExitStatus::RuntimeFailed, "x", "T runtime-failed 7 x\n"},
      {TExitStatus::Queued, "kept\n", "T queued 8 kept\n"},
      {TExitStatus::OutboxFailed, "not kept\n", "T outbox-failed 9 not kept\n"},
      {TExitStatus::Usage, "", "T usage-error 2\n"},
      // UTF-8 stays as it is.
      {TExitStatus::Refused, "Módulo 😀", "T refused 4 Módulo 😀\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunLogLine("T", c.status, c.reason), c.expected);
  }
}

// A reader of the log tells the statuses apart by their word, which is one field of the line.
TEST(RunLogLine, EveryStatusHasAWordOfItsOwnWithoutSpaces) {
  std::set<std::string> words;
  for (const TExitStatusText& text : ExitStatusTexts()) {
    const std::string word = OutcomeWord(text.Status);
    EXPECT_TRUE(std::regex_match(word, std::regex("[a-z]+(-[a-z]+)*"))) << word;
    EXPECT_TRUE(words.insert(word).second) << word << " names two statuses";
  }
}

TEST(LocalTimestamp, IsIso8601WithTheOffset) {
  const std::string stamp = LocalTimestamp();
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
      << stamp;
}

class RunLogFile : public testing::Test {
 protected:
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() /
             ("trelvo-run-log-" +
              std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }
  std::filesystem::path Folder;
};

// Runs at the same moment each open the file and append their line; no line is cut into or
// lost. Each append here opens the file on its own, as separate processes do.
TEST_F(RunLogFile, ConcurrentAppendsNeverInterleave) {
  const std::string path = (Folder / "trelvo.log").string();
  constexpr int kWriters = 12;
  constexpr int kLines = 150;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w, &path] {
      for (int i = 0; i < kLines; ++i) {
        // Long enough that a split write would show.
        const std::string reason = "writer " + std::to_string(w) + " line " + std::to_string(i) +
                                   " " + std::string(400, static_cast<char>('a' + w));
        std::string error;
        EXPECT_TRUE(AppendToRunLog(path, RunLogLine("T", TExitStatus::Refused, reason), error))
            << error;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();

  std::ifstream file(path, std::ios::binary);
  std::set<std::string> seen;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string time, outcome, status, word, writer, line_word, number, filler;
    fields >> time >> outcome >> status >> word >> writer >> line_word >> number >> filler;
    ASSERT_EQ(outcome, "refused") << line.substr(0, 80);
    ASSERT_EQ(filler, std::string(400, static_cast<char>('a' + std::stoi(writer))))
        << line.substr(0, 80);
    seen.insert(writer + "/" + number);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLines));
}

TEST_F(RunLogFile, AppendsToWhatIsThere) {
  const std::string path = (Folder / "trelvo.log").string();
  std::string error;
  ASSERT_TRUE(AppendToRunLog(path, "one\n", error)) << error;
  ASSERT_TRUE(AppendToRunLog(path, "two\n", error)) << error;
  std::ifstream file(path, std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "one\ntwo\n");
}

TEST_F(RunLogFile, FolderThatDoesNotExistIsAnError) {
  std::string error;
  EXPECT_FALSE(AppendToRunLog((Folder / "missing" / "trelvo.log").string(), "x\n", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace trelvo
