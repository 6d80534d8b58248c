/*
 * Tests the sender window from its arguments to the outcome it leaves, with a fake HTTP client in
 * place of the network. The fixture installs a browser runtime whose clients share one record:
 * tests set the answer in it and read back the addresses requested. Run drives a whole application
 * for one set of arguments. The POSIX part replaces the window system with one that ends the
 * session during a wait, and blocks file writes to check what is then said about the outbox.
 */
#include "CtrEnvMessage.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#endif

#include "browser/fake_http_client.h"
#include "outbox/outbox.h"
#include "request/request_url.h"

namespace trelvo {
namespace {

// Runs the window's whole sequence, headless, against a fake network.
class SenderWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    record = std::make_shared<browser::FakeHttpClient::TRecord>();
    // Success is the default answer; a test that needs another changes the shared record before it
    // calls Run.
    record->Answer.Kind = browser::THttpResult::TKind::Answered;
    record->Answer.Status = 200;
    runtime = std::make_unique<browser::TCefApplication>();
    runtime->ClientFactory = browser::FakeHttpClient::Factory(record);
    browser::GlobalCEFApp = runtime.get();
    ASSERT_TRUE(runtime->StartMainProcess({}));
  }
  void TearDown() override {
    // Cleared first, so the global pointer does not outlive the runtime it points to.
    browser::GlobalCEFApp = nullptr;
    runtime.reset();
  }

  TDeliveryOutcome Run(const std::vector<std::string>& args) {
    forms::TApplication app(forms::OpenHeadlessWindowSystem());
    forms::Application = &app;
    app.Initialize();
    app.CreateForm(Form1);
    // The form exists only after CreateForm, and its show handler reads these members, so they are
    // filled in between CreateForm and Run.
    Form1->Arguments = args;
    Form1->Settings.Gateway = {"https://h.test", "ab12cd3", "XYZ12345ABC"};
    app.Run();
    // Copied while the application that made the form is still alive; it is destroyed when this
    // function returns.
    TDeliveryOutcome outcome = Form1->Outcome;
    forms::Application = nullptr;
    return outcome;
  }

  std::shared_ptr<browser::FakeHttpClient::TRecord> record;
  std::unique_ptr<browser::TCefApplication> runtime;
};

TEST_F(SenderWindowTest, FormHasItsStoredSettings) {
  // Made without an application, so this checks what the constructor alone sets.
  TForm1 form;
  EXPECT_EQ(form.ClassName, "TForm1");
  EXPECT_EQ(form.Caption, "Trelvo - Envio de Mensagens");
  EXPECT_EQ(form.ClientWidth, 150);
  EXPECT_EQ(form.ClientHeight, 48);
  EXPECT_EQ(form.BorderStyle, forms::TBorderStyle::bsSingle);
  EXPECT_EQ(form.Position, forms::TPosition::poScreenCenter);
  EXPECT_EQ(form.Font.Name, "Tahoma");
  EXPECT_EQ(form.Font.Size, 8);
}

TEST_F(SenderWindowTest, SixValuesSendExactlyOneRequest) {
  const TDeliveryOutcome outcome =
      Run({"Backup", "Servidor", "ERP", "Noturno", "OK", "11987654321"});
  EXPECT_EQ(outcome.Status, TExitStatus::Done);
  const std::vector<std::string> urls = record->SeenUrls();
  ASSERT_EQ(urls.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // stops where the date begins, since that comes from the clock; the status after it is checked
  // separately. The number 11987654321 is expected with 55 in front.
  EXPECT_EQ(
      urls[0].rfind("https://h.test/send/ab12cd3/?cmd=chat&id=XYZ12345ABC&to=5511987654321@c.us"
                    "&msg=*Backup*%0a*Servidor*%0aM%C3%B3dulo:%20_ERP_%0aTarefa:%20_Noturno_%0a"
                    "Data:%20_",
                    0),
      0u)
      << urls[0];
  EXPECT_NE(urls[0].find("_%0aStatus:%20_OK_"), std::string::npos);
}

TEST_F(SenderWindowTest, NoPhoneSendsNothing) {
  // No values, five values, an empty sixth and a blank sixth. The record outlives each run, so the
  // check after the loop covers all four.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{},
                                             {"a", "b", "c", "d", "e"},
                                             {"a", "b", "c", "d", "e", ""},
                                             {"a", "b", "c", "d", "e", " \t "}}) {
    EXPECT_EQ(Run(args).Status, TExitStatus::Done);
  }
  EXPECT_TRUE(record->SeenUrls().empty());
}

TEST_F(SenderWindowTest, RefusalReachesTheOutcome) {
  record->Answer.Status = 401;
  const TDeliveryOutcome outcome = Run({"a", "b", "c", "d", "e", "11"});
  EXPECT_EQ(outcome.Status, TExitStatus::Refused);
  EXPECT_NE(outcome.Message.find("HTTP 401"), std::string::npos);
}

