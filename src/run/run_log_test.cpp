#include "run/run_log.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "whole_file.h"

namespace trelvo {
namespace {

TEST(RunLogLine, TimeOutcomeStatusAndReasonOnOneLine) {
  struct Case {
    TExitStatus status;
    const char* reason;
    const char* expected;
  };
  const Case cases[] = {
      {.status = TExitStatus::Done,
       .reason = "the gateway took the notification",
       .expected = "T delivered 0 the gateway took the notification\n"},
      {.status = TExitStatus::Configuration,
       .reason = "setting base_address is missing",
       .expected = "T configuration-error 3 setting base_address is missing\n"},
      {.status = TExitStatus::Refused,
       .reason = "not sent: HTTP 401",
       .expected = "T refused 4 not sent: HTTP 401\n"},
      {.status = TExitStatus::NotReachable,
       .reason = "a\nb\r\tc",
       .expected = "T not-reachable 5 a b  c\n"},
      {.status = TExitStatus::TimedOut, .reason = "x", .expected = "T not-confirmed 6 x\n"},
      {.status = TExitStatus::RuntimeFailed, .reason = "x", .expected = "T runtime-failed 7 x\n"},
      {.status = TExitStatus::Queued, .reason = "kept\n", .expected = "T queued 8 kept\n"},
      {.status = TExitStatus::OutboxFailed,
       .reason = "not kept\n",
       .expected = "T outbox-failed 9 not kept\n"},
      {.status = TExitStatus::Usage, .reason = "", .expected = "T usage-error 2\n"},
      // UTF-8 stays as it is (the emoji written as its escape, which clang-format 14 and 19 measure
      // alike).
      {.status = TExitStatus::Refused,
       .reason = "Módulo \U0001F600",
       .expected = "T refused 4 Módulo \U0001F600\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunLogLine("T", {c.status, false, std::nullopt, c.reason}), c.expected);
  }
}

// The notification a line is about comes after the status, before the reason: module and task
// quoted (a reader splits them even when they hold spaces or quotes), the phone masked.
TEST(RunLogLine, NamesTheNotificationAfterTheStatus) {
  struct Case {
    const char* name;
    TRunSubject subject;
    const char* expected;
  };
  const Case cases[] = {
      {.name = "plain",
       .subject = {"ERP", "Importação noturna", "11987654321"},
       .expected =
           "T refused 4 module=\"ERP\" task=\"Importação noturna\" phone=*******4321 why\n"},
      {.name = "landline",
       .subject = {"M", "T", "1133334444"},
       .expected = "T refused 4 module=\"M\" task=\"T\" phone=******4444 why\n"},
      {.name = "as given",
       .subject = {"M", "T", "+55 (11) 98765-4321"},
       .expected = "T refused 4 module=\"M\" task=\"T\" phone=*********4321 why\n"},
      {.name = "no phone",
       .subject = {"M", "T", ""},
       .expected = "T refused 4 module=\"M\" task=\"T\" phone=- why\n"},
      {.name = "quotes, backslashes, line breaks",
       .subject = {"a \"b\" c\\", "x\ny", "11987654321"},
       .expected = "T refused 4 module=\"a \\\"b\\\" c\\\\\" task=\"x y\" phone=*******4321 why\n"},
      {.name = "empty values",
       .subject = {"", "", "123"},
       .expected = "T refused 4 module=\"\" task=\"\" phone=123 why\n"},
      // trelvo --run: the job's own status and how long it ran, after the phone.
      {.name = "wrapped job",
       .subject = {"M", "T", "11987654321", 143, 192},
       .expected =
           "T refused 4 module=\"M\" task=\"T\" phone=*******4321 job=143 duration=192s why\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunLogLine("T", {TExitStatus::Refused, false, c.subject, "why"}), c.expected)
        << c.name;
  }
  // A long module is cut at a character's start, never inside a UTF-8 sequence.
  std::string long_module(kMostSubjectBytes - 1, 'a');
  long_module += "ção";
  const std::string line = RunLogLine(
      "T", {TExitStatus::Done, false, TRunSubject{long_module, "T", "11987654321"}, "x"});
  EXPECT_NE(line.find("module=\"" + std::string(kMostSubjectBytes - 1, 'a') + "...\""),
            std::string::npos)
      << line;
}

TEST(RunLogLine, NothingToSendHasAWordOfItsOwn) {
  EXPECT_EQ(RunLogLine("T", {TExitStatus::Done, true, TRunSubject{"M", "T", ""}, "no phone"}),
            "T nothing-to-send 0 module=\"M\" task=\"T\" phone=- no phone\n");
  EXPECT_EQ(RunLogLine("T", {TExitStatus::Done, false, std::nullopt, "x"}), "T delivered 0 x\n");
}

// A reader of the log tells the statuses apart by their word, which is one field of the line.
TEST(RunLogLine, EveryStatusHasAWordOfItsOwnWithoutSpaces) {
  std::set<std::string> words;
  for (const TExitStatusText& text : ExitStatusTexts()) {
    for (const bool nothing : {false, true}) {
      const std::string word = OutcomeWord(text.Status, nothing);
      EXPECT_TRUE(std::regex_match(word, std::regex("[a-z]+(-[a-z]+)*"))) << word;
      if (nothing && text.OtherWord == nullptr) continue;
      EXPECT_TRUE(words.insert(word).second) << word << " names two statuses";
    }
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
        EXPECT_TRUE(AppendToRunLog(
            path, RunLogLine("T", {TExitStatus::Refused, false, std::nullopt, reason}), error))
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

// The log's line end: CR LF on Windows, as Notepad reads it.
#ifdef _WIN32
const std::string kLineEnd = "\r\n";
#else
const std::string kLineEnd = "\n";
#endif

TEST_F(RunLogFile, AppendsToWhatIsThere) {
  const std::string path = (Folder / "trelvo.log").string();
  std::string error;
  ASSERT_TRUE(AppendToRunLog(path, "one\n", error)) << error;
  ASSERT_TRUE(AppendToRunLog(path, "two\n", error)) << error;
  EXPECT_EQ(ReadWholeFile(path), "one" + kLineEnd + "two" + kLineEnd);
}

// A line an earlier run left cut (its disk was full, and another run wrote after it) is ended
// before the next one, which never gets glued onto it.
TEST_F(RunLogFile, ACutLineIsEndedBeforeTheNextOne) {
  const std::string path = (Folder / "trelvo.log").string();
  std::ofstream(path, std::ios::binary) << "whole\n2026-12-18T14:05:09-03:00 deliv";
  std::string error;
  ASSERT_TRUE(AppendToRunLog(path, "next\n", error)) << error;
  ASSERT_TRUE(AppendToRunLog(path, "last\n", error)) << error;
  EXPECT_EQ(ReadWholeFile(path), "whole\n2026-12-18T14:05:09-03:00 deliv" + kLineEnd + "next" +
                                     kLineEnd + "last" + kLineEnd);
}

TEST_F(RunLogFile, FolderThatDoesNotExistIsAnError) {
  std::string error;
  EXPECT_FALSE(AppendToRunLog((Folder / "missing" / "trelvo.log").string(), "x\n", error));
  EXPECT_FALSE(error.empty());
}

#ifndef _WIN32
// What a caller may put where the log should be: nothing of it may take a run's line (a
// privileged run would write where the caller points it), and none may hold the run.
TEST_F(RunLogFile, OnlyARegularFileOfOneNameTakesTheLine) {
  const std::string target = (Folder / "target").string();
  const std::string fifo = (Folder / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(target) << "kept\n";
  std::filesystem::create_symlink(target, Folder / "link");
  std::filesystem::create_symlink(Folder / "absent", Folder / "dangling");
  std::filesystem::create_hard_link(target, Folder / "second-name");
  std::filesystem::create_directory(Folder / "folder");
  struct Case {
    const char* name;
    const char* refusal;  // empty: it takes the line
  };
  const Case cases[] = {
      {.name = "new.log", .refusal = ""},
      {.name = "link", .refusal = "symbolic link"},
      {.name = "dangling", .refusal = "symbolic link"},
      {.name = "fifo", .refusal = "not a regular file"},
      {.name = "second-name", .refusal = "other names"},
      {.name = "folder", .refusal = ""},  // the system's own words
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (Folder / c.name).string();
    std::string problem;
    const bool inspected = InspectRunLog(path, problem);
    std::string error;
    // A FIFO must be refused at once, not waited on.
    auto append =
        std::async(std::launch::async, [&] { return AppendToRunLog(path, "x\n", error); });
    if (append.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the append waits on " << c.name;
      const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      append.wait();
      close(reader);
      continue;
    }
    const bool appended = append.get();
    const bool takes = std::string(c.name) == "new.log";
    EXPECT_EQ(appended, takes) << error;
    EXPECT_EQ(inspected, takes) << problem;
    if (*c.refusal != '\0') {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
      EXPECT_NE(problem.find(c.refusal), std::string::npos) << problem;
    }
  }
  EXPECT_EQ(ReadWholeFile(target), "kept\n");
  EXPECT_FALSE(std::filesystem::exists(Folder / "absent")) << "a dangling link made its target";
}

// A FIFO that someone reads is refused as well: the reader gets nothing.
TEST_F(RunLogFile, FifoWithAReaderIsRefused) {
  const std::string fifo = (Folder / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string error;
  EXPECT_FALSE(AppendToRunLog(fifo, "x\n", error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  char byte = 0;
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
}

// A new log is its owner's; in a folder its group shares (set-group-ID, group rwx) every member
// appends to it, whatever the umask of the run that made it.
TEST_F(RunLogFile, NewLogFollowsItsFolder) {
  const mode_t old_umask = umask(077);
  for (const mode_t folder_mode : {0700U, 02770U}) {
    SCOPED_TRACE(folder_mode);
    const std::filesystem::path folder = Folder / std::to_string(folder_mode);
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), folder_mode), 0);
    const std::string path = (folder / "trelvo.log").string();
    std::string error;
    ASSERT_TRUE(AppendToRunLog(path, "x\n", error)) << error;
    struct stat info = {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, folder_mode == 0700U ? 0600U : 0660U);
  }
  umask(old_umask);
}

TEST_F(RunLogFile, LogInAFolderThatCannotBeWrittenIsNamedByTheInspection) {
  std::string problem;
  EXPECT_FALSE(InspectRunLog((Folder / "missing" / "trelvo.log").string(), problem));
  EXPECT_NE(problem.find("cannot be made in"), std::string::npos) << problem;
}
#endif

}  // namespace
}  // namespace trelvo
