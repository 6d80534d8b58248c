#include "browser/browser.h"

#include <gtest/gtest.h>

#include "browser/fake_http_client.h"

namespace trelvo::browser {
namespace {

class BrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    record = std::make_shared<FakeHttpClient::TRecord>();
    record->Answer.Kind = THttpResult::TKind::Answered;
    record->Answer.Status = 200;
    app = std::make_unique<TCefApplication>();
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

TEST_F(BrowserTest, SubprocessStartsNothing) {
  EXPECT_FALSE(app->StartMainProcess({"--type=utility"}));
  EXPECT_TRUE(app->IsSubprocess());
  EXPECT_FALSE(app->GlobalContextInitialized());
  TChromium chromium;
  EXPECT_FALSE(chromium.CreateBrowser());
}

TEST_F(BrowserTest, CreateBrowserDeclinesBeforeInitialisationAndWhenOneIsHeld) {
  TChromium chromium;
  EXPECT_FALSE(chromium.CreateBrowser());  // runtime not started
  ASSERT_TRUE(app->StartMainProcess({"a"}));
  EXPECT_TRUE(chromium.CreateBrowser());
  EXPECT_FALSE(chromium.CreateBrowser());  // already asked for
  EXPECT_TRUE(chromium.WaitUntilReady(std::chrono::seconds(5)));
  EXPECT_TRUE(chromium.Initialized());
  EXPECT_FALSE(chromium.CreateBrowser());
}

TEST_F(BrowserTest, LoadSendsOneRequestInWireForm) {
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

TEST_F(BrowserTest, LoadWithoutBrowserDoesNothing) {
  ASSERT_TRUE(app->StartMainProcess({}));
  TChromium chromium;
  chromium.LoadURL(u"https://h.test/");
  const TLoadOutcome outcome = chromium.WaitForLoad(std::chrono::milliseconds(0));
  EXPECT_FALSE(outcome.Loaded);
  EXPECT_TRUE(record->SeenUrls().empty());
}

TEST_F(BrowserTest, ClientThatCannotStartFailsTheStart) {
  app->ClientFactory = [](std::string& error) -> std::unique_ptr<THttpClient> {
    error = "no TLS";
    return nullptr;
  };
  EXPECT_FALSE(app->StartMainProcess({}));
  EXPECT_FALSE(app->IsSubprocess());
  EXPECT_EQ(app->StartError(), "no TLS");
}

}  // namespace
}  // namespace trelvo::browser