#ifndef _WIN32
// A window system that draws nothing and ends the user's session in the run's first wait, as
// Windows does when it shuts down while a request is in flight.
class TSessionEndingWindows final : public forms::TWindowSystem {
 public:
  void CreateWindow(const forms::TFormDescription& /*form*/) override {}
  void ShowWindow(const forms::TFormDescription& /*form*/) override {}
  void PostQuit() override {}
  void RunMessageLoop() override {}
  void DestroyWindow() override {}
  const char* Name() const override { return "session-ending"; }
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound) override {
    // Marked before the handler is called, so the session ends once even if the handler or a later
    // wait comes back here. The normal wait then follows, and the run goes on to its end.
    if (!Ended && SessionEnding) {
      Ended = true;
      SessionEnding();
    }
    return forms::TWindowSystem::WaitFor(done, bound);
  }

 private:
  bool Ended = false;
};

// Files of this process can hold no byte while it lives: the outbox cannot take an entry, as
// on a full disk, though it opens and reads.
class TNoRoomForFiles {
 public:
  TNoRoomForFiles() {
    getrlimit(RLIMIT_FSIZE, &Saved);
    // Ignored before the limit drops: by default this signal kills the process, while ignored it
    // lets the write fail with an error.
    OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = Saved;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise it again
    // without special rights.
    none.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &none);
  }
  ~TNoRoomForFiles() {
    // The limit goes back before the handler, so no write meets the zero limit with the signal
    // active.
    setrlimit(RLIMIT_FSIZE, &Saved);
    std::signal(SIGXFSZ, OldHandler);
  }
  TNoRoomForFiles(const TNoRoomForFiles&) = delete;
  TNoRoomForFiles& operator=(const TNoRoomForFiles&) = delete;

 private:
  rlimit Saved{};
  void (*OldHandler)(int) = nullptr;
};

// The session's end says "kept" only of a notification that is in the outbox.
TEST_F(SenderWindowTest, TheSessionsEndSaysKeptOnlyOfWhatWasKept) {
  struct TCase {
    const char* Name;
    bool RoomForFiles;  // false: this run's notification cannot be written ahead
    bool OlderWaiting;  // an earlier notification waits, so it is the one in flight
    TExitStatus Status;
    const char* Fragment;
  };
  const TCase cases[] = {
      {.Name = "written ahead",
       .RoomForFiles = true,
       .OlderWaiting = false,
       .Status = TExitStatus::Queued,
       .Fragment = "; it is kept in the outbox "},
      {.Name = "not written ahead, in flight",
       .RoomForFiles = false,
       .OlderWaiting = false,
       .Status = TExitStatus::OutboxFailed,
       .Fragment = "it may or may not have gone out; and it could not be kept in the outbox "},
      {.Name = "not written ahead, an older one in flight",
       .RoomForFiles = false,
       .OlderWaiting = true,
       .Status = TExitStatus::OutboxFailed,
       .Fragment = "not sent: the session ended (shutdown or log-off) before this notification's "
                   "turn came; "
                   "and it could not be kept in the outbox "},
  };
  for (const TCase& c : cases) {
    // mkdtemp writes the name into this array, so it must be writable and fresh for each case.
    char folder_template[] = "/tmp/trelvo-session-XXXXXX";
    const std::string folder = mkdtemp(folder_template);
    const std::string outbox_path = folder + "/outbox";
    // The older entry is added while files can still be written, and this outbox is closed at the
    // end of the block, before the run opens the same folder.
    if (c.OlderWaiting) {
      std::string error;
      std::string id;
      const std::unique_ptr<TOutbox> outbox = TOutbox::Open(outbox_path, error);
      ASSERT_TRUE(outbox) << error;
      ASSERT_TRUE(outbox->Add({"Older", "b", "c", "d", "e", "11987654321"},
                              {"17/12/2026", "09:00:00"}, id, error))
          << error;
    }
    std::vector<TDeliveryOutcome> ended;
    forms::TApplication app(std::make_unique<TSessionEndingWindows>());
    forms::Application = &app;
    app.Initialize();
    app.CreateForm(Form1);
    Form1->Arguments = {"Now", "b", "c", "d", "e", "11987654321"};
    Form1->Settings.Gateway = {"https://h.test", "ab12cd3", "XYZ12345ABC"};
    Form1->Settings.Outbox = outbox_path;
    // Records the outcome and returns instead of ending the process, so a second report would show
    // up in the count below.
    Form1->EndRunNow = [&ended](const TDeliveryOutcome& outcome) { ended.push_back(outcome); };
    {
      // The limit holds for the whole process, so it is confined to the run; clean-up and failure
      // messages come after it is lifted.
      std::unique_ptr<TNoRoomForFiles> no_room;
      if (!c.RoomForFiles) no_room = std::make_unique<TNoRoomForFiles>();
      app.Run();
    }
    forms::Application = nullptr;
    std::filesystem::remove_all(folder);
    ASSERT_EQ(ended.size(), 1u) << c.Name;
    EXPECT_EQ(ended[0].Status, c.Status) << c.Name << ": " << ended[0].Message;
    EXPECT_NE(ended[0].Message.find(c.Fragment), std::string::npos)
        << c.Name << ": " << ended[0].Message;
    if (!c.RoomForFiles) {
      // "could not be kept" does not contain "is kept", so this catches only a claim that the
      // notification was saved.
      EXPECT_EQ(ended[0].Message.find("is kept"), std::string::npos) << c.Name;
    }
  }
}
#endif

}  // namespace
}  // namespace trelvo
