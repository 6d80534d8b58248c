// What each way a request can end means, in one table: whether it is tried again at once, whom it
// concerns (and so what the outbox does with the entry), the exit status (and so the run log's
// word), the line it says and the fix. The send's outcome (delivery_outcome.h), the outbox's
// rules (delivery_rules.h), the retry loop (handed RetriedAtOnce by http_settings.h), --check
// and docs/failure-handling.md (checked by packaging/man_page_test.cpp) all read these rows.
// A new kind of failure, or a new meaning for a status, is one row.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "browser/browser.h"
#include "run/exit_status.h"

namespace trelvo {

/// Whom a failed delivery concerns, which decides what the outbox does with the entry.
enum class TFaultScope {
  None,         ///< nothing failed: delivered, the entry is removed
  Shared,       ///< every entry would meet it (settings, gateway, network): all of them wait
  Unconfirmed,  ///< the request went out and no answer confirmed or refused it: it may have
                ///< arrived, and the entry waits with the send counted
  Content,      ///< the gateway refused this notification's own content: it alone is set aside
};

/// How far a load came: never handed to a browser, still in flight when the wait ended, or ended.
enum class TLoadStage { NotLoaded, InFlight, Finished };

/// A yes-or-no fact a row may ask for, or leave open.
enum class TWhether { Either, No, Yes };

/// One outcome and what it means. The first row whose facts match a load is its row.
///
/// Words and Fix are the run's line, "Words; Fix" (Fix left out when empty), with these filled
/// in: {status} the HTTP status (the gateway's, or the proxy's answer to CONNECT), {detail} the
/// client library's own words as " (...)" (nothing when it gave none; for a certificate the
/// Windows store refused, with what that means), {message_bytes} and {address_bytes} the
/// request's size, {certificate advice} what to check of a certificate the system's trust store
/// and ca_file refused (nothing for the Windows store). Check is what --check says of a handshake
/// that ended so, with {host} the gateway's host and {fix} the row's Fix; empty where --check words
/// it from its own steps.
struct TFailureRow {
  const char* Name;  ///< readable, for tests and the documentation
  // Which outcomes the row is for.
  TLoadStage Stage = TLoadStage::Finished;
  browser::THttpResult::TKind Kind = browser::THttpResult::TKind::Failed;  ///< when Finished
  std::array<long, 5> Statuses{};  ///< statuses listed (0 ends the list)
  long StatusFrom = 0;             ///< and a range of them; neither given: any status
  long StatusTo = 0;
  TWhether Sent = TWhether::Either;   ///< a byte of the request was written
  TWhether Proxy = TWhether::Either;  ///< the request went through a proxy
  std::optional<browser::TCertificateProblem> Certificate =
      std::nullopt;  ///< when the client named it
  // What it means.
  bool RetriedAtOnce = false;  ///< the gateway cannot have acted on it: sending again is safe
  TFaultScope Scope = TFaultScope::Shared;
  bool SettingsFix = false;  ///< a shared fault that only a change of the settings mends, not time
  TExitStatus Status = TExitStatus::NotReachable;
  const char* Words = "";
  const char* Fix = "";
  const char* Check = "";
  const char* Fault = "";  ///< the outcome as docs/failure-handling.md names it
};

/// Every row, in the order they are matched.
std::span<const TFailureRow> FailureRows();

/// The row of what became of a load.
const TFailureRow& FailureRowOf(const browser::TLoadOutcome& load);

/// The row of a request that ended with `result`.
const TFailureRow& FailureRowOf(const browser::THttpResult& result);

/// The retry loop's rule (browser::TRetryPolicy::Retryable): true when the gateway cannot have
/// acted on the request, so that sending it again cannot deliver the notification twice.
bool RetriedAtOnce(const browser::THttpResult& result);

/// A placeholder of a row's words, such as "{status}", and the text it stands for.
struct TFilling {
  std::string_view Name;
  std::string Text;
};

/// `text` with each placeholder of `fillings` replaced, in one pass: what is filled in is not
/// read again, so a client's words that hold "{status}" stay as they are.
std::string FillIn(std::string_view text, std::span<const TFilling> fillings);

}  // namespace trelvo
