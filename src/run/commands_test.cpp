/*
 * Drives whole command lines through the parser and the command table to the real handlers, with a
 * host that records instead of acting. RunCommandLine parses the arguments and calls either the
 * refusal or the row's handler, which calls back into the host for settings, output, the job and
 * the delivery. The host takes its settings from a map and starts no window or job, so a case is
 * decided by its arguments, its environment and the job outcome it is given. A second test walks
 * the table itself, to hold the parser and the help text to it.
 */
#include "run/commands.h"

#include <gtest/gtest.h>

#include <map>

#include "run/command_handlers.h"

namespace trelvo {
namespace {

// The entry's part, recorded: what was shown, how the run ended, what the window was given.
class TRecordingHost final : public TCommandHost {
 public:
  // Stands in for the process environment; set it before the run, as the handlers read it through
  // SettingsSources.
  std::map<std::string, std::string> Env;
  std::string Shown;
  std::string Errors;
  std::optional<TRunEnd> Ended;  // by EndRun, with its record
  std::optional<TDelivery> Delivered;
  // Left at its default it stands for a job that ended with 0 after no time, as the "feito em 0 s"
  // case expects.
  TJobOutcome JobEnds;  // what a job given to RunJob comes to
  std::optional<std::vector<std::string>> JobRan;

