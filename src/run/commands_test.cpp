#include "run/commands.h"

#include <gtest/gtest.h>

#include <map>

#include "run/command_handlers.h"

namespace trelvo {
namespace {

// The entry's part, recorded: what was shown, how the run ended, what the window was given.
class TRecordingHost final : public TCommandHost {
 public:
  std::map<std::string, std::string> Env;
  std::string Shown;
  std::string Errors;
  std::optional<TRunEnd> Ended;  // by EndRun, with its record
  std::optional<TDelivery> Delivered;

  void Show(const std::string& text) override { Shown += text; }
  void Warn(const std::string& warning) override { Errors += "warning: " + warning + "\n"; }
  void Fail(const std::string& line) override { Errors += line + "\n"; }
  void WriteError(const std::string& text) override { Errors += text; }
  int EndShowing(TExitStatus status) override { return ToInt(status); }
  int EndRun(const TRunEnd& end, const TSettings& /*settings*/,
             const std::optional<TRunSubject>& /*subject*/) override {
    Ended = end;
    return ToInt(end.Status);
  }
  using TCommandHost::EndRun;
  TSettingsSources SettingsSources() override {
    TSettingsSources sources;
    sources.GetEnv = [this](const char* name) -> std::optional<std::string> {
      const auto found = Env.find(name);
      if (found == Env.end()) return std::nullopt;
      return found->second;
    };
    sources.ReadFile = [](const std::string&, std::string&) { return std::nullopt; };
    sources.ReadableByOthers = [](const std::string&) { return false; };
    sources.FileExists = [](const std::string&) { return false; };
    sources.IsRegularFile = [](const std::string&) { return false; };
    return sources;
  }
  TExitStatus CheckSetup(const TSettingsSources& /*sources*/) override { return TExitStatus::Done; }
  int Deliver(const TDelivery& delivery) override {
    Delivered = delivery;
    return ToInt(TExitStatus::Done);
  }
};

const std::map<std::string, std::string> kGoodEnv = {{"TRELVO_BASE_ADDRESS", "https://h.test"},
                                                     {"TRELVO_ACCOUNT_TOKEN", "ab12cd3"},
                                                     {"TRELVO_INSTANCE_ID", "XYZ12345ABC"}};

int RunCommandLine(const std::vector<std::string>& args, TRecordingHost& host) {
  TRunOptions options;
  std::string error;
  if (!ParseRunOptions(args, options, error)) return RefuseCommandLine(options, error, host);
  return CommandRowOf(options.Command).Handler(options, host);
}

TEST(Commands, EachEndsAsItsRowSays) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::map<std::string, std::string> Env = kGoodEnv;
    TExitStatus Status = TExitStatus::Done;
    std::string Message{};         // the ended run's line; empty: it ended without a record
    bool Delivers = false;         // the window was run
    std::string DeliveredPhone{};  // position 6 as the window got it
    std::string Shows{};           // a part of standard output
  };
  const std::vector<std::string> six = {"H1", "H2", "M", "T", "S", "(11) 98765-4321"};
  std::vector<std::string> dry_run = six;
  dry_run.insert(dry_run.begin(), "--dry-run");
  const Case cases[] = {
      {.Name = "send_normalises_the_phone",
       .Args = six,
       .Delivers = true,
       .DeliveredPhone = "11987654321"},
      {.Name = "send_with_no_phone_reads_no_settings",
       .Args = {"H1", "H2", "M", "T", "S", ""},
       .Env = {},
       .Delivers = true},
      {.Name = "send_refuses_a_number_out_of_the_plan_before_the_settings",
       .Args = {"H1", "H2", "M", "T", "S", "11 1234-5678"},
       .Env = {},
       .Status = TExitStatus::Usage},
      {.Name = "send_with_broken_settings_sends_nothing",
       .Args = six,
       .Env = {},
       .Status = TExitStatus::Configuration},
      {.Name = "dry_run_shows_and_sends_nothing",
       .Args = dry_run,
       .Shows = "Message to +5511987654321"},
      {.Name = "flush_needs_the_outbox",
       .Args = {"--flush"},
       .Status = TExitStatus::Configuration,
       .Message = "--flush needs the outbox setting (outbox in [gateway], or TRELVO_OUTBOX)"},
      {.Name = "outbox_needs_the_outbox",
       .Args = {"--outbox"},
       .Status = TExitStatus::Configuration,
       .Message = "--outbox needs the outbox setting (outbox in [gateway], or TRELVO_OUTBOX)"},
      {.Name = "requeue_needs_the_outbox",
       .Args = {"--config", "/x.ini", "--requeue"},
       .Status = TExitStatus::Configuration,
       .Message = "--requeue needs the outbox setting (outbox in [gateway], or TRELVO_OUTBOX)"},
      {.Name = "help_wins_over_check", .Args = {"--check", "--help"}, .Shows = "Options:\n"},
      {.Name = "refusal_is_a_usage_error",
       .Args = {"--outbox", "--dry-run"},
       .Status = TExitStatus::Usage,
       .Message = "--outbox goes alone (with --config at most); see trelvo --help"},
  };
  for (const Case& c : cases) {
    TRecordingHost host;
    host.Env = c.Env;
    EXPECT_EQ(RunCommandLine(c.Args, host), ToInt(c.Status)) << c.Name << ": " << host.Errors;
    if (!c.Message.empty()) {
      ASSERT_TRUE(host.Ended.has_value()) << c.Name;
      EXPECT_EQ(host.Ended->Message, c.Message) << c.Name;
    }
    EXPECT_EQ(host.Delivered.has_value(), c.Delivers) << c.Name;
    if (host.Delivered && !c.DeliveredPhone.empty()) {
      EXPECT_EQ(host.Delivered->Values.at(5), c.DeliveredPhone) << c.Name;
      EXPECT_TRUE(host.Delivered->Sends) << c.Name;
    }
    if (host.Delivered && c.DeliveredPhone.empty()) {
      EXPECT_TRUE(host.Delivered->NothingToSend) << c.Name;
      EXPECT_FALSE(host.Delivered->Sends) << c.Name;
    }
    EXPECT_NE(host.Shown.find(c.Shows), std::string::npos) << c.Name << ": " << host.Shown;
  }
}

// Every command's word, and no other, is known to the command line, and --help lists it.
TEST(Commands, EveryWordIsReadAndListed) {
  const std::string usage = UsageText();
  for (const TCommandRow& row : CommandRows()) {
    if (*row.Word == '\0') continue;
    EXPECT_NE(usage.find(std::string("  ") + row.Word), std::string::npos) << row.Word;
    std::vector<std::string> args = {row.Word};
    if (row.Argument != nullptr) args.emplace_back("value");
    TRunOptions options;
    std::string error;
    ParseRunOptions(args, options, error);
    EXPECT_TRUE(options.Has(row.Option)) << row.Word << ": " << error;
  }
}

}  // namespace
}  // namespace trelvo
