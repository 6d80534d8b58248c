// The process's exit statuses: what a caller's job learns about its notification, and the one
// table that --help, the run log, the man page and the READMEs take their words from.
#pragma once

#include <span>
#include <string>

namespace trelvo {

/// Decided once per run and returned by the entry.
enum class TExitStatus : int {
  Done = 0,           ///< delivered (2xx), or nothing to send (no phone, runtime subprocess)
  OutputFailed = 1,   ///< all went well but standard output could not be written (full, closed)
  Usage = 2,          ///< the command line is wrong
  Configuration = 3,  ///< a setting is missing or malformed
  Refused = 4,        ///< the gateway answered with a status other than 2xx
  NotReachable = 5,   ///< DNS, connection or TLS failure: the gateway was not reached
  TimedOut = 6,       ///< no complete answer within the request deadline
  RuntimeFailed = 7,  ///< the HTTPS runtime could not start
  Queued = 8,         ///< not delivered now, kept in the outbox for a later run
  OutboxFailed = 9,   ///< the outbox could not be read or written: what it holds waits
  Busy = 10,          ///< the gateway was busy (429/503) through every retry: try again later
};

constexpr int ToInt(TExitStatus status) { return static_cast<int>(status); }

/// One exit status as the documentation shows it. The README's and the man page's text is
/// Meaning followed by Detail; text between backquotes is a literal (an option, a file name).
struct TExitStatusText {
  TExitStatus Status;
  const char* Word;     ///< the outcome in the run log's line
  const char* Meaning;  ///< one line for --help and the Windows zip's README (at most 75 bytes)
  const char* Detail;   ///< more for the README and the man page, with its leading separator
  /// A second word of the same status in the run log, or null: status 0 says "nothing-to-send"
  /// for a run that was given no phone number, so that "delivered" means delivered.
  const char* OtherWord = nullptr;
};

/// Every exit status, in the order of their numbers.
std::span<const TExitStatusText> ExitStatusTexts();

/// The row of `status`.
const TExitStatusText& ExitStatusTextOf(TExitStatus status);

/// Meaning and Detail together, as the README and the man page show them.
std::string FullExitStatusText(const TExitStatusText& text);

/// The exit-status lines of --help (and of the Windows zip's README): "  N  meaning".
std::string ExitStatusHelpText();

}  // namespace trelvo
