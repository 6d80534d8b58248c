#include "browser/browser.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "browser/fake_http_client.h"

namespace trelvo::browser {
namespace {

// Every test runs with the runtime's own thread (as on Windows) and without it (the tasks run in
// the main thread's waits).
class BrowserTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    record = std::make_shared<FakeHttpClient::TRecord>();
    record->Answer.Kind = THttpResult::TKind::Answered;
    record->Answer.Status = 200;
    app = std::make_unique<TCefApplication>();
    app->MultiThreadedMessageLoop = GetParam();
    app->ClientFactory = FakeHttpClient::Factory(record);
    GlobalCEFApp = app.get();
  }
  void TearDown() override {
    GlobalCEFApp = nullptr;
    app.reset();
  }
  std::shared_ptr<FakeHttpClient::TRecord> record;
  std::unique_ptr<TCefApplication> app;
};

TEST(IsSubprocessCommandLine, AnyPositionAnyCase) {
  EXPECT_TRUE(IsSubprocessCommandLine({"--type=renderer"}));
  EXPECT_TRUE(IsSubprocessCommandLine({"a", "b", "--TYPE=gpu-process"}));
  EXPECT_TRUE(IsSubprocessCommandLine({"--Type="}));
  EXPECT_FALSE(IsSubprocessCommandLine({}));
  EXPECT_FALSE(IsSubprocessCommandLine({"--type", "renderer"}));
  EXPECT_FALSE(IsSubprocessCommandLine({" --type=renderer"}));
  EXPECT_FALSE(IsSubprocessCommandLine({"x--type=renderer"}));
}

TEST_P(BrowserTest, SubprocessStartsNothing) {
  EXPECT_FALSE(app->StartMainProcess({"--type=utility"}));
  EXPECT_TRUE(app->IsSubprocess());
  EXPECT_FALSE(app->GlobalContextInitialized());
  TChromium chromium;
  EXPECT_FALSE(chromium.CreateBrowser());
}

TEST_P(BrowserTest, CreateBrowserDeclinesBeforeInitialisationAndWhenOneIsHeld) {
  TChromium chromium;
  EXPECT_FALSE(chromium.CreateBrowser());  // runtime not started
  ASSERT_TRUE(app->StartMainProcess({"a"}));
  EXPECT_TRUE(chromium.CreateBrowser());
  EXPECT_FALSE(chromium.CreateBrowser());  // already asked for
  EXPECT_TRUE(chromium.WaitUntilReady(std::chrono::seconds(5)));
  EXPECT_TRUE(chromium.Initialized());
  EXPECT_FALSE(chromium.CreateBrowser());
}

TEST_P(BrowserTest, LoadSendsOneRequestInWireForm) {
  ASSERT_TRUE(app->StartMainProcess({}));
  TChromium chromium;
  chromium.CreateBrowser();
  ASSERT_TRUE(chromium.WaitUntilReady(std::chrono::seconds(5)));
  chromium.LoadURL(u"https://h.test/send/t/?cmd=chat&msg=M\u00f3dulo: _x_");
  const TLoadOutcome outcome = chromium.WaitForLoad(std::chrono::seconds(5));
  ASSERT_TRUE(outcome.Finished);
  EXPECT_EQ(outcome.Result.Status, 200);
  EXPECT_EQ(record->SeenUrls(),
            (std::vector<std::string>{"https://h.test/send/t/?cmd=chat&msg=M%C3%B3dulo:%20_x_"}));
}

TEST_P(BrowserTest, LoadWithoutBrowserDoesNothing) {
  ASSERT_TRUE(app->StartMainProcess({}));
  TChromium chromium;
  chromium.LoadURL(u"https://h.test/");
  const TLoadOutcome outcome = chromium.WaitForLoad(std::chrono::milliseconds(0));
  EXPECT_FALSE(outcome.Loaded);
  EXPECT_TRUE(record->SeenUrls().empty());
}

TEST_P(BrowserTest, ClientThatCannotStartFailsTheStart) {
  app->ClientFactory = [](std::string& error) -> std::unique_ptr<THttpClient> {
    error = "no TLS";
    return nullptr;
  };
  EXPECT_FALSE(app->StartMainProcess({}));
  EXPECT_FALSE(app->IsSubprocess());
  EXPECT_EQ(app->StartError(), "no TLS");
}

// A request that ends when the test lets it, and says on which thread it ran.
class THeldClient final : public THttpClient {
 public:
  struct TGate {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Released = false;
    std::thread::id RanOn;
  };
  explicit THeldClient(std::shared_ptr<TGate> gate) : Gate(std::move(gate)) {}
  THttpResult Get(const std::string&, const THttpOptions&) override {
    std::unique_lock<std::mutex> guard(Gate->Lock);
    Gate->RanOn = std::this_thread::get_id();
    Gate->Changed.wait(guard, [this] { return Gate->Released; });
    THttpResult answered;
    answered.Kind = THttpResult::TKind::Answered;
    answered.Status = 200;
    return answered;
  }

 private:
  std::shared_ptr<TGate> Gate;
};

TEST_P(BrowserTest, AWaitThatNothingCanEndReturnsBeforeItsBoundWithoutTheThread) {
  ASSERT_TRUE(app->StartMainProcess({}));
  TChromium chromium;
  if (GetParam()) {
    // With the thread, a browser never asked for is waited for until the bound.
    EXPECT_FALSE(chromium.WaitUntilReady(std::chrono::milliseconds(20)));
  } else {
    // Without it, no task is left that could make one: an hour's bound ends at once.
    EXPECT_FALSE(chromium.WaitUntilReady(std::chrono::hours(1)));
  }
}

TEST_P(BrowserTest, TheRequestRunsOnTheRuntimesThreadOrInTheWait) {
  auto gate = std::make_shared<THeldClient::TGate>();
  // Without the thread the request runs inside the wait, so it must not be held there.
  gate->Released = !GetParam();
  app->ClientFactory = [gate](std::string&) -> std::unique_ptr<THttpClient> {
    return std::make_unique<THeldClient>(gate);
  };
  ASSERT_TRUE(app->StartMainProcess({}));
  TChromium chromium;
  chromium.CreateBrowser();
  ASSERT_TRUE(chromium.WaitUntilReady(std::chrono::seconds(5)));
  chromium.LoadURL(u"https://h.test/");
  if (GetParam()) {
    // A request still running when the wait's bound comes: the wait ends there, unfinished.
    EXPECT_FALSE(chromium.WaitForLoad(std::chrono::milliseconds(20)).Finished);
    {
      std::lock_guard<std::mutex> guard(gate->Lock);
      gate->Released = true;
    }
    gate->Changed.notify_all();
  }
  const TLoadOutcome outcome = chromium.WaitForLoad(std::chrono::seconds(30));
  ASSERT_TRUE(outcome.Finished);
  EXPECT_EQ(outcome.Result.Status, 200);
  std::lock_guard<std::mutex> guard(gate->Lock);
  EXPECT_EQ(gate->RanOn == std::this_thread::get_id(), !GetParam());
}

INSTANTIATE_TEST_SUITE_P(MessageLoops, BrowserTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "OwnThread" : "InTheWaits";
                         });

}  // namespace
}  // namespace trelvo::browser
