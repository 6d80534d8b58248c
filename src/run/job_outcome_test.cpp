/*
 * Checks the outcome functions on outcomes built by hand, so no process is started. Three small
 * builders each set the fields that matter for one way of ending and leave the rest at their
 * defaults. The first test uses the default templates of the settings, so a change to those texts
 * has to be matched here; the last one brings its own templates.
 */
#include "run/job_outcome.h"

#include <gtest/gtest.h>

#include "settings/setting_rows.h"

namespace trelvo {
namespace {

using namespace std::chrono_literals;

// Relies on End being Exited by default, as it does not set it.
TJobOutcome Exited(int code, std::chrono::milliseconds duration = 0ms) {
  TJobOutcome outcome;
  outcome.Code = code;
  outcome.Duration = duration;
  return outcome;
}

// `name` must not be null, because it is assigned to a std::string; pass "" for a signal without a
// name.
TJobOutcome Signalled(int number, const char* name) {
  TJobOutcome outcome;
  outcome.End = TJobOutcome::TEnd::Signalled;
  outcome.Code = number;
  outcome.SignalName = name;
  return outcome;
}

// Duration stays 0, which is why the expected texts for these cases end in "em 0 s". The system
// text reaches the message only for a cause that has no wording of its own, such as Other.
TJobOutcome NotStarted(TJobStartProblem problem, const char* system_text = "") {
  TJobOutcome outcome;
  outcome.End = TJobOutcome::TEnd::NotStarted;
  outcome.StartProblem = problem;
  outcome.SystemText = system_text;
  return outcome;
}

// The status a shell would give, and the STATUS the default texts send.
TEST(JobOutcome, StatusAndTextAsAShellAndTheRecipientSeeThem) {
  // Status and text are checked on the same outcome because they use Code differently: signal 40
  // gives status 128 + 40 = 168, but the text shows 40. The 192 s of the first row are 3 * 60 +
  // 12.
  struct Case {
    const char* Name;
    TJobOutcome Outcome;
    int Status;
    const char* Text;
  } cases[] = {
      {.Name = "ok", .Outcome = Exited(0, 192s), .Status = 0, .Text = "OK em 3 min 12 s"},
      {.Name = "exit_code",
       .Outcome = Exited(3, 5s),
       .Status = 3,
       .Text = "FALHOU (código 3) em 5 s"},
      {.Name = "exit_255",
       .Outcome = Exited(255),
       .Status = 255,
       .Text = "FALHOU (código 255) em 0 s"},
      {.Name = "signal",
       .Outcome = Signalled(15, "SIGTERM"),
       .Status = 143,
       .Text = "FALHOU (sinal 15, SIGTERM) em 0 s"},
      {.Name = "signal_without_a_name",
       .Outcome = Signalled(40, ""),
       .Status = 168,
       .Text = "FALHOU (sinal 40) em 0 s"},
      {.Name = "not_found",
       .Outcome = NotStarted(TJobStartProblem::NotFound),
       .Status = 127,
       .Text = "FALHOU (não iniciou: comando não encontrado) em 0 s"},
      {.Name = "not_permitted",
       .Outcome = NotStarted(TJobStartProblem::NotPermitted),
       .Status = 126,
       .Text = "FALHOU (não iniciou: sem permissão para executar) em 0 s"},
      {.Name = "not_a_program",
       .Outcome = NotStarted(TJobStartProblem::NotExecutable),
       .Status = 126,
       .Text = "FALHOU (não iniciou: não é um programa) em 0 s"},
      {.Name = "system_words",
       .Outcome = NotStarted(TJobStartProblem::Other, "Resource temporarily unavailable"),
       .Status = 126,
       .Text = "FALHOU (não iniciou: Resource temporarily unavailable) em 0 s"},
  };
  // EXPECT_EQ lets the later rows run after a failure, and the name tells which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(JobExitStatus(c.Outcome), c.Status) << c.Name;
    EXPECT_EQ(JobStatusText(c.Outcome, kDefaultJobOkStatus, kDefaultJobFailedStatus), c.Text)
        << c.Name;
  }
}

// The rows sit on both sides of each change of format, 59 s and 60 s, then 3599 s and 3600 s. 999
// ms shows that fractions are cut rather than rounded, and 26 h that hours are not turned into
// days.
TEST(JobOutcome, DurationReadsAsPeopleSayIt) {
  struct Case {
    std::chrono::milliseconds Duration;
    const char* Text;
  } cases[] = {
      {.Duration = 0ms, .Text = "0 s"},
      {.Duration = 999ms, .Text = "0 s"},
      {.Duration = 59s, .Text = "59 s"},
      {.Duration = 60s, .Text = "1 min 0 s"},
      {.Duration = 3599s, .Text = "59 min 59 s"},
      {.Duration = 3600s, .Text = "1 h 0 min"},
      {.Duration = 26h + 5min + 9s, .Text = "26 h 5 min"},
      {.Duration = -5s, .Text = "0 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(DurationText(c.Duration), c.Text) << c.Text;
}

// The settings' texts choose by success, and fill in each placeholder.
TEST(JobOutcome, TextsOfTheSettings) {
  // Neither template uses all the placeholders, so a text may leave some out.
  const std::string ok = "sucesso ({duration})";
  const std::string failed = "erro {code}: {reason}";
  EXPECT_EQ(JobStatusText(Exited(0, 61s), ok, failed), "sucesso (1 min 1 s)");
  EXPECT_EQ(JobStatusText(Exited(2), ok, failed), "erro 2: código 2");
  // {code} is the exit status, 128 + 9 = 137, while the reason keeps the signal's own number.
  EXPECT_EQ(JobStatusText(Signalled(9, "SIGKILL"), ok, failed), "erro 137: sinal 9, SIGKILL");
}

}  // namespace
}  // namespace trelvo
