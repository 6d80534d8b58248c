// The real tools of trelvo --check: the platform's own (setup_check_platform.h) and those that
// are the same everywhere.
#include <memory>
#include <random>

#include "check/setup_check.h"
#include "check/setup_check_platform.h"
#include "run/run_log.h"

namespace trelvo {

namespace check_platform {
namespace {

std::unique_ptr<browser::THttpClient>& Client() {
  static std::unique_ptr<browser::THttpClient> client;
  return client;
}

}  // namespace

bool StartHttps(std::string& error) {
  if (!Client()) Client() = browser::StartHttpClient(error);
  return Client() != nullptr;
}

browser::THttpClient* StartedHttpClient() { return Client().get(); }

browser::THttpResult Get(const std::string& url, const browser::THttpOptions& options) {
  if (!Client()) {
    browser::THttpResult result;
    result.Error = "the HTTPS client is not started";
    return result;
  }
  return Client()->Get(url, options);
}

}  // namespace check_platform

namespace {

std::string RandomHex() {
  std::random_device source;
  std::string hex;
  for (int i = 0; i < 16; ++i) hex += "0123456789abcdef"[source() % 16];
  return hex;
}

}  // namespace

TSetupCheckTools ProcessSetupCheckTools(const TSettingsSources& sources) {
  TSetupCheckTools tools;
  tools.Settings = sources;
  tools.InspectPath = check_platform::InspectPath;
  tools.CanRead = check_platform::CanRead;
  tools.StartHttps = check_platform::StartHttps;
  tools.TrustStore = [] { return browser::SystemTrustStore(); };
  tools.Resolve = check_platform::Resolve;
  tools.Connect = check_platform::Connect;
  tools.ProbeTls = check_platform::ProbeTls;
  tools.Get = check_platform::Get;
  tools.RandomHex = RandomHex;
  tools.InspectOutbox = InspectOutbox;
  tools.InspectLog = InspectRunLog;
  return tools;
}

}  // namespace trelvo
