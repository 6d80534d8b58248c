// The pages run as a reader runs them: every console block of README.md, CONTRIBUTING.md and
// docs/*.md, each page in a scratch home of its own with a local trelvo-gateway, its commands
// in one shell per block; what each command writes (standard output and error, as a terminal
// shows them) must read as the page shows it. Blocks that need another host say so
// (host=NAME) and name the script that runs them there (test=FILE), which must take their
// commands from the page through scripts/host-block.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "doc_blocks.h"
#include "gateway_process.h"
#include "process.h"
#include "whole_file.h"

namespace trelvo::docs {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::vector<std::string> Pages() {
  std::vector<std::string> pages = {"README.md", "CONTRIBUTING.md"};
  std::vector<std::string> docs;
  for (const auto& entry : fs::directory_iterator(fs::path(TRELVO_SOURCE_DIR) / "docs")) {
    if (entry.path().extension() == ".md")
      docs.push_back("docs/" + entry.path().filename().string());
  }
  std::sort(docs.begin(), docs.end());
  pages.insert(pages.end(), docs.begin(), docs.end());
  return pages;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The shell script of one console block: each command in the block's one shell, started in
// the reader's home as a terminal is, so that cd and variables carry over; the output of each
// to a file of its own.
std::string ScriptOf(const TDocBlock& block, const std::string& steps_dir) {
  std::string script = "cd ~ && exec </dev/null\n";
  for (size_t i = 0; i < block.Steps.size(); ++i) {
    script += "{ " + block.Steps[i].Command + "\n} >" + steps_dir + "/" + std::to_string(i) +
              ".out 2>&1\n";
  }
  return script;
}

// scripts/host-block PAGE HOST, as the tests that run a page's host block call it.
e2e::TFinished HostBlock(const fs::path& page, const std::string& host) {
  e2e::TCommand command;
  command.Args = {"/bin/bash", std::string(TRELVO_SOURCE_DIR) + "/scripts/host-block",
                  page.string(), host};
  return e2e::RunProcess(command, milliseconds(10000));
}

class PageTest : public testing::TestWithParam<std::string> {};

TEST_P(PageTest, ShellBlocksShowWhatTheyDo) {
  const std::string page = GetParam();
  std::vector<TDocBlock> blocks;
  std::string error;
  ASSERT_TRUE(ReadDocBlocks(ReadWholeFile(fs::path(TRELVO_SOURCE_DIR) / page), blocks, error))
      << page << ": " << error;

  std::vector<const TDocBlock*> runnable;
  for (const TDocBlock& block : blocks) {
    if (block.Language != "console") continue;
    if (block.Host.empty()) runnable.push_back(&block);
  }
  if (runnable.empty()) return;

  // The reader's home: the programs on PATH (and as build/), the gateway's default data
  // folder, and TRELVO_CONFIG naming the client settings the gateway wrote.
  const e2e::TTempDir home;
  const e2e::TTempDir steps;
  const fs::path bin = fs::path(TRELVO_BIN).parent_path();
  fs::create_directories(home.Path() + "/bin");
  for (const char* program : {"trelvo", "trelvo-gateway"}) {
    fs::create_symlink(bin / program, home.Path() + "/bin/" + std::string(program));
  }
  fs::create_directory_symlink(home.Path() + "/bin", home.Path() + "/build");
  const std::string data = home.Path() + "/.local/share/trelvo-gateway";
  fs::create_directories(fs::path(data).parent_path());
  ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
  const gateway::e2e::TGatewayProcess gateway(data);
  ASSERT_TRUE(gateway.Started());

  for (const TDocBlock* block : runnable) {
    const std::string block_steps = steps.Path() + "/" + std::to_string(block->Line);
    fs::create_directory(block_steps);
    e2e::TCommand command;
    command.Args = {"/bin/bash", "--noprofile", "--norc", "-c", ScriptOf(*block, block_steps)};
    command.Env = {{"HOME", home.Path()},
                   {"PATH", home.Path() + "/bin:/usr/bin:/bin"},
                   {"LC_ALL", "C.UTF-8"},
                   {"TZ", "America/Sao_Paulo"},
                   {"TRELVO_CONFIG", gateway.SettingsFile()},
                   {"XDG_CONFIG_HOME", std::nullopt},
                   {"XDG_DATA_HOME", std::nullopt},
                   {"DISPLAY", std::nullopt},
                   {"http_proxy", std::nullopt},
                   {"https_proxy", std::nullopt},
                   {"HTTPS_PROXY", std::nullopt},
                   {"all_proxy", std::nullopt},
                   {"ALL_PROXY", std::nullopt}};
    const e2e::TFinished finished = e2e::RunProcess(command, milliseconds(60000));
    ASSERT_FALSE(finished.TimedOut) << page << ":" << block->Line << " did not end within 60 s";
    for (size_t i = 0; i < block->Steps.size(); ++i) {
      const TConsoleStep& step = block->Steps[i];
      const std::string shown =
          Replace(ReadWholeFile(block_steps + "/" + std::to_string(i) + ".out"), home.Path(), "~");
      std::string why;
      EXPECT_TRUE(OutputMatches(step.Expected, shown, why))
          << page << ":" << step.Line << ": $ " << step.Command << "\n"
          << why << "\nit wrote:\n"
          << shown;
    }
  }
}

// A host block's test runs it only as the page has it: the script reads the block's commands
// with scripts/host-block, so that the page and what runs cannot drift apart.
TEST_P(PageTest, HostBlocksAreRunByTheTestTheyName) {
  const std::string page = GetParam();
  std::vector<TDocBlock> blocks;
  std::string error;
  ASSERT_TRUE(ReadDocBlocks(ReadWholeFile(fs::path(TRELVO_SOURCE_DIR) / page), blocks, error))
      << page << ": " << error;
  for (const TDocBlock& block : blocks) {
    if (block.Host.empty()) continue;
    const fs::path test = fs::path(TRELVO_SOURCE_DIR) / block.Test;
    if (!fs::is_regular_file(test)) {
      ADD_FAILURE() << page << ":" << block.Line << ": the host block's test " << block.Test
                    << " does not exist";
      continue;
    }
    const std::string extract = "scripts/host-block " + page + " " + block.Host;
    EXPECT_TRUE(ReadWholeFile(test).find(extract) != std::string::npos)
        << page << ":" << block.Line << ": " << block.Test
        << " does not run this host=" << block.Host << " block: it has no \"" << extract << "\"";
    // What the test runs is what the page shows: the block's commands, one after another.
    std::string commands;
    for (const TConsoleStep& step : block.Steps) commands += step.Command + "\n";
    const e2e::TFinished extracted = HostBlock(fs::path(TRELVO_SOURCE_DIR) / page, block.Host);
    EXPECT_EQ(extracted.ExitStatus, 0) << page << ":" << block.Line << ": " << extracted.Stderr;
    EXPECT_EQ(extracted.Stdout, commands) << page << ":" << block.Line;
  }
}

// The extractor on pages made for it: commands without the output shown below them, a command
// continued onto its next line, an indented block, and exactly one block of the host.
TEST(HostBlock, PrintsTheCommandsOfThePagesOneBlockForTheHost) {
  struct TCase {
    const char* Name;
    const char* Page;
    int ExitStatus;
    const char* Stdout;
  };
  const TCase cases[] = {
      {.Name = "CommandsWithoutTheirOutput",
       .Page = "```console host=package test=t\n$ a\nshown\n$ b \\\n  --c\nshown\n```\n",
       .ExitStatus = 0,
       .Stdout = "a\nb \\\n  --c\n"},
      {.Name = "IndentedUnderAListItem",
       .Page = "1. Step:\n   ```console host=package test=t\n   $ a \\\n     --b\n   out\n   ```\n",
       .ExitStatus = 0,
       .Stdout = "a \\\n  --b\n"},
      {.Name = "OnlyThatHostsBlock",
       .Page = "```console\n$ x\n```\n```console host=build test=t\n$ y\n```\n"
               "```text\n```console host=package\n```\n```console host=package test=t\n$ z\n```\n",
       .ExitStatus = 0,
       .Stdout = "z\n"},
      {.Name = "TwoBlocks",
       .Page =
           "```console host=package test=t\n$ a\n```\n```console host=package test=t\n$ b\n```\n",
       .ExitStatus = 1,
       .Stdout = nullptr},
      {.Name = "NoBlock", .Page = "```console\n$ a\n```\n", .ExitStatus = 1, .Stdout = nullptr},
  };
  const e2e::TTempDir dir;
  for (const TCase& c : cases) {
    const e2e::TFinished extracted = HostBlock(dir.Write("page.md", c.Page), "package");
    EXPECT_EQ(extracted.ExitStatus, c.ExitStatus) << c.Name << ": " << extracted.Stderr;
    if (c.Stdout != nullptr) {
      EXPECT_EQ(extracted.Stdout, c.Stdout) << c.Name;
    } else {
      EXPECT_NE(extracted.Stderr.find("not one"), std::string::npos)
          << c.Name << ": " << extracted.Stderr;
    }
  }
}

std::string PageName(const testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Pages, PageTest, testing::ValuesIn(Pages()), PageName);

}  // namespace
}  // namespace trelvo::docs
