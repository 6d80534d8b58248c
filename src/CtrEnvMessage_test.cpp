#include "CtrEnvMessage.h"

#include <gtest/gtest.h>

#include "browser/fake_http_client.h"
#include "request/request_url.h"

namespace trelvo {
namespace {

// Runs the window's whole sequence, headless, against a fake network.
class SenderWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    record = std::make_shared<browser::FakeHttpClient::TRecord>();
    record->Answer.Kind = browser::THttpResult::TKind::Answered;
    record->Answer.Status = 200;
    runtime = std::make_unique<browser::TCefApplication>();
    runtime->ClientFactory = browser::FakeHttpClient::Factory(record);
    browser::GlobalCEFApp = runtime.get();
    ASSERT_TRUE(runtime->StartMainProcess({}));
  }
  void TearDown() override {
    browser::GlobalCEFApp = nullptr;
    runtime.reset();
  }

  TDeliveryOutcome Run(const std::vector<std::string>& args) {
    forms::TApplication app(forms::OpenHeadlessWindowSystem());
    forms::Application = &app;
    app.Initialize();
    app.CreateForm(Form1);
    Form1->Arguments = args;
    Form1->Settings.Gateway = {"https://h.test", "ab12cd3", "XYZ12345ABC"};
    app.Run();
    TDeliveryOutcome outcome = Form1->Outcome;
    forms::Application = nullptr;
    return outcome;
  }

  std::shared_ptr<browser::FakeHttpClient::TRecord> record;
  std::unique_ptr<browser::TCefApplication> runtime;
};

TEST_F(SenderWindowTest, FormHasItsStoredSettings) {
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

}  // namespace
}  // namespace trelvo
