/*
 * Answers each question by looking up the failure row that a result matches, so the rules stay in
 * that one table.
 */
#include "run/delivery_rules.h"

namespace trelvo {

bool IsContentRefusal(long http_status) {
  browser::THttpResult answer;
  answer.Kind = browser::THttpResult::TKind::Answered;
  answer.Status = http_status;
  return FailureRowOf(answer).Scope == TFaultScope::Content;
}

TFaultScope ScopeOf(const browser::TLoadOutcome& load) { return FailureRowOf(load).Scope; }

bool NeedsSettingsFix(const browser::TLoadOutcome& load) { return FailureRowOf(load).SettingsFix; }

}  // namespace trelvo
