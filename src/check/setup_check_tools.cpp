// The real tools of trelvo --check: the platform's own (setup_check_platform.h) and those that
// are the same everywhere.
#include "check/setup_check.h"
#include "check/setup_check_platform.h"
#include "run/run_log.h"

namespace trelvo {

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
  tools.InspectOutbox = InspectOutbox;
  tools.InspectLog = InspectRunLog;
  return tools;
}

}  // namespace trelvo
