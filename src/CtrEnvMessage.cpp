#include "CtrEnvMessage.h"

#include <chrono>

#include "request/notification_fields.h"
#include "request/request_url.h"
#include "request/text.h"

namespace trelvo {

TForm1* Form1 = nullptr;

namespace {
// How long the browser may take to come into being after it was asked for.
constexpr std::chrono::milliseconds kBrowserReadyBound{3000};
// Beyond the request's own deadline, which the HTTPS client enforces.
constexpr std::chrono::milliseconds kAnswerMargin{2000};
}  // namespace

TForm1::TForm1() {
  Caption = "Trelvo - Envio de Mensagens";
  ClientWidth = 150;
  ClientHeight = 48;
  BorderStyle = forms::TBorderStyle::bsSingle;
  Position = forms::TPosition::poScreenCenter;
  Color = forms::clBtnFace;
  Font = forms::TFont{"Tahoma", 8, -11, forms::clWindowText};
  OnShow = [this](forms::TObject* sender) { FormShow(sender); };
}

void TForm1::FormShow(forms::TObject* /*Sender*/) {
  const TNotificationFields fields = ReadNotificationFields(Arguments);
  if (!fields.Phone.empty()) {
    if (!Chromium1.Initialized()) Chromium1.CreateBrowser();
    // Wait for the browser itself rather than a fixed time: a slow start must not lose the
    // notification, and a fast one should not wait.
    Chromium1.WaitUntilReady(kBrowserReadyBound);
    const std::string url = ComposeRequestUrl(fields, Settings.Gateway);
    Chromium1.LoadURL(Utf8ToUtf16(url));
    const browser::TLoadOutcome load =
        Chromium1.WaitForLoad(std::chrono::seconds(Settings.TimeoutSeconds) + kAnswerMargin);
    Outcome = JudgeLoad(load, Settings.Gateway);
  }
  Close();
}

}  // namespace trelvo