  void Show(const std::string& text) override { Shown += text; }
  void Warn(const std::string& warning) override { Errors += "warning: " + warning + "\n"; }
  void Fail(const std::string& line) override { Errors += line + "\n"; }
  void WriteError(const std::string& text) override { Errors += text; }
  // Leaves Ended empty, which tells a run that only showed text from one that ended with a record.
  int EndShowing(TExitStatus status) override { return ToInt(status); }
  // The base's overload taking a status and a message settles them into a TRunEnd and calls this
  // one, so Ended is filled whichever of the two a handler uses.
  int EndRun(const TRunEnd& end, const TSettings& /*settings*/,
             const std::optional<TRunSubject>& /*subject*/) override {
    Ended = end;
    return ToInt(end.Status);
  }
  using TCommandHost::EndRun;
  TSettingsSources SettingsSources() override {
    TSettingsSources sources;
    // Captures this, so the sources must not outlive the host. A name not in Env gives nullopt,
    // which is distinct from a variable set to an empty text.
    sources.GetEnv = [this](const char* name) -> std::optional<std::string> {
      const auto found = Env.find(name);
      if (found == Env.end()) return std::nullopt;
      return found->second;
    };
    // No file can be read, whatever its path, so the settings come from Env alone. The /x.ini of
    // the --requeue case is only parsed as the argument of --config.
    sources.ReadFile = [](const std::string&, std::string&) { return std::nullopt; };
    sources.ReadableByOthers = [](const std::string&) { return false; };
    sources.FileExists = [](const std::string&) { return false; };
    sources.IsRegularFile = [](const std::string&) { return false; };
    return sources;
  }
  TExitStatus CheckSetup(const TSettingsSources& /*sources*/) override { return TExitStatus::Done; }
  // Keeps a copy, since the handler's TDelivery is a local that is gone when the checks run.
  // Returning Done means a nonzero status in a --run case has to come from the job and not from
  // here.
  int Deliver(const TDelivery& delivery) override {
    Delivered = delivery;
    return ToInt(TExitStatus::Done);
  }
  TJobOutcome RunJob(const std::vector<std::string>& command) override {
    JobRan = command;
    return JobEnds;
  }
};

// Enough to send and no more: without an outbox or a recipient, the cases that need one fail on
// exactly that setting.
const std::map<std::string, std::string> kGoodEnv = {{"TRELVO_BASE_ADDRESS", "https://h.test"},
                                                     {"TRELVO_ACCOUNT_TOKEN", "ab12cd3"},
                                                     {"TRELVO_INSTANCE_ID", "XYZ12345ABC"}};

// The host must be fresh, since its texts are appended to and its records are not cleared.
int RunCommandLine(const std::vector<std::string>& args, TRecordingHost& host) {
  TRunOptions options;
  std::string error;
  // The options go on to the refusal even after a failed parse, because it reads from them what
  // the record names and whether there were any arguments.
  if (!ParseRunOptions(args, options, error)) return RefuseCommandLine(options, error, host);
  return CommandRowOf(options.Command).Handler(options, host);
}

TEST(Commands, EachEndsAsItsRowSays) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    // A case that names no Env gets working settings; an explicit empty one means none at all,
    // which shows whether a command reads its settings and when.
    std::map<std::string, std::string> Env = kGoodEnv;
    int Status = 0;
    std::string Message{};         // the ended run's line; empty: it ended without a record
    bool Delivers = false;         // the window was run
    std::string DeliveredPhone{};  // position 6 as the window got it
    std::string Shows{};           // a part of standard output
    TJobOutcome Job{};             // what the job comes to, for --run
    bool RunsJob = false;
    std::string DeliveredStatus{};  // position 5 as the window got it
  };
  // The phone is written with punctuation on purpose: the window must get 11987654321.
  const std::vector<std::string> six = {"H1", "H2", "M", "T", "S", "(11) 98765-4321"};
  std::vector<std::string> dry_run = six;
  dry_run.insert(dry_run.begin(), "--dry-run");
  // Builds a --run line: the options, four values, the phone in position 5 as there is no STATUS,
  // then the job. The --full after "--" belongs to the job and must reach it unread. The options
  // are taken by value, so each call extends its own copy.
  const auto run = [](std::vector<std::string> options, const char* phone) {
    for (const char* value : {"H1", "H2", "M", "T"}) options.emplace_back(value);
    options.emplace_back(phone);
    for (const char* word : {"--", "backup", "--full"}) options.emplace_back(word);
    return options;
  };
  // Code 3 and 75 seconds must come out as "FALHOU (código 3) em 1 min 15 s" and as exit status 3.
  TJobOutcome failed;
  failed.Code = 3;
  failed.Duration = std::chrono::seconds(75);
  // A job that never started has no exit code of its own; the run is expected to end with 127, the
  // status shells use for a command not found. Its duration stays at the default, hence "em 0 s".
  TJobOutcome not_found;
  not_found.End = TJobOutcome::TEnd::NotStarted;
  not_found.StartProblem = TJobStartProblem::NotFound;
  // Several cases prove an order through an empty Env: a bad phone ends in Usage and not
  // Configuration, so it was refused before the settings were read. With no phone, a plain send
  // still goes to the window, which has to record that nothing was sent, while --run runs the job
  // and delivers nothing.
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
       .Status = ToInt(TExitStatus::Usage)},
      {.Name = "send_with_broken_settings_sends_nothing",
       .Args = six,
       .Env = {},
       .Status = ToInt(TExitStatus::Configuration)},
      {.Name = "dry_run_shows_and_sends_nothing",
       .Args = dry_run,
       .Shows = "Message to +5511987654321"},
      {.Name = "flush_needs_the_outbox",
       .Args = {"--flush"},
       .Status = ToInt(TExitStatus::Configuration),
       .Message = "--flush needs the outbox setting (outbox in [gateway], or TRELVO_OUTBOX)"},
      {.Name = "outbox_needs_the_outbox",
       .Args = {"--outbox"},
       .Status = ToInt(TExitStatus::Configuration),
       .Message = "--outbox needs the outbox setting (outbox in [gateway], or TRELVO_OUTBOX)"},
      {.Name = "requeue_needs_the_outbox",
       .Args = {"--config", "/x.ini", "--requeue"},
       .Status = ToInt(TExitStatus::Configuration),
       .Message = "--requeue needs the outbox setting (outbox in [gateway], or TRELVO_OUTBOX)"},
      {.Name = "run_sends_the_job_outcome_and_ends_with_its_status",
       .Args = run({"--run"}, "11987654321"),
       .Status = 3,
       .Delivers = true,
       .DeliveredPhone = "11987654321",
       .Job = failed,
       .RunsJob = true,
       .DeliveredStatus = "FALHOU (código 3) em 1 min 15 s"},
      {.Name = "run_of_a_job_not_found",
       .Args = run({"--run", "--failures-only"}, "11987654321"),
       .Status = 127,
       .Delivers = true,
       .DeliveredPhone = "11987654321",
       .Job = not_found,
       .RunsJob = true,
       .DeliveredStatus = "FALHOU (não iniciou: comando não encontrado) em 0 s"},
      {.Name = "run_texts_of_the_settings",
       .Args = run({"--run"}, "11987654321"),
       .Env = {{"TRELVO_BASE_ADDRESS", "https://h.test"},
               {"TRELVO_ACCOUNT_TOKEN", "ab12cd3"},
               {"TRELVO_INSTANCE_ID", "XYZ12345ABC"},
               {"TRELVO_STATUS_OK", "feito em {duration}"}},
       .Delivers = true,
       .DeliveredPhone = "11987654321",
       .RunsJob = true,
       .DeliveredStatus = "feito em 0 s"},
      {.Name = "run_failures_only_sends_nothing_for_0",
       .Args = run({"--run", "--failures-only"}, "11987654321"),
       .RunsJob = true},
      {.Name = "run_refuses_a_bad_phone_before_the_job",
       .Args = run({"--run"}, "11 1234-5678"),
       .Status = ToInt(TExitStatus::Usage)},
      {.Name = "run_refuses_broken_settings_before_the_job",
       .Args = run({"--run"}, "11987654321"),
       .Env = {},
       .Status = ToInt(TExitStatus::Configuration)},
      {.Name = "run_refuses_a_broken_text_before_the_job",
       .Args = run({"--run"}, "11987654321"),
       .Env = {{"TRELVO_BASE_ADDRESS", "https://h.test"},
               {"TRELVO_ACCOUNT_TOKEN", "ab12cd3"},
               {"TRELVO_INSTANCE_ID", "XYZ12345ABC"},
               {"TRELVO_STATUS_FAILED", "FALHOU {status}"}},
       .Status = ToInt(TExitStatus::Configuration)},
      {.Name = "run_with_no_phone_runs_the_job_and_sends_nothing",
       .Args = run({"--run"}, ""),
       .Env = {},
       .Status = 3,
       .Job = failed,
       .RunsJob = true},
      {.Name = "run_dry_run_runs_nothing_and_shows_a_sample",
       .Args = run({"--dry-run", "--run"}, "11987654321"),
       .Shows = "OK em 3 min 12 s"},
      {.Name = "run_dry_run_failures_only_shows_a_failure",
       .Args = run({"--dry-run", "--run", "--failures-only"}, "11987654321"),
       .Shows = "FALHOU (código 1) em 3 min 12 s"},
      {.Name = "notify_sends_to_the_recipient_setting",
       .Args = {"--notify", "H1", "H2", "M", "T", "S"},
       .Env = {{"TRELVO_BASE_ADDRESS", "https://h.test"},
               {"TRELVO_ACCOUNT_TOKEN", "ab12cd3"},
               {"TRELVO_INSTANCE_ID", "XYZ12345ABC"},
               {"TRELVO_RECIPIENT", "(21) 2345-6789"}},
       .Delivers = true,
       .DeliveredPhone = "2123456789"},
      {.Name = "notify_without_the_recipient_setting",
       .Args = {"--notify", "H1", "H2", "M", "T", "S"},
       .Status = ToInt(TExitStatus::Configuration),
       .Message = "--notify needs the recipient setting (recipient in [gateway], or "
                  "TRELVO_RECIPIENT): the phone number it sends to"},
      {.Name = "notify_takes_no_phone",
       .Args = {"--notify", "H1", "H2", "M", "T", "S", "11987654321", "x"},
       .Status = ToInt(TExitStatus::Usage),
       .Message = "--notify needs HEADLINE1 HEADLINE2 MODULE TASK STATUS, no PHONE; see trelvo "
                  "--help"},
      {.Name = "help_wins_over_check", .Args = {"--check", "--help"}, .Shows = "Options:\n"},
      {.Name = "refusal_is_a_usage_error",
       .Args = {"--outbox", "--dry-run"},
       .Status = ToInt(TExitStatus::Usage),
       .Message = "--outbox goes alone (with --config at most); see trelvo --help"},
  };
  for (const Case& c : cases) {
    TRecordingHost host;
    host.Env = c.Env;
    host.JobEnds = c.Job;
    EXPECT_EQ(RunCommandLine(c.Args, host), c.Status) << c.Name << ": " << host.Errors;
    // Checked in both directions, so a job that runs in a dry run or after a refusal fails the
    // case.
    EXPECT_EQ(host.JobRan.has_value(), c.RunsJob) << c.Name;
    if (host.JobRan) {
      EXPECT_EQ(*host.JobRan, (std::vector<std::string>{"backup", "--full"})) << c.Name;
    }
    // Only --run cases fill DeliveredStatus, so JobStatus and the subject's status are compared
    // there alone. Position 5 is index 4, and at() throws if the values are too few.
    if (host.Delivered && !c.DeliveredStatus.empty()) {
      EXPECT_EQ(host.Delivered->Values.at(4), c.DeliveredStatus) << c.Name;
      EXPECT_EQ(host.Delivered->JobStatus, c.Status) << c.Name;
      // ASSERT guards the dereference below; unlike EXPECT it leaves the test, so the cases after
      // a failing one are not run.
      ASSERT_TRUE(host.Delivered->Subject.has_value()) << c.Name;
      EXPECT_EQ(host.Delivered->Subject->JobStatus, c.Status) << c.Name;
    }
    // An empty Message leaves the record unchecked: the broken-settings cases end with one, and
    // only their status is compared.
    if (!c.Message.empty()) {
      ASSERT_TRUE(host.Ended.has_value()) << c.Name;
      EXPECT_EQ(host.Ended->Message, c.Message) << c.Name;
    }
    EXPECT_EQ(host.Delivered.has_value(), c.Delivers) << c.Name;
    if (host.Delivered && !c.DeliveredPhone.empty()) {
      EXPECT_EQ(host.Delivered->Values.at(5), c.DeliveredPhone) << c.Name;
      EXPECT_TRUE(host.Delivered->Sends) << c.Name;
    }
    // An empty DeliveredPhone claims that nothing is to be sent, so a case that delivers to a
    // number must state it.
    if (host.Delivered && c.DeliveredPhone.empty()) {
      EXPECT_TRUE(host.Delivered->NothingToSend) << c.Name;
      EXPECT_FALSE(host.Delivered->Sends) << c.Name;
    }
    // An empty Shows is found at position 0 in any text, so cases that leave it out pass here.
    EXPECT_NE(host.Shown.find(c.Shows), std::string::npos) << c.Name << ": " << host.Shown;
  }
}

// Every command's word, and no other, is known to the command line, and --help lists it.
TEST(Commands, EveryWordIsReadAndListed) {
  const std::string usage = UsageText();
  for (const TCommandRow& row : CommandRows()) {
    // The send's row has no word to type or list.
    if (*row.Word == '\0') continue;
    // The two spaces mark the start of an option's own line; a word merely mentioned in another
    // help text, as --run is in that of --failures-only, follows a single space.
    EXPECT_NE(usage.find(std::string("  ") + row.Word), std::string::npos) << row.Word;
    std::vector<std::string> args = {row.Word};
    // Without it --config would be refused for its missing file name.
    if (row.Argument != nullptr) args.emplace_back("value");
    TRunOptions options;
    std::string error;
    // The result is ignored on purpose: some words are refused when alone, as --failures-only is
    // without --run and --notify without its values. What counts is that the word was recognised,
    // which Has shows even after a refusal.
    ParseRunOptions(args, options, error);
    EXPECT_TRUE(options.Has(row.Option)) << row.Word << ": " << error;
  }
}

}  // namespace
}  // namespace trelvo
